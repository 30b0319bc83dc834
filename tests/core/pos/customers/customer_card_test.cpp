/*
 * Checks that a customer card is read leniently from the cloud's JSON, and which lookup answers
 * give a card and which an error. The reader test hands JSON straight to read_customer_card
 * without a server, while the fixture's lookup sends requests to a FakeCloud. Both routes end in
 * customer_card_json written as ordered text, so the expected values are whole JSON strings in a
 * fixed key order. A failed lookup is shown as "error: " and its message.
 */
#include "core/pos/customers/customer_card.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/util/json.hpp"
#include "tests/support/fake_cloud.hpp"

namespace tavolin::customers {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Answer;
using test::FakeCloud;

config::Config paired(std::string api_base, std::string token = "cihaz-belirteci") {
    config::Config c = config::default_config();
    c.api_base = std::move(api_base);
    c.device_token = std::move(token);
    return c;
}

// The phone passed here is the one asked for. It stays in the card unless the answer brings its
// own phone as text: "+905321234567" replaces it, the number 5321234567 does not.
std::string card_text(const json& answer) {
    return tavolin::json::write_ordered(customer_card_json(read_customer_card(answer, "05321234567")));
}

// A null flags differs from a flags object full of defaults: a missing or null member gives null,
// while {} gives false, false, 0 and a null note.
constexpr const char* kEmptyCard =
    R"({"phone":"05321234567","name":null,"order_count":0,"last_orders":[],"flags":null})";

// A member of the wrong kind falls back alone and leaves the rest of the card intact. Names, notes
// and menu item ids fall back to null, counts and order numbers to 0, and an item's qty to 1
// because a listed item stands for at least one piece.
TEST(CustomerCardReader, TakesEachMemberOnlyInItsOwnKind) {
    struct Case {
        const char* name;
        json answer;
        const char* card;
    };
    // Integers must be stored as integers and fit a signed 64-bit value: 3.0 and
    // 18446744073709551615 both become 0, while -1 and the lowest 64-bit value are kept. total is
    // looser and takes the integer 85 as 85.0. A bad list element keeps its place with defaults,
    // so "not an order" becomes an order of zeros with no items, and the item 4 becomes a nameless
    // one with qty 1. An object where the list of orders belongs gives an empty list.
    const std::vector<Case> cases = {
        {"empty", json::object(), kEmptyCard},
        {"not an object", json::array({1, 2}), kEmptyCard},
        {"flags null", {{"flags", nullptr}}, kEmptyCard},
        {"flags {}",
         {{"flags", json::object()}},
         R"({"phone":"05321234567","name":null,"order_count":0,"last_orders":[],)"
         R"("flags":{"is_blacklisted":false,"require_prepaid":false,"failed_deliveries":0,"note":null}})"},
        {"flags of the wrong kinds",
         {{"flags", {{"isBlacklisted", 1}, {"requirePrepaid", "true"}, {"failedDeliveries", 2.5}, {"note", 5}}}},
         R"({"phone":"05321234567","name":null,"order_count":0,"last_orders":[],)"
         R"("flags":{"is_blacklisted":false,"require_prepaid":false,"failed_deliveries":0,"note":null}})"},
        {"whole card",
         {{"phone", "+905321234567"},
          {"name", "Ayşe"},
          {"orderCount", 12},
          {"lastOrders",
           {{{"orderId", 901},
             {"orderNo", 17},
             {"total", 85},
             {"createdAt", "2026-02-27T12:00:00Z"},
             {"items", {{{"menuItemId", 3}, {"name", "Lahmacun"}, {"qty", 2}}, {{"name", "Ayran"}}}}}}},
          {"flags", {{"isBlacklisted", true}, {"requirePrepaid", true}, {"failedDeliveries", -1}, {"note", "Zil"}}}},
         R"({"phone":"+905321234567","name":"Ayşe","order_count":12,"last_orders":[{"order_id":901,"order_no":17,)"
         R"("total":85.0,"created_at":"2026-02-27T12:00:00Z","items":[{"menu_item_id":3,"name":"Lahmacun","qty":2},)"
         R"({"menu_item_id":null,"name":"Ayran","qty":1}]}],"flags":{"is_blacklisted":true,"require_prepaid":true,)"
         R"("failed_deliveries":-1,"note":"Zil"}})"},
        {"integers that are not whole or too large",
         {{"phone", 5321234567},
          {"name", 7},
          {"orderCount", 3.0},
          {"lastOrders",
           {{{"orderId", 1.5},
             {"orderNo", 18446744073709551615u},
             {"total", "85"},
             {"createdAt", 5},
             {"items", {{{"menuItemId", 3.0}, {"name", nullptr}, {"qty", 2.5}}, 4}}},
            "not an order"}}},
         R"({"phone":"05321234567","name":null,"order_count":0,"last_orders":[{"order_id":0,"order_no":0,)"
         R"("total":0.0,"created_at":"","items":[{"menu_item_id":null,"name":"","qty":1},)"
         R"({"menu_item_id":null,"name":"","qty":1}]},{"order_id":0,"order_no":0,"total":0.0,"created_at":"",)"
         R"("items":[]}],"flags":null})"},
        {"lists of the wrong kind",
         {{"lastOrders", {{"orderId", 1}}}, {"orderCount", -9223372036854775807LL - 1}},
         R"({"phone":"05321234567","name":null,"order_count":-9223372036854775808,"last_orders":[],"flags":null})"},
    };
    for (const auto& c : cases) EXPECT_EQ(card_text(c.answer), c.card) << c.name;
}

class CustomerLookup : public ::testing::Test {
protected:
    void SetUp() override {
        base = cloud.start();
        // Ends the test if the server has no address, since an empty base would make each lookup
        // look offline.
        ASSERT_FALSE(base.empty());
    }
    void TearDown() override { cloud.stop(); }

