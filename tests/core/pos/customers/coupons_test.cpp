/*
 * Checks how a cart becomes coupon request lines and how each kind of HTTP answer becomes an
 * acceptance, a refusal or an error. The first test calls coupon_request_lines on its own, while
 * the others use a fixture that starts a FakeCloud and posts to it. The fixture's check helper
 * folds the outcome into one string: the ordered JSON of the coupon check if the request returns a
 * value, or "error: " and the full message if it fails. Answers have to be scripted before check
 * runs, and the recorded requests are read afterwards.
 */
#include "core/pos/customers/coupons.hpp"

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

constexpr const char* kValidate = "/api/v1/pos/coupon/validate";
constexpr const char* kNoDiscount = "Kupon bu sipariş için indirim sağlamadı.";

// Both values are needed to count as online. The offline test blanks one at a time and expects no
// request in either case.
config::Config paired(std::string api_base, std::string token = "cihaz-belirteci") {
    config::Config c = config::default_config();
    c.api_base = std::move(api_base);
    c.device_token = std::move(token);
    return c;
}

// The text goes through string_literal, which supplies the quotes, so callers pass the bare
// message. Whole strings are compared, so the key order ok, coupon, error matters here.
std::string refusal(const char* text) {
    return std::string(R"({"ok":false,"coupon":null,"error":)") + tavolin::json::string_literal(text) + "}";
}

// Lines keep the cart's order and are not merged: item 3 occurs twice, with quantities 2 and 1,
// and gives two u-3 lines. The map's u-9, which no cart line uses, adds nothing.
TEST(CouponLines, OnlyLinesWithAnItemUidInCartOrder) {
    std::vector<bills::NewOrderItemInput> cart(5);
    cart[0].menu_item_id = 3;
    cart[0].qty = 2;
    cart[1].name = "Hızlı satış";  // no menu item
    cart[2].menu_item_id = 4;      // no uid
    cart[3].menu_item_id = 5;      // an empty uid
    cart[4].menu_item_id = 3;
    cart[4].qty = 1;
    const std::map<std::int64_t, std::string> uids = {{3, "u-3"}, {5, ""}, {9, "u-9"}};
    EXPECT_EQ(coupon_request_lines(cart, uids), (std::vector<CouponLine>{{2, "u-3"}, {1, "u-3"}}));
    // subspan(1, 3) covers cart[1] to cart[3], the three lines without a usable uid, so a cart
    // with nothing to send gives an empty list.
    EXPECT_TRUE(coupon_request_lines(std::span(cart).subspan(1, 3), uids).empty());
}

class CouponCloud : public ::testing::Test {
protected:
    void SetUp() override {
        base = cloud.start();
        // A fatal failure in SetUp keeps the test body from running. With an empty base the
        // requests would take the offline path and fail for a misleading reason.
        ASSERT_FALSE(base.empty());
    }
    void TearDown() override { cloud.stop(); }

    // The code A and the reference ref-1 are fixed here, which is why they reappear in the
    // expected request bodies.
    std::string check(const config::Config& config, std::vector<CouponLine> lines = {{2, "u-1"}},
                      std::chrono::milliseconds timeout = 15s) {
        auto c = coupon_validate_request(config, "A", lines, "ref-1", timeout);
        return c ? tavolin::json::write_ordered(coupon_check_json(*c)) : "error: " + c.error().full();
    }

    FakeCloud cloud;
    std::string base;
};

