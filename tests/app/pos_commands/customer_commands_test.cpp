/*
 * Checks the coupon, customer lookup, reservation and campaign quote commands by calling them
 * through the dispatcher against a fake cloud on this machine. Each test scripts the cloud's
 * answers, points the agent at it with pair, then compares the command's text and the request body
 * that was sent. Without pair the agent keeps its default configuration and the commands take
 * their offline paths. The quote is worked out from the local database and needs no cloud. The
 * last two tests hold answers back to check locking and time-outs.
 */
#include "app/pos_commands/customer_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "app/pos_commands/direct_cloud.hpp"
#include "core/agent/agent_handle.hpp"
#include "tests/app/pos_commands/command_fixture.hpp"
#include "tests/support/fake_cloud.hpp"

namespace tavolin::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Answer;

constexpr const char* kValidate = "/api/v1/pos/coupon/validate";
constexpr const char* kLookup = "/api/v1/pos/customer-lookup";
// Put in front of the reason when the cloud gave no usable answer, be it a 503 or a broken
// connection. A coupon the cloud turned down comes back without it.
constexpr const char* kUnreached = "Kupon doğrulanamadı (çevrimiçi olmalısınız): ";

// Builds one cart line. An item of nullopt gives a null menu_item_id, which is how a quick-sale
// line with no menu entry looks.
json line(std::optional<std::int64_t> item, std::int64_t qty, double price, const char* name = "Ürün") {
    json l = {{"name", name}, {"qty", qty}, {"unit_price", price}};
    l["menu_item_id"] = item ? json(*item) : json(nullptr);
    return l;
}

// The sale screens' helpers through the dispatcher, with a print agent whose configuration a test pairs with the
// fake cloud.
class CustomerCommandsTest : public testing::CommandFixture {
protected:
    // The test and the commands share one agent through the shared pointer, so a later pair call
    // changes the configuration the commands read.
    void SetUp() override {
        app.state().put(agent);
        start(&register_customer_commands);
        base = cloud.start();
        ASSERT_FALSE(base.empty());
        sql("INSERT INTO menu_categories (id, name, uid) VALUES (1, 'İçecek', 'cat-1')");
        // Ayran has no uid on purpose: it is a menu item that the cloud cannot be told about.
        sql("INSERT INTO menu_items (id, name, uid, category_id, price) VALUES (1, 'Kola', 'u-kola', 1, 30), "
            "(2, 'Baklava', 'u-baklava', 1, 90), (3, 'Ayran', NULL, 1, 20)");
    }
    // The base class is torn down while the cloud is still there. One test has already stopped the
    // cloud by then, so stop must bear a second call.
    void TearDown() override {
        CommandFixture::TearDown();
        cloud.stop();
    }
    // Gives the agent an address and a device token, which is what makes the commands go online.
    // Tests of offline behaviour leave this call out.
    void pair(std::string api_base) {
        config::Config c = config::default_config();
        c.api_base = std::move(api_base);
        c.device_token = "cihaz-belirteci";
        agent::agent_set_config(*agent, std::move(c));
    }
    json coupon_args(json items) { return {{"code", "YAZ10"}, {"items", std::move(items)}, {"posRef", "ref-7"}}; }

    std::shared_ptr<agent::AgentHandle> agent = std::make_shared<agent::AgentHandle>();
    test::FakeCloud cloud;
    std::string base;
};

TEST_F(CustomerCommandsTest, ACouponIsCheckedForTheCartLinesTheCloudKnows) {
    // The trailing slash must not end up doubled: the script below is matched on the exact path.
    pair(base + "/");
    // The answer is wrapped in "data" and has no campaign name, so the command has to unwrap it
    // and fill in "Kupon". The refusal further down comes unwrapped and is understood too.
    cloud.script("POST", kValidate,
                 Answer::json(200, {{"data", {{"ok", true}, {"discount_cents", 750}, {"campaign_id", 12}}}}));
    // Four lines go in and two come out: Su has no menu id and Ayran has no uid, so both are
    // dropped. Kola with qty 2 and Baklava with qty 1 remain, in cart order and without prices.
    EXPECT_EQ(ok("pos_coupon_validate",
                 coupon_args({line(1, 2, 30), line(std::nullopt, 1, 15, "Su"), line(3, 1, 20), line(2, 1, 90)})),
              R"({"ok":true,"coupon":{"campaign_id":12,"campaign_name":"Kupon","discount_cents":750},"error":null})");
    auto sent = cloud.last("POST", kValidate);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->body,
              R"({"code":"YAZ10","lines":[{"qty":2,"uid":"u-kola"},{"qty":1,"uid":"u-baklava"}],"pos_ref":"ref-7"})");
    EXPECT_EQ(sent->header("Authorization"), "Bearer cihaz-belirteci");

    // Quick-sale lines only: the request still goes out, with no lines.
    cloud.script("POST", kValidate, Answer::json(200, {{"ok", false}, {"error", "Kupon bulunamadı"}}));
    // A refusal by the cloud is a normal answer with ok false, so the cashier sees the cloud's own
    // reason.
    EXPECT_EQ(ok("pos_coupon_validate", coupon_args({line(std::nullopt, 1, 15, "Su")})),
              R"({"ok":false,"coupon":null,"error":"Kupon bulunamadı"})");
    sent = cloud.last("POST", kValidate);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->body, R"({"code":"YAZ10","lines":[],"pos_ref":"ref-7"})");

    // An empty 503 is a failure, not a refusal: the command returns an error that asks to try
    // again.
    cloud.script("POST", kValidate, Answer::text(503, ""));
    EXPECT_EQ(err("pos_coupon_validate", coupon_args({line(1, 1, 30)})),
              std::string(kUnreached) + "Kupon doğrulama sunucusu geçici olarak yanıt vermiyor (503) — tekrar deneyin");
}

