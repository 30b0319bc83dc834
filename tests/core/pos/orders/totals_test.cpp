/*
 * Checks the money arithmetic of a bill, from rounding single amounts up to the sums stored on its
 * row. The plain TESTs call pure functions on values, including halves, negatives, NaN and
 * infinity. The BillTotals tests insert orders, lines and refunds, run a calculation against the
 * database, and compare what it returned or wrote. Amounts are doubles in the main currency unit,
 * while to_cents, the VAT lines and the refund rows use whole cents.
 */
#include "core/pos/orders/totals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/core/pos/orders/orders_fixture.hpp"

namespace tavolin::orders {
namespace {

// The two functions can differ by a cent on the same input: 1.005 gives 1.01 from round2 but 100
// from to_cents. Code that compares a rounded amount with a cent count has to allow for that.
TEST(MoneyRounding, RoundsAsTheDecimalTextReadsAndCentsHaveNoNudge) {
    struct Case {
        double in;
        double round2;
        std::int64_t cents;
    };
    // clang-format off
    const Case cases[] = {
        {1.005, 1.01, 100},     // stored as 100.49999999999999 hundredths
        {0.285, 0.29, 28},      // stored as 28.499999999999996 hundredths
        {-1.005, -1.01, -100},
        {0.1 + 0.2, 0.30, 30},
        {12.345, 12.35, 1235},
        {0.0, 0.0, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(round2(c.in), c.round2) << c.in;
        EXPECT_EQ(to_cents(c.in), c.cents) << c.in;
    }
    EXPECT_TRUE(std::isnan(round2(std::nan(""))));
    // NaN becomes 0 and amounts beyond the 64-bit range stop at its limits. A plain cast of such
    // values to an integer would be undefined behaviour in C++.
    EXPECT_EQ(to_cents(std::nan("")), 0);
    EXPECT_EQ(to_cents(1e300), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(to_cents(-1e300), std::numeric_limits<std::int64_t>::min());
}

TEST(LineTotal, NegativeModifierQuantityCountsAsZero) {
    const std::vector<SelectedModifier> modifiers = {
        {"Ekstra peynir", 2.00, std::nullopt, std::nullopt, 1},
        {"Sos", 1.50, std::nullopt, std::nullopt, -2},
    };
    // (12.50 + 1 x 2.00 + 0 x 1.50) x 3 = 43.50. If the -2 counted, the sauce would lower the
    // price of the line.
    EXPECT_DOUBLE_EQ(line_total(12.50, modifiers, 3), 43.50);
    EXPECT_DOUBLE_EQ(line_total(12.50, {}, 3), 37.50);
    // Modifier units multiply: two extra shots of 1.25 on each of 2 coffees.
    const std::vector<SelectedModifier> shots = {{"Shot", 1.25, 7, std::nullopt, 2}};
    // (30.00 + 2 x 1.25) x 2 = 65.00.
    EXPECT_DOUBLE_EQ(line_total(30.00, shots, 2), 65.00);
    EXPECT_DOUBLE_EQ(line_total(0.1, {}, 3), 0.30);
}

// A type that is missing or not recognised gives no discount instead of an error. The percentage
// result is rounded to cents: 12.5 % of 33.33 is 4.16625, so 4.17.
TEST(DiscountAmount, Table) {
    struct Case {
        std::optional<std::string> type;
        std::optional<double> value;
        double subtotal;
        double expected;
    };
    // clang-format off
    const Case cases[] = {
        {"tutar", 50, 30, 30},          // at most the subtotal
        {"tutar", 12.345, 100, 12.35},  // rounded
        {"tutar", 0, 30, 0},
        {"tutar", -5, 30, 0},
        {"yuzde", 150, 80, 80},         // above 100 counts as 100
        {"yuzde", 12.5, 33.33, 4.17},
        {"yuzde", 0, 80, 0},
        {"YUZDE", 10, 80, 0},           // compared byte for byte
        {"Tutar", 10, 80, 0},
        {"kampanya", 10, 80, 0},
        {std::nullopt, 10, 80, 0},
        {"tutar", std::nullopt, 80, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        const std::optional<std::string_view> type = c.type ? std::optional<std::string_view>(*c.type) : std::nullopt;
        EXPECT_DOUBLE_EQ(discount_amount(type, c.value, c.subtotal), c.expected)
            << c.type.value_or("<none>") << " " << c.value.value_or(-1) << " " << c.subtotal;
    }
    // A fixed amount against a subtotal that is not a number is the amount as entered.
    EXPECT_DOUBLE_EQ(discount_amount("tutar", 7.777, std::nan("")), 7.777);
}

// The expected values follow from adding half the increment in whole cents and dropping the
// remainder. For 12.37 by 0.25 that is 1237 + 12 = 1249, down to 1225; for 12.38 it is 1250, which
// stays. Dropping toward zero explains the negatives: -30 + 12 = -18 gives 0, and -40 + 12 = -28
// gives -25.
TEST(CashRound, Table) {
    struct Case {
        double amount;
        double increment;
        double expected;
    };
    // clang-format off
    const Case cases[] = {
        {12.37, 0.25, 12.25},
        {12.38, 0.25, 12.50},
        {12.375, 0.25, 12.50},   // 1238 cents after to_cents, past the half
        {12.75, 0.50, 13.00},    // a tie goes up
        {12.74, 0.50, 12.50},
        {12.02, 0.05, 12.00},    // half of 5 cents is 2 cents
        {12.03, 0.05, 12.05},
        {12.345, 0, 12.35},      // no increment: round2 only
        {12.345, -0.25, 12.35},
        {12.345, 0.004, 12.35},  // rounds to 0 cents: round2 only
        {-0.30, 0.25, 0.00},     // a negative amount moves toward zero
        {-0.40, 0.25, -0.25},
        {100, 1, 100},
        {99.49, 1, 99},
        {99.50, 1, 100},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(cash_round(c.amount, c.increment), c.expected) << c.amount << " by " << c.increment;
    }
    // An increment that is infinite or NaN counts as no increment, so only round2 applies. An
    // infinite amount is handed back as infinite instead of being cut to the cent range.
    EXPECT_DOUBLE_EQ(cash_round(12.345, std::numeric_limits<double>::infinity()), 12.35);
    EXPECT_DOUBLE_EQ(cash_round(12.345, std::nan("")), 12.35);
    EXPECT_TRUE(std::isinf(cash_round(std::numeric_limits<double>::infinity(), 0.25)));
    // Near the end of the 64-bit cent range the half increment cannot be added: round2 of the amount, no overflow.
    EXPECT_DOUBLE_EQ(cash_round(1e300, 0.25), round2(1e300));
}

class BillTotals : public testing::OrdersFixture {
protected:
    // Writes the charges straight to the bill's row, so it has to run before totals(), which
    // recalculates from that row.
    void set_charges(std::int64_t session, double service_charge, double remote_total) {
        sql("UPDATE sessions SET service_charge = ?1, remote_total = ?2 WHERE local_id = ?3", service_charge,
            remote_total, session);
    }
    // Reads both sums back from the bill's row, so the tests check what was stored and not merely
    // that the call succeeded.
    std::pair<double, double> totals(std::int64_t session) {
        auto s = recalc_session_totals(conn(), session);
        EXPECT_TRUE(s) << s.error().full();
        return {value<double>("SELECT subtotal FROM sessions WHERE local_id = ?1", session),
                value<double>("SELECT total FROM sessions WHERE local_id = ?1", session)};
    }
};

TEST_F(BillTotals, LiveOrdersLessTheirDiscountsMakeTheSubtotalAndChargesAreAddedOnTop) {
    const auto s = add_session(add_table(5));
    add_order(s, 100.004, 100.004);
    const auto discounted = add_order(s, 50, 40);
    sql("UPDATE orders SET discount_applied = 10 WHERE local_id = ?1", discounted);
    add_order(s, 999, 999, "void");
    // An order whose discount exceeds its subtotal adds 0, not a negative amount.
    const auto over = add_order(s, 20, 0);
    // 20 - 35 would be -15 and would eat into the other orders; it counts as 0.
    sql("UPDATE orders SET discount_applied = 35 WHERE local_id = ?1", over);
    set_charges(s, 12.5, 30.004);

    // 100.004 + (50 - 10) + 0 = 140.004, stored as 140.00; the void 999 is left out. The total is
    // 30.00 + 140.00 + 12.50 = 182.50.
    const auto [subtotal, total] = totals(s);
    EXPECT_DOUBLE_EQ(subtotal, 140.0);
    // round2(remote) + subtotal + service charge, and neither charge is part of the subtotal.
    EXPECT_DOUBLE_EQ(total, 182.5);
}

TEST_F(BillTotals, BillsWithNothingLiveKeepTheirChargesAsTotal) {
    struct Case {
        const char* what;
        bool void_order;
        bool bundle_over_sum;
    };
    // Both cases run in one database, so each gets its own table number.
    for (const Case c : {Case{"only order void", true, false}, Case{"bundle credit over the order sum", false, true}}) {
        SCOPED_TRACE(c.what);
        const auto s = add_session(add_table(c.void_order ? 1 : 2));
        const auto o = add_order(s, c.void_order ? 80 : 60, c.void_order ? 80 : 60, c.void_order ? "void" : "sent");
        if (c.bundle_over_sum) {
            // One box menu at 0 covering two drinks at 30.00: a credit of 60.00 against an order sum of 60.00,
            // and the order sum trimmed below the credit.
            sql("INSERT INTO menu_items (id, name) VALUES (100, 'Kutu menü'), (200, 'Kola')");
            sql("INSERT INTO menu_item_bundles (bundle_item_id, included_item_id, qty_limit, updated_at) "
                "VALUES (100, 200, 2, '2026-03-01T09:00:00+00:00')");
            add_line(o, 100, 1, 0, 0);
            add_line(o, 200, 2, 30, 60);
            // 50 less the credit of 60 would be -10, so this case reaches the floor of 0 from
            // below and not just by equality.
            sql("UPDATE orders SET subtotal = 50 WHERE local_id = ?1", o);
        }
        set_charges(s, 7.25, 3.10);
        const auto [subtotal, total] = totals(s);
        EXPECT_DOUBLE_EQ(subtotal, 0.0);
        // 0 + 7.25 + 3.10: the floor applies to the subtotal before the charges are added, so they
        // are not used up by the excess credit.
        EXPECT_DOUBLE_EQ(total, 10.35);
    }
}

TEST_F(BillTotals, TotalIsNeverNegativeAndAMissingBillIsAnError) {
    const auto s = add_session(add_table(3));
    add_order(s, 10, 10);
    // 10 + 0 - 50 = -40, which is stored as a total of 0 while the subtotal keeps its 10.
    set_charges(s, 0, -50);
    const auto [subtotal, total] = totals(s);
    EXPECT_DOUBLE_EQ(subtotal, 10.0);
    EXPECT_DOUBLE_EQ(total, 0.0);

    // An unknown bill is an error, so a caller can tell it from a bill that really adds up to 0.
    auto missing = recalc_session_totals(conn(), 999);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full(), "Query returned no rows");
}

TEST_F(BillTotals, ApplyOrderDiscountWritesOnlyADiscountThatTakesSomethingOff) {
    const auto s = add_session(add_table(4));
    const auto o = add_order(s, 80, 80);
    // A discount of 0 succeeds but leaves discount_type NULL, so the order does not look
    // discounted.
    ASSERT_TRUE(apply_order_discount(conn(), o, "yuzde", 0));
    EXPECT_EQ(value<std::int64_t>("SELECT discount_type IS NULL FROM orders WHERE local_id = ?1", o), 1);

    // 12.5 % of 80 is 10. discount_value keeps the percentage as entered, discount_applied holds
    // the money taken off, and the order total drops to 70.
    ASSERT_TRUE(apply_order_discount(conn(), o, "yuzde", 12.5));
    EXPECT_DOUBLE_EQ(value<double>("SELECT discount_applied FROM orders WHERE local_id = ?1", o), 10.0);
    EXPECT_DOUBLE_EQ(value<double>("SELECT discount_value FROM orders WHERE local_id = ?1", o), 12.5);
    EXPECT_DOUBLE_EQ(value<double>("SELECT total FROM orders WHERE local_id = ?1", o), 70.0);
    EXPECT_EQ(value<std::string>("SELECT discount_type FROM orders WHERE local_id = ?1", o), "yuzde");
    // The bill's sums are brought up to date by this call before the subtotal is read, since they
    // live on a different row from the discount.
    ASSERT_TRUE(recalc_session_totals(conn(), s));
    EXPECT_DOUBLE_EQ(value<double>("SELECT subtotal FROM sessions WHERE local_id = ?1", s), 70.0);
}

TEST_F(BillTotals, VatLinesGroupLiveLinesByRate) {
    const auto s = add_session(add_table(6));
    const auto a = add_order(s, 0, 0);
    const auto b = add_order(s, 0, 0);
    const auto l1 = add_line(a, std::nullopt, 1, 100, 100);  // no rate: counts at 20
    // The line total of 50.5 differs from 2 x 25 on purpose of the check below: the expected 5050
    // shows that the stored line total is used, not quantity times price.
    const auto l2 = add_line(b, std::nullopt, 2, 25, 50.5);
    sql("UPDATE order_items SET vat_rate = 10 WHERE local_id = ?1", l2);
    // 0.001 comes to 0 cents, and the expected output has no entry for rate 1, so a group worth
    // nothing is left out.
    const auto tiny = add_line(b, std::nullopt, 1, 0.001, 0.001);
    sql("UPDATE order_items SET vat_rate = 1 WHERE local_id = ?1", tiny);
    const auto voided = add_line(a, std::nullopt, 1, 70, 70);
    sql("UPDATE order_items SET status = 'void', vat_rate = 8 WHERE local_id = ?1", voided);
    (void)l1;

    const std::vector<std::int64_t> ids = {a, b};
    auto lines = vat_lines_for_orders(conn(), ids);
    ASSERT_TRUE(lines) << lines.error().full();
    nlohmann::ordered_json all(*lines);
    // Each rate becomes one entry with qty 1, even where the line had quantity 2. Rate 10 comes
    // before 20 although its line was added later, and the voided line's rate 8 is absent.
    EXPECT_EQ(all.dump(), R"([{"name":"SATIS %10","qty":1,"unit_price_gross_kurus":5050,"vat":10},)"
                          R"({"name":"SATIS %20","qty":1,"unit_price_gross_kurus":10000,"vat":20}])");

    // An empty list of orders is a success with no lines, not an error.
    auto none = vat_lines_for_orders(conn(), {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(BillTotals, SmallSumsOfABill) {
    const auto s = add_session(add_table(7));
    const auto o = add_order(s, 10, 10);
    add_order(s, 10, 10, "void");
    add_order(s, 10, 10);
    auto live = count_live_orders(conn(), s);
    ASSERT_TRUE(live);
    EXPECT_EQ(*live, 2);

    // With no refund rows the sum is 0, not a missing value.
    auto none = order_refunded_total(conn(), o);
    ASSERT_TRUE(none);
    EXPECT_DOUBLE_EQ(*none, 0.0);
    for (std::int64_t cents : {1050, 249}) {
        sql("INSERT INTO refunds (order_local_id, day, created_at, amount_cents, method, scope) "
            "VALUES (?1, '2026-03-01', '2026-03-01T11:00:00+00:00', ?2, 'nakit', 'full')",
            o, cents);
    }
    auto refunded = order_refunded_total(conn(), o);
    ASSERT_TRUE(refunded);
    // 1050 + 249 = 1299 cents. This is more than the order's 10.00, so the sum is not capped at
    // the order total.
    EXPECT_DOUBLE_EQ(*refunded, 12.99);
}

}  // namespace
}  // namespace tavolin::orders
