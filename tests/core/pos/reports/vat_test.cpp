/*
 * Checks the VAT split from the bottom up: first the functions that spread a discount, a service
 * charge or a credit over amounts held in memory, then vat_breakdown over order, session and
 * refund rows. The boolean passed along chooses the weights of a discount: false weighs the lines
 * by gross, true by net. The same 110 and 120 example with 23 off runs through both levels, so a
 * difference between the arithmetic and the query shows up. Buckets read as rate, base, VAT and
 * gross.
 */
#include "core/pos/reports/vat.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/core/pos/orders/orders_fixture.hpp"

namespace tavolin::reports {
namespace {

using ::testing::DoubleEq;
using ::testing::ElementsAre;

TEST(SpreadDiscountCapped, Cases) {
    struct Case {
        const char* name;
        std::vector<double> amounts;
        std::vector<double> weights;
        double take;
        std::vector<double> want;
    };
    // In the first case 30 is split 15 and 15, but the first line has just 10 to give, so the 5 it
    // lacks moves to the second: 90 - 20 = 70. In the thirds case 20.00 is left, and 2000 kuruş
    // become 667, 667 and 666. With 0.01 off two equal lines the later one gives it up.
    const std::vector<Case> cases = {
        {"capped line passes the rest on", {10, 90}, {50, 50}, 30, {0, 70}},
        {"proportional", {100, 50}, {100, 50}, 30, {80, 40}},
        {"more than everything", {10, 20}, {1, 1}, 100, {0, 0}},
        {"negative takes nothing", {10, 20}, {1, 1}, -5, {10, 20}},
        {"no weight left", {10, 20}, {0, 0}, 5, {10, 20}},
        {"whole kuruş adding up, the odd one to the earlier lines", {10, 10, 10}, {1, 1, 1}, 10, {6.67, 6.67, 6.66}},
        {"a kuruş taken off two rates", {10, 10}, {10, 10}, 0.01, {10, 9.99}},
        {"a line with no weight keeps its amount", {10, 90}, {0, 1}, 30, {10, 60}},
        {"empty", {}, {}, 10, {}},
    };
    for (const auto& c : cases) {
        // The vectors are compared exactly, so each result must be the very double that the
        // two-decimal literal gives, without drift from the subtraction.
        EXPECT_EQ(spread_discount_capped(c.amounts, c.weights, c.take), c.want) << c.name;
    }
}

// The net amount is derived from the gross, so a row cannot contradict its own rate: 110 at 10 %
// gives 110 / 1.1 = 100.
OrderRateRow rate_row(std::int64_t order, double rate, double gross, double campaign_cents, double order_gross,
                      double order_net, double order_campaign, double discount) {
    return {order,          0,           rate,      gross,          gross / (1 + rate / 100),
            campaign_cents, order_gross, order_net, order_campaign, discount};
}

TEST(DiscountedRateAmounts, GrossNetCampaignAndCap) {
    // 110 at 10 % and 120 at 20 % are both 100 net; a discount of 23.
    const std::vector<OrderRateRow> order = {rate_row(1, 10, 110, 0, 230, 200, 0, 23),
                                             rate_row(1, 20, 120, 0, 230, 200, 0, 23)};
    // By gross, 23 splits 110:120 into 11 and 12, which leaves 99 and 108.
    EXPECT_THAT(discounted_rate_amounts(order, false), ElementsAre(DoubleEq(99), DoubleEq(108)));
    // By net the weights are 100:100, so each rate gives 11.5.
    EXPECT_THAT(discounted_rate_amounts(order, true), ElementsAre(DoubleEq(98.5), DoubleEq(108.5)));

    // Campaign cents sit on their own rate; discount_applied is not spread again.
    const std::vector<OrderRateRow> campaign = {rate_row(2, 10, 55, 500, 85, 0, 500, 40),
                                                rate_row(2, 20, 30, 0, 85, 0, 500, 40)};
    // The 500 cents come off the 10 % row alone: 55 - 5 = 50, while the 20 % row keeps its 30
    // although it carries the same order-wide campaign total.
    EXPECT_THAT(discounted_rate_amounts(campaign, false), ElementsAre(DoubleEq(50), DoubleEq(30)));

    // A discount above the order's gross takes the gross and no more; orders are spread separately.
    const std::vector<OrderRateRow> two = {rate_row(3, 10, 20, 0, 30, 0, 0, 500), rate_row(3, 20, 10, 0, 30, 0, 0, 500),
                                           rate_row(4, 10, 40, 0, 40, 0, 0, 0)};
    // Order 3 has 30 to give against a discount of 500, so both its rows end at 0. The rest does
    // not reach the 40 of order 4.
    EXPECT_THAT(discounted_rate_amounts(two, false), ElementsAre(DoubleEq(0), DoubleEq(0), DoubleEq(40)));
}

TEST(AllocateServiceCharge, SharesAddUpToTheCharge) {
    std::vector<double> lines = {50, 30, 20};
    allocate_service_charge(lines, 10);
    EXPECT_THAT(lines, ElementsAre(DoubleEq(55), DoubleEq(33), DoubleEq(22)));

    // 10 over three equal lines is 3.33, 3.33 and 3.34: the last line takes the remainder, so the
    // shares add up to the charge.
    std::vector<double> equal = {1, 1, 1};
    allocate_service_charge(equal, 10);
    EXPECT_THAT(equal, ElementsAre(DoubleEq(4.33), DoubleEq(4.33), DoubleEq(4.34)));

    // Lines that sum to 0 offer no weights; the charge is then left off them instead of being
    // divided by 0.
    std::vector<double> none = {0, 0};
    allocate_service_charge(none, 10);
    EXPECT_THAT(none, ElementsAre(DoubleEq(0), DoubleEq(0)));
}

TEST(SpreadBundleCredit, BoundedByTheAmountsAndWeightedByNetUnderNet) {
    std::vector<double> amounts = {110, 120};
    const std::vector<double> rates = {10, 20};
    // Net amounts are 100 and 100, so the credit of 23 takes 11.5 from each, as in the discount by
    // net above.
    spread_bundle_credit(amounts, rates, 23, true);
    EXPECT_THAT(amounts, ElementsAre(DoubleEq(98.5), DoubleEq(108.5)));

    std::vector<double> small = {5, 5};
    // The credit of 50 exceeds the 10 there is; the amounts stop at 0.
    spread_bundle_credit(small, rates, 50, false);
    EXPECT_THAT(small, ElementsAre(DoubleEq(0), DoubleEq(0)));
}

TEST(DefaultVatDiscountMethod, IsGross) { EXPECT_EQ(default_vat_discount_method(), "gross"); }

class VatBreakdownTest : public orders::testing::OrdersFixture {
protected:
    // The defaults make an order that counts: sent, sold at the counter, on 1 March, with no
    // payment status. The tests leave orders out by changing one of these at a time. Session 0
    // stands for a sale without a bill.
    std::int64_t order(std::int64_t session, double discount, std::string_view day = "2026-03-01",
                       std::string_view source = "counter", std::optional<std::string> payment_status = std::nullopt,
                       std::string_view status = "sent") {
        sql("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, source, "
            "discount_applied, day, payment_status, created_at) "
            "VALUES (?1, 0, 1, 'A-1', ?2, ?3, ?4, ?5, ?6, '2026-03-01T10:05:00+00:00')",
            session, status, source, discount, day, payment_status);
        return conn().last_insert_rowid();
    }
    // Quantity is 1, so one parameter serves as unit price and line total. A missing rate is
    // stored as NULL, which makes the report fall back to a default rate.
    void line(std::int64_t order_id, double total, std::optional<double> rate, std::int64_t campaign_cents = 0,
              std::string_view status = "sent") {
        sql("INSERT INTO order_items (order_local_id, name_snapshot, qty, unit_price, line_total, vat_rate, "
            "campaign_discount_cents, status) VALUES (?1, 'x', 1, ?2, ?2, ?3, ?4, ?5)",
            order_id, total, rate, campaign_cents, status);
    }
    std::vector<VatBucket> breakdown(bool is_net, std::string_view first = "2026-03-01",
                                     std::string_view last = "2026-03-01") {
        auto b = vat_breakdown(conn(), first, last, is_net);
        EXPECT_TRUE(b) << b.error().full();
        return b ? *b : std::vector<VatBucket>{};
    }
};

TEST_F(VatBreakdownTest, OrderDiscountByMethod) {
    const auto o = order(0, 23);
    line(o, 110, 10);
    line(o, 120, 20);
    // 99 at 10 % is 90 + 9 and 108 at 20 % is 90 + 18.
    EXPECT_EQ(breakdown(false), (std::vector<VatBucket>{{10, 90, 9, 99}, {20, 90, 18, 108}}));
    // 98.5 / 1.1 is 89.545..., rounded to 89.55, and the VAT is the difference, 8.95. Taking it as
    // the rest keeps base and VAT adding up to the gross.
    EXPECT_EQ(breakdown(true), (std::vector<VatBucket>{{10, 89.55, 8.95, 98.5}, {20, 90.42, 18.08, 108.5}}));
}

TEST_F(VatBreakdownTest, ScopeServiceChargeRefundsAndFallbackRate) {
    put("quick_sale_vat_rate", "8");
    const auto table = add_table(1);
    const auto bill = add_session(table);
    // The charge of 10 is spread over the bill's 100: the 70 at 10 % grows to 77 and the 30 at 20
    // % to 33, which gives the bases 70 and 27.5 expected below.
    sql("UPDATE sessions SET service_charge = 10 WHERE local_id = ?1", bill);
    const auto t = order(bill, 0);
    line(t, 50, 10);
    line(t, 30, 20);
    line(t, 20, 10);
    line(t, 99, 10, 0, "void");  // void line
    sql("INSERT INTO session_payments (session_local_id, method, amount, created_at, settled_day) "
        "VALUES (?1, 'nakit', 110, '2026-03-01T12:00:00+00:00', '2026-03-01')",
        bill);
    line(order(0, 0, "2026-03-01", "personel"), 40, 10);           // staff consumption
    line(order(0, 0, "2026-03-01", "counter", "unpaid"), 40, 10);  // not paid yet
    line(order(0, 0, "2026-03-01", "counter", std::nullopt, "void"), 40, 10);
    line(order(0, 0, "2026-03-02"), 40, 10);  // another day
    line(order(0, 0), 10.8, std::nullopt);    // no stored rate: the quick-sale rate
    // Nothing was sold at 18 %, so the refund of 5 leaves a bucket of zeros, neither negative nor
    // missing. The second row's text cannot be parsed and takes nothing off.
    sql("INSERT INTO refunds (order_local_id, day, created_at, amount_cents, method, scope, vat_breakdown_json) "
        "VALUES (1, '2026-03-01', '2026-03-01T12:00:00+00:00', 500, 'nakit', 'full', '[{\"rate\": 18, \"gross\": "
        "5}]'), "
        "(1, '2026-03-01', '2026-03-01T12:00:00+00:00', 500, 'nakit', 'full', 'not json')");
    EXPECT_EQ(breakdown(false),
              (std::vector<VatBucket>{{8, 10, 0.8, 10.8}, {10, 70, 7, 77}, {18, 0, 0, 0}, {20, 27.5, 5.5, 33}}));
}

TEST_F(VatBreakdownTest, RefundRowsReadThroughTheArrayReader) {
    line(order(0, 0), 100, 10);
    // The rows all carry 500 cents, yet just the stored JSON moves the result: 5 and 2.5 come off
    // 100, and 92.5 at 10 % is 84.09 + 8.41. The last text repeats a key and mixes in a string,
    // and its valid element still counts.
    for (const char* stored : {"[]", R"([{"gross": 5}])", "not json", R"({"rate": 10, "gross": 50})",
                               R"([{"rate": 10, "gross": 2.5, "rate": 10}, "x"])"}) {
        sql("INSERT INTO refunds (order_local_id, day, created_at, amount_cents, method, scope, vat_breakdown_json) "
            "VALUES (1, '2026-03-01', '2026-03-01T12:00:00+00:00', 500, 'nakit', 'full', ?1)",
            std::string(stored));
    }
    // 5 at the default rate 10, 2.5 at rate 10; the text that is not JSON and the object are skipped whole, and the
    // element that is not an object takes nothing off.
    EXPECT_EQ(breakdown(false), (std::vector<VatBucket>{{10, 84.09, 8.41, 92.5}}));
}

TEST_F(VatBreakdownTest, BadDayIsAnError) {
    auto b = vat_breakdown(conn(), "2026-13-01", "2026-03-01", false);
    ASSERT_FALSE(b);
    EXPECT_THAT(b.error().full(), ::testing::HasSubstr("2026-13-01"));
}

}  // namespace
}  // namespace tavolin::reports