TEST_F(CustomerCommandsTest, OfflineTheCouponIsRefusedTheLookupFailsAndTheQuoteStillAnswers) {
    sql("INSERT INTO campaigns (id, name, priority, rule_json) VALUES "
        "(5, 'Öğle', 0, '{\"discount\":{\"kind\":\"percent\",\"value\":10}}')");
    // Offline, the coupon command still succeeds with ok false, while the lookup below fails with
    // an error and the reservations are an empty list.
    EXPECT_EQ(ok("pos_coupon_validate", coupon_args({line(1, 1, 30)})),
              R"({"ok":false,"coupon":null,"error":"Çevrimdışı: kupon yalnızca çevrimiçiyken uygulanabilir."})");
    EXPECT_EQ(err("pos_customer_lookup", {{"phone", "05321234567"}}),
              "Çevrimdışı: müşteri kartı yalnızca çevrimiçiyken sorgulanabilir.");
    EXPECT_EQ(ok("pos_upcoming_reservations"), "[]");
    // The cart is 2 x 30 + 15 = 75.00, and 10 percent of it is 7.50, or 750 cents. The quick-sale
    // line counts here, though a coupon request would leave it out.
    EXPECT_EQ(ok("pos_campaign_quote", {{"items", {line(1, 2, 30), line(std::nullopt, 1, 15, "Su")}}}),
              R"({"campaign_id":5,"campaign_name":"Öğle","discount_cents":750})");
    EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(CustomerCommandsTest, TheQuoteIsNullWithoutACampaignAndFailsWithTheDatabase) {
    EXPECT_EQ(ok("pos_campaign_quote", {{"items", {line(1, 2, 30)}}}), "null");
    // The cart of 60.00 is far below this minimum, so a campaign that exists but does not apply
    // gives null, the same as no campaign at all.
    sql("INSERT INTO campaigns (id, name, priority, rule_json) VALUES "
        "(5, 'Büyük sepet', 0, '{\"min_subtotal\":100000,\"discount\":{\"kind\":\"amount\",\"value\":500}}')");
    EXPECT_EQ(ok("pos_campaign_quote", {{"items", {line(1, 2, 30)}}}), "null");
    EXPECT_EQ(ok("pos_campaign_quote", {{"items", json::array()}}), "null");
    EXPECT_NE(err("pos_campaign_quote", json::object()).find("items"), std::string::npos);

    // A missing table must surface as an error that names it, not be passed off as "no campaign".
    sql("DROP TABLE campaigns");
    EXPECT_NE(err("pos_campaign_quote", {{"items", {line(1, 2, 30)}}}).find("campaigns"), std::string::npos);
    // Pairing comes first, because an unpaired agent would answer with the offline refusal before
    // the menu is read.
    pair(base);
    sql("DROP TABLE menu_items");
    EXPECT_NE(err("pos_coupon_validate", coupon_args({line(1, 1, 30)})).find("menu_items"), std::string::npos);
    EXPECT_TRUE(cloud.requests().empty()) << "a failed mapping sends nothing";
}

TEST_F(CustomerCommandsTest, TheLookupAndTheReservationsAnswerInTheirShapes) {
    pair(base);
    // The cloud's camelCase keys come out in snake_case, and what it left out gets a default:
    // order_no 0, total 0.0, qty 1, empty texts. The id 3.0 is not a whole-number JSON value and
    // becomes null. The phone is missing from this answer, so it is taken from the request.
    cloud.script("POST", kLookup,
                 Answer::json(200, {{"name", "Ayşe"},
                                    {"orderCount", 3},
                                    {"lastOrders", {{{"orderId", 9}, {"items", {{{"menuItemId", 3.0}}}}}}},
                                    {"flags", {{"isBlacklisted", true}}}}));
    EXPECT_EQ(ok("pos_customer_lookup", {{"phone", "05321234567"}}),
              R"({"phone":"05321234567","name":"Ayşe","order_count":3,"last_orders":[{"order_id":9,"order_no":0,)"
              R"("total":0.0,"created_at":"","items":[{"menu_item_id":null,"name":"","qty":1}]}],)"
              R"("flags":{"is_blacklisted":true,"require_prepaid":false,"failed_deliveries":0,"note":null}})");
    const auto sent = cloud.last("POST", kLookup);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->body, R"({"phone":"05321234567"})");
    // The cloud's own error text reaches the caller unchanged, with no prefix as for coupons.
    cloud.script("POST", kLookup, Answer::json(404, {{"error", "Bu numara kayıtlı değil"}}));
    EXPECT_EQ(err("pos_customer_lookup", {{"phone", "05321234567"}}), "Bu numara kayıtlı değil");
    EXPECT_NE(err("pos_customer_lookup", json::object()).find("phone"), std::string::npos);

    cloud.script("GET", "/api/v1/pos/reservations/upcoming",
                 Answer::json(200, {{"data",
                                     {{{"partySize", 2},
                                       {"customerName", "Mehmet"},
                                       {"startsAt", "2026-03-01T20:00:00+03:00"},
                                       {"tableId", 4},
                                       {"id", 1}}}}}));
    // The reservation keeps four fields in a fixed order; the cloud's id is dropped.
    EXPECT_EQ(ok("pos_upcoming_reservations"),
              R"([{"tableId":4,"startsAt":"2026-03-01T20:00:00+03:00","customerName":"Mehmet","partySize":2}])");
}