TEST_F(CouponCloud, AcceptedRefusedAndFailed) {
    struct Case {
        const char* name;
        Answer answer;
        std::string result;
    };
    // Shared by the flat body and the one nested under data. In the nested case the inner ok true
    // must win over the outer ok false.
    const std::string accepted =
        R"({"ok":true,"coupon":{"campaign_id":7,"campaign_name":"Hafta sonu","discount_cents":500},"error":null})";
    // A 200 is accepted only if ok is the boolean true, the discount is a positive integer and the
    // campaign id is an integer: 1 and -3 pass, while 12.5 and 7.0 give the no-discount refusal
    // even when the body has its own error text. The statuses 400, 404, 409 and 422 are refusals
    // that show the cloud's error unless it is blank or absent. 429, 500 and 503 are errors that
    // ask for a retry, and a 500 stays one even with ok true in its body.
    const std::vector<Case> cases = {
        {"accepted",
         Answer::json(200,
                      {{"ok", true}, {"discount_cents", 500}, {"campaign_id", 7}, {"campaign_name", "Hafta sonu"}}),
         accepted},
        {"inside data",
         Answer::json(
             200,
             {{"data", {{"ok", true}, {"discount_cents", 500}, {"campaign_id", 7}, {"campaign_name", "Hafta sonu"}}},
              {"ok", false}}),
         accepted},
        {"no name", Answer::json(200, {{"ok", true}, {"discount_cents", 500}, {"campaign_id", 7}}),
         R"({"ok":true,"coupon":{"campaign_id":7,"campaign_name":"Kupon","discount_cents":500},"error":null})"},
        {"empty name stays",
         Answer::json(200, {{"ok", true}, {"discount_cents", 1}, {"campaign_id", -3}, {"campaign_name", ""}}),
         R"({"ok":true,"coupon":{"campaign_id":-3,"campaign_name":"","discount_cents":1},"error":null})"},
        {"name of another kind",
         Answer::json(200, {{"ok", true}, {"discount_cents", 500}, {"campaign_id", 7}, {"campaign_name", 5}}),
         R"({"ok":true,"coupon":{"campaign_id":7,"campaign_name":"Kupon","discount_cents":500},"error":null})"},
        {"discount 0", Answer::json(200, {{"ok", true}, {"discount_cents", 0}, {"campaign_id", 7}}),
         refusal(kNoDiscount)},
        {"discount 12.5", Answer::json(200, {{"ok", true}, {"discount_cents", 12.5}, {"campaign_id", 7}}),
         refusal(kNoDiscount)},
        {"no discount", Answer::json(200, {{"ok", true}, {"campaign_id", 7}}), refusal(kNoDiscount)},
        {"campaign id 7.0",
         Answer::json(200, {{"ok", true}, {"discount_cents", 500}, {"campaign_id", 7.0}, {"error", "yok"}}),
         refusal(kNoDiscount)},
        {"ok false with error", Answer::json(200, {{"ok", false}, {"error", "Kupon süresi dolmuş"}}),
         refusal("Kupon süresi dolmuş")},
        {"ok false blank error", Answer::json(200, {{"ok", false}, {"error", "  "}}), refusal("Kupon geçersiz.")},
        {"ok \"true\"", Answer::json(200, {{"ok", "true"}, {"discount_cents", 500}, {"campaign_id", 7}}),
         refusal("Kupon geçersiz.")},
        {"200 not JSON", Answer::text(200, "tamam"), refusal("Kupon geçersiz.")},
        {"400 no body", Answer::text(400, ""), refusal("Kupon uygulanamadı.")},
        {"404 error", Answer::json(404, {{"error", "Kod bulunamadı"}}), refusal("Kod bulunamadı")},
        {"422 error in data", Answer::json(422, {{"data", {{"error", "Sepet uygun değil"}}}}),
         refusal("Sepet uygun değil")},
        {"409 blank error", Answer::json(409, {{"error", ""}}), refusal("Kupon uygulanamadı.")},
        {"503", Answer::json(503, {{"error", "bakım"}}),
         "error: Kupon doğrulanamadı (çevrimiçi olmalısınız): Kupon doğrulama sunucusu geçici olarak yanıt vermiyor "
         "(503) — tekrar deneyin"},
        {"429", Answer::text(429, ""),
         "error: Kupon doğrulanamadı (çevrimiçi olmalısınız): Kupon doğrulama sunucusu geçici olarak yanıt vermiyor "
         "(429) — tekrar deneyin"},
        {"500 ok true", Answer::json(500, {{"ok", true}, {"discount_cents", 500}, {"campaign_id", 7}}),
         "error: Kupon doğrulanamadı (çevrimiçi olmalısınız): Kupon doğrulama sunucusu geçici olarak yanıt vermiyor "
         "(500) — tekrar deneyin"},
    };
    for (const auto& c : cases) {
        // Scripted anew right before each call, so the loop relies on the latest answer being the
        // one served.
        cloud.script("POST", kValidate, c.answer);
        EXPECT_EQ(check(paired(base)), c.result) << c.name;
    }
}

// Compares raw text instead of parsed JSON, so a change of key order or spacing fails as well.
TEST_F(CouponCloud, TheRequestBodyIsByteForByte) {
    cloud.script("POST", kValidate, Answer::json(200, {{"ok", false}}));
    // The trailing slash must not double the one that starts the path. Otherwise this request
    // would not be recorded under kValidate and the count below would miss it.
    check(paired(base + "/"), {{2, "0b5e7c2a-1111-4e00-9000-000000000001"}, {1, "u-2"}});
    // An empty cart is still sent, with lines as an empty array.
    check(paired(base), {});
    const auto sent = cloud.requests("POST", kValidate);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].body,
              R"({"code":"A","lines":[{"qty":2,"uid":"0b5e7c2a-1111-4e00-9000-000000000001"},{"qty":1,"uid":"u-2"}],)"
              R"("pos_ref":"ref-1"})");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer cihaz-belirteci");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[1].body, R"({"code":"A","lines":[],"pos_ref":"ref-1"})");
}

TEST_F(CouponCloud, OfflineIsARefusalAndNoAnswerAFailure) {
    // A token holding just a tab counts as blank, the same as an empty base address.
    for (const auto& config : {paired("", "t"), paired(base, "\t")}) {
        EXPECT_EQ(check(config), refusal("Çevrimdışı: kupon yalnızca çevrimiçiyken uygulanabilir."));
    }
    // Has to come before the scripted calls below, because those do reach the server.
    EXPECT_TRUE(cloud.requests().empty());

    // The answer waits 30 s against a limit of 300 ms, so the client's own timeout ends the call.
    // Only the start of the message is compared, which leaves the detail after it free to vary.
    cloud.script("POST", kValidate, Answer::json(200, {{"ok", true}}).with_delay(30s));
    EXPECT_TRUE(check(paired(base), {}, 300ms).starts_with("error: Kupon doğrulanamadı (çevrimiçi olmalısınız): "));
    cloud.script("POST", kValidate, Answer::dropped());
    EXPECT_TRUE(check(paired(base)).starts_with("error: Kupon doğrulanamadı (çevrimiçi olmalısınız): "));
}

}  // namespace
}  // namespace tavolin::customers
