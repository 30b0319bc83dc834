/*
 * Checks how a loyalty call turns the cloud's status and body into an outcome, and which bytes it
 * sends. Stamps and lookups go through loyalty_request, whose errors are of three kinds: not
 * configured, transient or rejected. Redemptions go through loyalty_redeem_request, which gives a
 * plain error text and reads some statuses differently. The fixture's helpers flatten either
 * result into one string, so the tables can compare whole outcomes. Each test scripts a path's
 * answer before it makes a call that reaches the cloud.
 */
#include "core/pos/loyalty/loyalty_call.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/util/json.hpp"
#include "tests/support/fake_cloud.hpp"

namespace tavolin::loyalty {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Answer;
using test::FakeCloud;
using Kind = LoyaltyCallError::Kind;

// The action name given to loyalty_request becomes the last part of the path: "stamp" posts to
// kStamp and "lookup" to kLookup.
constexpr const char* kStamp = "/api/v1/pos/loyalty/stamp";
constexpr const char* kLookup = "/api/v1/pos/loyalty/lookup";
constexpr const char* kRedeem = "/api/v1/pos/loyalty/redeem";

config::Config paired(std::string api_base, std::string token = "cihaz-belirteci") {
    config::Config c = config::default_config();
    c.api_base = std::move(api_base);
    c.device_token = std::move(token);
    return c;
}

// The member order differs on purpose-neutral grounds from the written records, which put
// reward_earned before available_rewards; the output order comes from the writer.
const json kCard = {
    {"stamp_count", 3}, {"total_rewards", 1}, {"target_stamps", 10}, {"available_rewards", 1}, {"reward_earned", true}};

// Unlike a fixture with a standing answer, this one scripts nothing in SetUp, so a test has to
// script the path it calls.
class LoyaltyCall : public ::testing::Test {
protected:
    void SetUp() override {
        base = cloud.start();
        ASSERT_FALSE(base.empty());
    }
    void TearDown() override { cloud.stop(); }

    // "ok: <result>", or the kind's name and its text.
    std::string stamp(const config::Config& config, const StampDetails& details = {"id-1", 1772359200, "Ayşe"},
                      std::chrono::milliseconds timeout = 15s) {
        // The phone and force are fixed, so the tests vary only the pairing, the stamp details and
        // the time-out.
        return outcome(loyalty_request(config, "stamp", "05321234567", true, details, timeout));
    }
    static std::string outcome(const std::expected<LoyaltyResult, LoyaltyCallError>& r) {
        // Written out as tavolin::json because the plain name json means nlohmann's type in this
        // file.
        if (r) return "ok: " + tavolin::json::write_ordered(loyalty_result_json(*r));
        switch (r.error().kind) {
            case Kind::NotConfigured:
                // Joined without a separator, so the expected "not configured" also proves that
                // this kind carries an empty text.
                return "not configured" + r.error().text;
            case Kind::Transient:
                return "transient: " + r.error().text;
            case Kind::Rejected:
                return "rejected: " + r.error().text;
        }
        // Reached only by a kind outside the three cases; "?" equals no expected outcome, so such
        // a kind fails the test.
        return "?";
    }
    std::string redeem(const config::Config& config, std::optional<std::string> staff = std::nullopt,
                       std::chrono::milliseconds timeout = 15s) {
        auto r = loyalty_redeem_request(config, "05321234567", "red-1", staff, timeout);
        // A redemption error has no kind to name, so its full text is all a caller can go by.
        return r ? "ok: " + tavolin::json::write_ordered(redeem_result_json(*r)) : "error: " + r.error().full();
    }

    FakeCloud cloud;
    std::string base;
};

TEST_F(LoyaltyCall, TheStampGoesWithItsKeysInOrderAndTheBearerToken) {
    cloud.script("POST", kStamp, Answer::json(200, {{"ok", true}, {"card", kCard}}));
    // The answer held only "ok" and "card"; the other members show the defaults the reader fills
    // in. The two slashes at the end of the base must not reach the path.
    EXPECT_EQ(stamp(paired(base + "//")),
              R"(ok: {"ok":true,"throttled":false,"queued":false,"cached":false,"cached_at":null,"phone":null,)"
              R"("reward":null,"card":{"stamp_count":3,"total_rewards":1,"target_stamps":10,"reward_earned":true,)"
              R"("available_rewards":1},"error":null})");
    auto sent = cloud.last("POST", kStamp);
    ASSERT_TRUE(sent);
    // The exact text fixes the key order as well as the values. The three stamp details follow the
    // phone and the force flag.
    EXPECT_EQ(sent->body, R"({"phone":"05321234567","force":true,"client_stamp_id":"id-1","stamped_at":1772359200,)"
                          R"("pos_staff_name":"Ayşe"})");
    EXPECT_EQ(sent->header("Authorization"), "Bearer cihaz-belirteci");
    EXPECT_EQ(sent->header("Content-Type"), "application/json");

    // A lookup carries the phone and force false alone.
    cloud.script("POST", kLookup, Answer::json(200, {{"ok", true}}));
    // Called without details, so the stamp id, time and staff name are left out of the body and
    // not sent as null.
    EXPECT_TRUE(outcome(loyalty_request(paired(base), "lookup", "0532 123", false)).starts_with("ok: "));
    sent = cloud.last("POST", kLookup);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->body, R"({"phone":"0532 123","force":false})");
}