TEST_F(CustomerCommandsTest, NoStoreLockIsHeldWhileTheCloudIsAsked) {
    // Neither the answer nor the client's time-out comes while the probe runs: only the cloud's stop ends the call.
    app.state().put(std::make_shared<DirectCloudBound>(DirectCloudBound{600s}));
    pair(base);
    cloud.script("POST", kValidate, Answer::json(200, {{"ok", false}}).with_delay(600s));
    // The command runs on its own thread, since it blocks until the cloud is stopped.
    auto pending =
        std::async(std::launch::async, [&] { return err("pos_coupon_validate", coupon_args({line(1, 1, 30)})); });
    // The probe must start after the request has arrived; earlier, the command might still be
    // reading the menu and hold the lock rightly.
    ASSERT_TRUE(cloud.wait_for_requests("POST", kValidate, 1, 60s));
    // A command that kept the lock across the request would hold the probe until the stop below.
    auto probe = std::async(std::launch::async, [&] { return count("SELECT COUNT(*) FROM menu_items"); });
    const bool probed = probe.wait_for(60s) == std::future_status::ready;
    EXPECT_TRUE(probed) << "the store lock was held while the cloud was asked";
    // Shows that the probe finished during the request: had the command already returned, a free
    // lock would prove nothing.
    EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout) << "the command still waits for the cloud";
    // Has to come before both get calls, which would otherwise wait out the 600 s delay. The
    // checks above use EXPECT for the same reason: leaving early would block in the destructors of
    // the futures.
    cloud.stop();
    EXPECT_TRUE(pending.get().starts_with(kUnreached));
    EXPECT_EQ(probe.get(), 3);
}

TEST_F(CustomerCommandsTest, AnAnswerHeldPastTheTimeOutGivesTheTransportTexts) {
    // A bound of 300 ms against answers held for 120 s, so the client gives up long before the
    // cloud speaks.
    app.state().put(std::make_shared<DirectCloudBound>(DirectCloudBound{300ms}));
    pair(base);
    cloud.script("POST", kValidate, Answer::json(200, {{"ok", false}}).with_delay(120s));
    cloud.script("POST", kLookup, Answer::json(200, {{"name", "Ali"}}).with_delay(120s));
    cloud.script("GET", "/api/v1/pos/reservations/upcoming",
                 Answer::json(200, {{"data", json::array()}}).with_delay(120s));
    EXPECT_TRUE(err("pos_coupon_validate", coupon_args({line(1, 1, 30)})).starts_with(kUnreached));
    const std::string lookup = err("pos_customer_lookup", {{"phone", "05321234567"}});
    EXPECT_FALSE(lookup.starts_with("ok: ")) << lookup;
    EXPECT_NE(lookup, "no answer");
    // A time-out looks the same as being offline here: an empty list and no error.
    EXPECT_EQ(ok("pos_upcoming_reservations"), "[]");
}

}  // namespace
}  // namespace tavolin::app
