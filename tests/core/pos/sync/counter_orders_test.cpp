/*
 * Covers counter orders from the JSON reader up to the pull and ack calls. The reader tests pass
 * JSON straight in and show which shapes are accepted, which are refused and what absent members
 * become. The exchange tests then send the same order through a fake cloud and check routes,
 * headers, bodies and how each status is taken. An order is pulled first and acknowledged by its
 * id in a separate call.
 */
#include "core/pos/sync/counter_orders.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/fake_cloud.hpp"

namespace tavolin::sync {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Answer;
using test::FakeCloud;

// Holds only the members an order can't do without, so a test can break one at a time. Amounts are
// text, while ids and quantities are numbers.
json order_json() {
    return json{{"id", 11},
                {"order_no", 5},
                {"total", "20.00"},
                {"items", json::array({{{"name_snapshot", "Ayran"}, {"qty", 2}, {"line_total", "20.00"}}})}};
}

TEST(CounterOrderReaderTest, ObjectAndArrayFormsReadAlikeWithTheirDefaults) {
    auto object = read_counter_order(order_json());
    ASSERT_TRUE(object) << object.error().full();
    // Absent members fall back in two ways: discount_total and unit_price become empty text, while
    // the remaining optional members stay without a value.
    EXPECT_EQ(*object, (CounterOrder{11,
                                     5,
                                     "20.00",
                                     "",
                                     std::nullopt,
                                     std::nullopt,
                                     {CounterOrderItem{std::nullopt, "Ayran", 2, "", "20.00", std::nullopt}}}));

    // By position, nulls for the optional members and an unknown key ignored.
    const json array = json::array({11, 5, "20.00", nullptr, "Acele", "2026-03-01T10:00:00Z",
                                    json::array({json::array({7, "Ayran", 2, "10.00", "20.00", nullptr})})});
    auto positional = read_counter_order(array);
    ASSERT_TRUE(positional) << positional.error().full();
    EXPECT_EQ(positional->note, "Acele");
    EXPECT_EQ(positional->created_at, "2026-03-01T10:00:00Z");
    // The fourth position was null, and for discount_total that reads as empty text, the same as
    // when the key is missing in the object form.
    EXPECT_EQ(positional->discount_total, "");
    ASSERT_EQ(positional->items.size(), 1u);
    EXPECT_EQ(positional->items[0], (CounterOrderItem{7, "Ayran", 2, "10.00", "20.00", std::nullopt}));

    json extra = order_json();
    extra["waiter"] = "Ali";
    EXPECT_TRUE(read_counter_order(extra));
}

// One bad member, even inside a line, rejects the whole order; no partial order is returned.
TEST(CounterOrderReaderTest, WrongTypesAndMissingMembersRejectTheWholeOrder) {
    struct Case {
        const char* what;
        json::json_pointer at;
        json value;  // null here removes the member
    };
    // Numbers are not converted: 11.0 is a floating-point value in JSON and is refused as an id
    // although it is whole. 9223372036854775808 is one more than a signed 64-bit integer can hold.
    const std::vector<Case> cases = {
        {"total as a number", json::json_pointer("/total"), 30},
        {"discount as a number", json::json_pointer("/discount_total"), 5.5},
        {"line total as a number", json::json_pointer("/items/0/line_total"), 20},
        {"unit price as a number", json::json_pointer("/items/0/unit_price"), 10},
        {"id as text", json::json_pointer("/id"), "11"},
        {"id with a fraction", json::json_pointer("/id"), 11.5},
        {"id written as 11.0", json::json_pointer("/id"), 11.0},
        {"id beyond 64 bits", json::json_pointer("/id"), 9223372036854775808ULL},
        {"qty as text", json::json_pointer("/items/0/qty"), "2"},
        {"items not a list", json::json_pointer("/items"), json::object()},
        {"a line that is not a record", json::json_pointer("/items/0"), 3},
        {"no id", json::json_pointer("/id"), nullptr},
        {"no order number", json::json_pointer("/order_no"), nullptr},
        {"no total", json::json_pointer("/total"), nullptr},
        {"no items", json::json_pointer("/items"), nullptr},
        {"a line without a name", json::json_pointer("/items/0/name_snapshot"), nullptr},
        {"a line without a line total", json::json_pointer("/items/0/line_total"), nullptr},
    };
    for (const auto& c : cases) {
        json order = order_json();
        if (c.value.is_null()) {
            // Erasing needs the container and the key apart: for /items/0/line_total the parent is
            // /items/0 and the key is line_total.
            order[c.at.parent_pointer()].erase(c.at.back());
        } else {
            order[c.at] = c.value;
        }
        EXPECT_FALSE(read_counter_order(order)) << c.what;
    }
    // The array form has seven positions; this one carries an eighth value and is refused, whereas
    // an unknown key in the object form is ignored.
    EXPECT_FALSE(read_counter_order(json::array({11, 5, "20.00", "", nullptr, nullptr, json::array(), 1})))
        << "more values than members";
    EXPECT_FALSE(read_counter_order(json("11")));
}

// The whole text has to be a finite decimal number. A sign, an exponent or a leading point is
// accepted, so "1e2" gives 100 and ".5" gives 0.5. A blank on either side, a decimal comma, a
// double sign, hex, inf and nan all give 0, with no way to tell them from a real zero.
TEST(CounterOrderReaderTest, AmountsReadAsDecimalsAndAnythingElseIsZero) {
    const std::vector<std::pair<std::string, double>> cases = {
        {"5.50", 5.5}, {"-2", -2}, {"+3.25", 3.25}, {"1e2", 100}, {".5", 0.5}, {"0", 0},   {"", 0},     {"x", 0},
        {" 5", 0},     {"5 ", 0},  {"5,50", 0},     {"+-1", 0},   {"inf", 0},  {"nan", 0}, {"0x10", 0},
    };
    // Exact comparison works because the fractions used, such as 5.5 and 3.25, have exact binary
    // forms.
    for (const auto& [text, want] : cases) EXPECT_EQ(counter_amount(text), want) << '"' << text << '"';
}

TEST(CounterOrderReaderTest, AnswerBodiesWithoutAListGiveNoOrders) {
    std::vector<std::string> skipped;
    // Collects the errors handed to the callback, to show that a body without a list is not
    // reported as a skipped order.
    const auto keep = [&](const Error& e) { skipped.push_back(e.full()); };
    for (const char* body : {R"({})", R"({"orders":null})", R"({"orders":{"id":1}})", R"([])", R"("x")"}) {
        auto read = read_counter_orders_answer(body, keep);
        ASSERT_TRUE(read) << body;
        EXPECT_TRUE(read->empty()) << body;
    }
    EXPECT_TRUE(skipped.empty());
    // Text that is not JSON is a failure, unlike valid JSON that merely has no list of orders.
    EXPECT_FALSE(read_counter_orders_answer("<html>", keep));
}

class CounterOrderExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        config.api_base = cloud.start();
        ASSERT_FALSE(config.api_base.empty());
        // Extra slashes on the address and blanks around the token below make the exchange tests
        // cover the trimming of both.
        config.api_base += "//";
        config.device_token = " tok-1 ";
    }
    FakeCloud cloud;
    config::Config config;
};