    // The phone is fixed, and the scripted answers bring none of their own, so it shows up in each
    // card that comes back.
    std::string lookup(const config::Config& config, std::chrono::milliseconds timeout = 15s) {
        auto card = customer_lookup_request(config, "05321234567", timeout);
        return card ? tavolin::json::write_ordered(customer_card_json(*card)) : "error: " + card.error().full();
    }

    FakeCloud cloud;
    std::string base;
};

// The status decides first. A 200 gives a card even when its body is HTML or empty, which reads as
// the empty card. The other statuses fail with the top-level error text if it is a string that is
// not blank; " \t", the number 400 and an error nested under data all lead to the general message
// instead.
TEST_F(CustomerLookup, AnswersAndFailuresOfTheCloud) {
    struct Case {
        const char* name;
        Answer answer;
        std::string result;
    };
    const std::vector<Case> cases = {
        {"200 not JSON", Answer::text(200, "<html>"), kEmptyCard},
        {"200 empty", Answer::text(200, ""), kEmptyCard},
        {"200 card", Answer::json(200, {{"name", "Ali"}, {"orderCount", 2}}),
         R"({"phone":"05321234567","name":"Ali","order_count":2,"last_orders":[],"flags":null})"},
        {"404 error", Answer::json(404, {{"error", "Müşteri bulunamadı"}}), "error: Müşteri bulunamadı"},
        {"500 no body", Answer::text(500, ""), "error: Müşteri kartı sorgulanamadı."},
        {"403 blank error", Answer::json(403, {{"error", " \t"}}), "error: Müşteri kartı sorgulanamadı."},
        {"400 numeric error", Answer::json(400, {{"error", 400}}), "error: Müşteri kartı sorgulanamadı."},
        {"422 error in data", Answer::json(422, {{"data", {{"error", "x"}}}}), "error: Müşteri kartı sorgulanamadı."},
    };
    for (const auto& c : cases) {
        cloud.script("POST", "/api/v1/pos/customer-lookup", c.answer);
        EXPECT_EQ(lookup(paired(base + "/")), c.result) << c.name;
    }
    const auto sent = cloud.requests("POST", "/api/v1/pos/customer-lookup");
    // One request per case also shows that the trailing slash on the base left the path unchanged.
    // It is an ASSERT because sent[0] is read next and would be out of range in an empty list.
    ASSERT_EQ(sent.size(), cases.size());
    EXPECT_EQ(sent[0].body, R"({"phone":"05321234567"})");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer cihaz-belirteci");
}

TEST_F(CustomerLookup, OfflineAndUnreachable) {
    // Either value being blank is enough to be offline, and a single space counts as blank.
    // Offline is an error here, as a card has no refusal form to carry the message.
    for (const auto& config : {paired("", "t"), paired(base, ""), paired(" ", " ")}) {
        EXPECT_EQ(lookup(config), "error: Çevrimdışı: müşteri kartı yalnızca çevrimiçiyken sorgulanabilir.");
    }
    // Counts requests on every path, so it has to run before the calls below that do reach the
    // server.
    EXPECT_TRUE(cloud.requests().empty());

    // The late answer holds a name so that the search for "Ali" below can show that nothing of it
    // got into the result.
    cloud.script("POST", "/api/v1/pos/customer-lookup", Answer::json(200, {{"name", "Ali"}}).with_delay(30s));
    const std::string timed_out = lookup(paired(base), 300ms);
    EXPECT_TRUE(timed_out.starts_with("error: ")) << timed_out;
    EXPECT_EQ(timed_out.find("Ali"), std::string::npos);
    cloud.script("POST", "/api/v1/pos/customer-lookup", Answer::dropped());
    // A connection dropped without an answer must end as an error too, not as the empty card that
    // a 200 with no body gives.
    EXPECT_TRUE(lookup(paired(base)).starts_with("error: "));
}

}  // namespace
}  // namespace tavolin::customers