// The status is looked at first: 401, 403, 429 and the 5xx rows are transient whatever the body
// says. Otherwise the body decides: unreadable is transient, while ok false without throttling is
// rejected.
TEST_F(LoyaltyCall, EachStatusAndBodyHasItsKindOfOutcome) {
    struct Case {
        const char* name;
        Answer answer;
        std::string outcome;
    };
    // Throttled with ok false is still a result, so the caller gets the card. The 499 row sends
    // {}, where the missing "ok" counts as false, so it is rejected. A 400 with JSON is rejected
    // with the cloud's text, but a 404 HTML page is transient because it cannot be read. A blank
    // error text falls back to the general message with the status.
    const std::vector<Case> cases = {
        {"throttled with a card", Answer::json(200, {{"ok", false}, {"throttled", true}, {"card", kCard}}),
         R"(ok: {"ok":false,"throttled":true,"queued":false,"cached":false,"cached_at":null,"phone":null,)"
         R"("reward":null,"card":{"stamp_count":3,"total_rewards":1,"target_stamps":10,"reward_earned":true,)"
         R"("available_rewards":1},"error":null})"},
        {"ok without a card", Answer::json(201, {{"ok", true}}),
         R"(ok: {"ok":true,"throttled":false,"queued":false,"cached":false,"cached_at":null,"phone":null,)"
         R"("reward":null,"card":{"stamp_count":0,"total_rewards":0,"target_stamps":0,"reward_earned":false,)"
         R"("available_rewards":0},"error":null})"},
        {"422 ok false", Answer::json(422, {{"ok", false}}), "rejected: Sadakat hatası (422 Unprocessable Entity)"},
        {"200 ok false", Answer::json(200, {{"ok", false}}), "rejected: Sadakat hatası (200 OK)"},
        {"400 with the cloud's text", Answer::json(400, {{"ok", false}, {"error", "Telefon geçersiz"}}),
         "rejected: Telefon geçersiz"},
        {"blank text", Answer::json(409, {{"error", "  "}}), "rejected: Sadakat hatası (409 Conflict)"},
        {"status without a phrase", Answer::json(499, json::object()),
         "rejected: Sadakat hatası (499 <unknown status code>)"},
        {"404 HTML page", Answer::text(404, "<html>Not Found</html>", "text/html"),
         "transient: Sadakat yanıtı okunamadı: "},
        {"200 repeated key", Answer::text(200, R"({"ok":true,"ok":true})", "application/json"),
         "transient: Sadakat yanıtı okunamadı: "},
        {"401 with a readable body", Answer::json(401, {{"ok", true}}),
         "transient: Sadakat sunucusu geçici hata (401)"},
        {"403", Answer::text(403, ""), "transient: Sadakat sunucusu geçici hata (403)"},
        {"429", Answer::json(429, {{"ok", true}}), "transient: Sadakat sunucusu geçici hata (429)"},
        {"503", Answer::text(503, "busy"), "transient: Sadakat sunucusu geçici hata (503)"},
        {"599", Answer::text(599, ""), "transient: Sadakat sunucusu geçici hata (599)"},
    };
    for (const auto& c : cases) {
        cloud.script("POST", kStamp, c.answer);
        const std::string got = stamp(paired(base));
        // An expected text ending in ": " is a prefix, because the parser's detail follows. The
        // size test demands that some detail is really there.
        if (c.outcome.ends_with(": ")) {
            EXPECT_TRUE(got.starts_with(c.outcome) && got.size() > c.outcome.size()) << c.name << ": " << got;
        } else {
            EXPECT_EQ(got, c.outcome) << c.name;
        }
    }
}

