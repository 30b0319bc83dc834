/*
 * Feeds raw bodies to the two loyalty readers and writes what they return back as JSON, so one
 * text comparison covers reading, defaults and key order. No network is involved. Both readers
 * fill in absent members, ignore unknown ones and refuse the whole body when a known member has
 * the wrong kind or a key repeats.
 */
#include "core/pos/loyalty/loyalty_card.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/json.hpp"

namespace tavolin::loyalty {
namespace {

// The record as written, or "unreadable" for an answer the reader refuses.
std::string loyalty_text(std::string_view body) {
    // The reader's error detail is dropped on purpose of comparison: the tables ask only whether a
    // body is refused, not why.
    auto r = read_loyalty_result(body);
    return r ? json::write_ordered(loyalty_result_json(*r)) : "unreadable";
}
std::string redeem_text(std::string_view body) {
    auto r = read_redeem_result(body);
    return r ? json::write_ordered(redeem_result_json(*r)) : "unreadable";
}

// Shared by the rows that expect an untouched card: a missing card is written as zeros and false,
// never as null.
constexpr const char* kZeroCard =
    R"("card":{"stamp_count":0,"total_rewards":0,"target_stamps":0,"reward_earned":false,"available_rewards":0})";

// Null is accepted for the four nullable texts only; for a boolean or the card it makes the body
// unreadable, although leaving the same member out is fine.
TEST(LoyaltyResultReader, DefaultsMissingMembersAndRefusesRepeatsKindsAndNonObjects) {
    // The std::string is needed because kZeroCard is a pointer, and two character pointers cannot
    // be added.
    const std::string defaults = std::string(R"({"ok":false,"throttled":false,"queued":false,"cached":false,)") +
                                 R"("cached_at":null,"phone":null,"reward":null,)" + kZeroCard + R"(,"error":null})";
    struct Case {
        const char* name;
        const char* body;
        std::string written;
    };
    // Counts are signed 64-bit: -1 and 9223372036854775807 pass, while 18446744073709551615 is
    // refused and not wrapped to -1. 2.0 is refused for its fraction. Repeated keys are caught
    // inside the card as well as at the top.
    const std::vector<Case> cases = {
        {"empty object", "{}", defaults},
        {"unknown members ignored", R"({"extra":[1,2],"card":{"colour":"red"}})", defaults},
        {"nullable texts as null", R"({"cached_at":null,"phone":null,"reward":null,"error":null})", defaults},
        {"every member, in another order",
         R"({"error":"e","card":{"available_rewards":1,"reward_earned":true,"target_stamps":10,"total_rewards":2,)"
         R"("stamp_count":3},"reward":"Kahve","phone":"0532","cached_at":"t","cached":true,"queued":true,)"
         R"("throttled":true,"ok":true})",
         R"({"ok":true,"throttled":true,"queued":true,"cached":true,"cached_at":"t","phone":"0532","reward":"Kahve",)"
         R"("card":{"stamp_count":3,"total_rewards":2,"target_stamps":10,"reward_earned":true,"available_rewards":1},)"
         R"("error":"e"})"},
        {"negative and 64-bit limits", R"({"card":{"stamp_count":-1,"total_rewards":9223372036854775807}})",
         R"({"ok":false,"throttled":false,"queued":false,"cached":false,"cached_at":null,"phone":null,"reward":null,)"
         R"("card":{"stamp_count":-1,"total_rewards":9223372036854775807,"target_stamps":0,"reward_earned":false,)"
         R"("available_rewards":0},"error":null})"},
        {"repeated key", R"({"ok":true,"ok":false})", "unreadable"},
        {"repeated key in the card", R"({"card":{"stamp_count":1,"stamp_count":2}})", "unreadable"},
        {"boolean as text", R"({"ok":"true"})", "unreadable"},
        {"boolean as number", R"({"throttled":1})", "unreadable"},
        {"boolean as null", R"({"ok":null})", "unreadable"},
        {"count with a fraction", R"({"card":{"stamp_count":2.0}})", "unreadable"},
        {"count beyond 64 bits", R"({"card":{"stamp_count":18446744073709551615}})", "unreadable"},
        {"card null", R"({"card":null})", "unreadable"},
        {"card an array", R"({"card":[]})", "unreadable"},
        {"text as number", R"({"phone":5321234567})", "unreadable"},
        {"array", "[]", "unreadable"},
        {"not JSON", "<html>Not Found</html>", "unreadable"},
        {"empty body", "", "unreadable"},
        {"trailing garbage", R"({"ok":true} x)", "unreadable"},
    };
    for (const auto& c : cases) EXPECT_EQ(loyalty_text(c.body), c.written) << c.name;
}

// A missing item id is written as null but a missing reward count as 0, so only the id can be told
// apart as not given.
TEST(RedeemResultReader, DefaultsMissingMembersAndRefusesRepeatsAndKinds) {
    struct Case {
        const char* name;
        const char* body;
        const char* written;
    };
    // The "card" in the second row is unknown to this reader and vanishes from the output. An id
    // of 4.5 is refused, not rounded.
    const std::vector<Case> cases = {
        {"empty object", "{}",
         R"({"ok":false,"redeemed":false,"already":false,"available_rewards":0,"reward":null,"reward_item_id":null,)"
         R"("error":null})"},
        {"every member",
         R"({"reward_item_id":42,"already":true,"ok":true,"redeemed":true,"available_rewards":3,"reward":"Kahve",)"
         R"("error":null,"card":{}})",
         R"({"ok":true,"redeemed":true,"already":true,"available_rewards":3,"reward":"Kahve","reward_item_id":42,)"
         R"("error":null})"},
        {"item id with a fraction", R"({"reward_item_id":4.5})", "unreadable"},
        {"rewards as text", R"({"available_rewards":"3"})", "unreadable"},
        {"repeated key", R"({"error":"a","error":"b"})", "unreadable"},
        {"not JSON", "Unauthorized", "unreadable"},
    };
    for (const auto& c : cases) EXPECT_EQ(redeem_text(c.body), c.written) << c.name;
}

}  // namespace
}  // namespace tavolin::loyalty