TEST_F(CounterOrderExchangeTest, PullAndAckSpeakTheRoutesWithTheBearerToken) {
    cloud.script("GET", "/api/v1/pos/counter-orders/pull",
                 Answer::json(200, {{"orders", json::array({order_json()})}}));
    cloud.script("POST", "/api/v1/pos/counter-orders/ack", Answer::json(200, {{"ok", true}}));
    auto pulled = pull_counter_orders(config, {});
    ASSERT_TRUE(pulled) << pulled.error().full();
    ASSERT_EQ(pulled->size(), 1u);
    // The ids are deliberately not sorted, so the body check below shows that they are sent in the
    // order given.
    ASSERT_TRUE(ack_counter_orders(config, {13, 11}));

    const auto pull = cloud.last("GET", "/api/v1/pos/counter-orders/pull");
    ASSERT_TRUE(pull);
    EXPECT_EQ(pull->query, "limit=25");
    EXPECT_EQ(pull->header("Authorization"), "Bearer tok-1");
    const auto ack = cloud.last("POST", "/api/v1/pos/counter-orders/ack");
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->body, R"({"ids":[13,11]})");
    EXPECT_EQ(ack->header("Authorization"), "Bearer tok-1");
    // Looks for the media type inside the header, so a charset after it would still pass.
    EXPECT_NE(ack->header("Content-Type").value_or("").find("application/json"), std::string::npos);
}

TEST_F(CounterOrderExchangeTest, StatusesDecideBetweenNothingDoneAndFailure) {
    // The two answers are used up in order, one per pull: the 404 gives an empty list and the 503
    // an error that names the status.
    cloud.script("GET", "/api/v1/pos/counter-orders/pull", {Answer::json(404, {}), Answer::json(503, {})});
    auto none = pull_counter_orders(config, {});
    ASSERT_TRUE(none) << none.error().full();
    EXPECT_TRUE(none->empty());
    auto failed = pull_counter_orders(config, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().full(), "tezgah siparisleri cekilemedi: HTTP 503");

    // For an ack both 404 and 204 count as done. The 409 fails, and the message carries the status
    // for the caller.
    cloud.script("POST", "/api/v1/pos/counter-orders/ack",
                 {Answer::json(404, {}), Answer::json(204, {}), Answer::json(409, {})});
    EXPECT_TRUE(ack_counter_orders(config, {1}));
    EXPECT_TRUE(ack_counter_orders(config, {1}));
    auto refused = ack_counter_orders(config, {1});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(), "tezgah siparisi ack edilemedi: HTTP 409");
}

TEST_F(CounterOrderExchangeTest, AnUnpairedDeviceAsksNothing) {
    // Each pair spoils one half of the pairing and keeps the other, so a check of the token alone
    // or the address alone would not pass. The result is an empty list, not an error.
    for (const auto& [base, token] : {std::pair<std::string, std::string>{config.api_base, " "},
                                      std::pair<std::string, std::string>{" \t ", "tok-1"}}) {
        config::Config unpaired = config;
        unpaired.api_base = base;
        unpaired.device_token = token;
        auto none = pull_counter_orders(unpaired, {});
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty());
    }
    EXPECT_TRUE(cloud.requests().empty());
}

}  // namespace
}  // namespace tavolin::sync