TEST_F(LoyaltyCall, UnpairedSendsNothingAndNoAnswerIsTransient) {
    // Covers a missing base, a blank token and both at once; each must stop the call before
    // anything is sent.
    for (const auto& config : {paired("", "t"), paired(base, " "), paired(" ", "")}) {
        EXPECT_EQ(stamp(config), "not configured");
    }
    // Redemption has its own message for an unpaired device, since it cannot be done offline.
    EXPECT_EQ(redeem(paired(base, "")), "error: Cihaz buluta bağlı değil (ödül kullanımı çevrimiçi gerektirir)");
    EXPECT_TRUE(cloud.requests().empty());

    cloud.script("POST", kStamp, Answer::json(200, {{"ok", true}}).with_delay(30s));
    // The 300 ms limit ends the wait long before the 30 s answer, and a time-out is transient just
    // like the dropped connection below.
    EXPECT_TRUE(stamp(paired(base), {}, 300ms).starts_with("transient: Sadakat sunucusuna ulaşılamadı: "));
    cloud.script("POST", kStamp, Answer::dropped());
    EXPECT_TRUE(stamp(paired(base)).starts_with("transient: Sadakat sunucusuna ulaşılamadı: "));
}

// Only 429 and the 5xx row are reported as busy here. Unlike a stamp, a 401 or 403 has its body
// read, so the cloud's own reason can reach the caller.
TEST_F(LoyaltyCall, TheRedemptionReadsEveryBodyButTheBusyOnes) {
    struct Case {
        const char* name;
        Answer answer;
        std::string outcome;
    };
    // "already" is a success although redeemed is false, so repeating a redemption is not an
    // error. With ok false the cloud's text is used if it is not blank, otherwise the general
    // message: 409 with "" gives the general one, 409 with "Ödül yok" gives that text. The 403
    // page is reported as unreadable, not as a temporary fault.
    const std::vector<Case> cases = {
        {"redeemed",
         Answer::json(200, {{"ok", true}, {"redeemed", true}, {"available_rewards", 0}, {"reward", "Kahve"}}),
         R"(ok: {"ok":true,"redeemed":true,"already":false,"available_rewards":0,"reward":"Kahve",)"
         R"("reward_item_id":null,"error":null})"},
        {"already", Answer::json(200, {{"ok", true}, {"already", true}, {"reward_item_id", 7}}),
         R"(ok: {"ok":true,"redeemed":false,"already":true,"available_rewards":0,"reward":null,"reward_item_id":7,)"
         R"("error":null})"},
        {"ok false without text", Answer::json(200, {{"ok", false}}), "error: Ödül kullanılamadı"},
        {"ok false with a blank text", Answer::json(409, {{"ok", false}, {"error", ""}}), "error: Ödül kullanılamadı"},
        {"409 with the cloud's text", Answer::json(409, {{"ok", false}, {"error", "Ödül yok"}}), "error: Ödül yok"},
        {"401 read as a body", Answer::json(401, {{"ok", false}, {"error", "Yetkisiz cihaz"}}),
         "error: Yetkisiz cihaz"},
        {"403 page", Answer::text(403, "<html>Forbidden</html>", "text/html"), "error: Sadakat yanıtı okunamadı: "},
        {"429", Answer::json(429, {{"ok", true}}), "error: Sadakat sunucusu geçici hata (429)"},
        {"502", Answer::text(502, ""), "error: Sadakat sunucusu geçici hata (502)"},
    };
    for (const auto& c : cases) {
        cloud.script("POST", kRedeem, c.answer);
        const std::string got = redeem(paired(base), "Ayşe");
        if (c.outcome.ends_with(": ")) {
            EXPECT_TRUE(got.starts_with(c.outcome) && got.size() > c.outcome.size()) << c.name << ": " << got;
        } else {
            EXPECT_EQ(got, c.outcome) << c.name;
        }
    }
    // Each row sent the same body, so looking at the last request is enough.
    auto sent = cloud.last("POST", kRedeem);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->body, R"({"phone":"05321234567","client_redemption_id":"red-1","pos_staff_name":"Ayşe"})");
    EXPECT_EQ(sent->header("Authorization"), "Bearer cihaz-belirteci");

    (void)redeem(paired(base));
    // Without a staff name the key is left out of the body, not sent as null. The call's result is
    // discarded because only the request matters here.
    sent = cloud.last("POST", kRedeem);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->body, R"({"phone":"05321234567","client_redemption_id":"red-1"})");

    cloud.script("POST", kRedeem, Answer::json(200, {{"ok", true}}).with_delay(30s));
    // Shares its wording with the unreachable case of a stamp, but comes as a plain error without
    // the transient kind.
    EXPECT_TRUE(redeem(paired(base), std::nullopt, 300ms).starts_with("error: Sadakat sunucusuna ulaşılamadı: "));
}

}  // namespace
}  // namespace tavolin::loyalty
