/*
 * Checks how much cash should lie in the drawer after a stretch of time. Rows go in through the
 * fixture's helpers, cash_parts_between sums them into five parts over a window that includes its
 * start and excludes its end, and expected_cash and cash_variance turn those parts into a figure
 * to hold against the counted cash. The parts are tested one by one, then together in a worked
 * example, then with the tables they read dropped in turn. Cases within a test share one store, so
 * each has to clear it first or put it back afterwards.
 */
#include "core/pos/reports/cash_reckoning.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "tests/core/pos/day/day_fixture.hpp"

namespace tavolin::reports {

// Beside the type, where the test library looks for it.
void PrintTo(const CashParts& p, std::ostream* os) {
    *os << "{sales " << p.cash_sales << ", refunds " << p.cash_refunds << ", account " << p.ar_cash << ", tips "
        << p.cash_tips << ", moves " << p.cash_moves << "}";
}

}  // namespace tavolin::reports

namespace tavolin::day {
namespace {

using testing::CounterOrder;

const std::string kStart = "2026-03-01T10:00:00+00:00";
const std::string kEnd = "2026-03-01T12:00:00+00:00";
const std::string kInside = "2026-03-01T10:30:00+00:00";
const std::string kBefore = "2026-03-01T09:00:00+00:00";

class CashReckoning : public testing::DayStore {
protected:
    // A failed query fails the test here but still gives back empty parts, so the caller's
    // comparison runs. The error is read only when the check fails.
    reports::CashParts parts(const std::string& start, const std::optional<std::string>& end) {
        auto p = reports::cash_parts_between(conn(), start, end);
        EXPECT_TRUE(p) << p.error().full();
        return p.value_or(reports::CashParts{});
    }
};

// Each case is summed over two touching windows, 10:00 to 12:00 and the hour before, so a row
// counted in the wrong one shows up. Parts that a case does not name are expected to be zero.
TEST_F(CashReckoning, EachPartCountsOnlyWhatReachesTheDrawerInsideTheWindow) {
    struct Case {
        const char* what;
        std::function<void(CashReckoning&)> rows;
        reports::CashParts in_window;
        reports::CashParts before_window = {};  // [09:00, 10:00)
    };
    const Case cases[] = {
        {"a pay-later cash order counts when paid, not when made",
         [](CashReckoning& t) {
             // Made at 09:00 and paid at 10:30: the 100 goes to the window of the payment, and the
             // earlier window stays empty.
             t.order({.total = 100, .created_at = kBefore, .paid_at = kInside, .payment_status = "paid"});
         },
         {.cash_sales = 100}},
        {"an unpaid pay-later order counts nowhere",
         [](CashReckoning& t) { t.order({.total = 100, .created_at = kBefore, .payment_status = "unpaid"}); },
         {}},
        {"only the cash part of a split, nothing of a card order",
         [](CashReckoning& t) {
             // Only the 40 named as cash counts. The split without a cash amount adds zero, not
             // its total of 150.
             t.order({.total = 150, .method = "parcali", .created_at = kInside, .cash_amount = 40});
             t.order({.total = 150, .method = "parcali", .created_at = kInside});
             t.order({.total = 80, .method = "kart", .created_at = kInside});
         },
         {.cash_sales = 40}},
        {"void, staff and complimentary orders add nothing",
         [](CashReckoning& t) {
             t.order({.total = 10, .created_at = kInside, .status = "void"});
             t.order({.total = 20, .created_at = kInside, .source = "personel"});
             t.order({.total = 30, .created_at = kInside, .source = "bedelsiz"});
         },
         {}},
        {"a table order's own row is not counter cash; its cash payment is",
         [](CashReckoning& t) {
             // An order without a queue number is a table's. Counting both its 60 and the cash
             // payment of 60 would give 120 for one sale.
             t.order({.total = 60, .created_at = kInside, .queue_no = std::nullopt});
             t.table_payment("nakit", 60, kInside);
             t.table_payment("kart", 45.5, kInside);
         },
         {.cash_sales = 60}},
        {"cash refunds in kuruş; card refunds stay out",
         [](CashReckoning& t) {
             // The refund helper takes kuruş, so 1050 becomes 10.50, while the other helpers take
             // lira.
             t.refund(1050, "nakit", kInside);
             t.refund(999, "kart", kInside);
         },
         {.cash_refunds = 10.50}},
        {"account cash of this device only, credits only",
         [](CashReckoning& t) {
             t.account_cash(25, kInside);
             // The third argument tells the devices apart, and 0 is not this one. The debit and
             // the card row drop out too, which leaves 25.
             t.account_cash(70, kInside, 0);
             t.account_cash(15, kInside, 1, "debit");
             t.account_cash(12, kInside, 1, "credit", "kart");
         },
         {.ar_cash = 25}},
        {"cash tips count, card tips do not",
         [](CashReckoning& t) {
             // The tip is the last argument and is kept apart from the payment, so cash sales are
             // 50 and not 57.50.
             t.table_payment("nakit", 50, kInside, 7.5);
             t.table_payment("kart", 50, kInside, 4);
         },
         {.cash_sales = 50, .cash_tips = 7.5}},
        {"movements are signed by kind",
         [](CashReckoning& t) {
             // tip_payout leaves the drawer just as paid_out does: -20 + 5 - 1.25 = -16.25.
             t.movement("paid_out", 20, kInside);
             t.movement("paid_in", 5, kInside);
             t.movement("tip_payout", 1.25, kInside);
         },
         {.cash_moves = -16.25}},
        {"a row stamped at the window's end belongs to the next one, one at its start to this one",
         [](CashReckoning& t) {
             // One row for each source sits exactly at 12:00 and must be left out, or money on the
             // boundary would count in two neighbouring windows. The two rows at 10:00 give the 2
             // and the 3.
             t.order({.total = 11, .created_at = kEnd});
             t.table_payment("nakit", 12, kEnd, 1);
             t.refund(300, "nakit", kEnd);
             t.account_cash(14, kEnd);
             t.movement("paid_in", 15, kEnd);
             t.order({.total = 2, .created_at = kStart});
             t.movement("paid_in", 3, kStart);
         },
         {.cash_sales = 2, .cash_moves = 3}},
        {"rows before the window fall in the earlier one",
         [](CashReckoning& t) {
             // 9.99 from an order and 0.01 from a table payment add up to 10, and a refund of 1
             // kuruş is 0.01.
             t.order({.total = 9.99, .created_at = kBefore});
             t.table_payment("nakit", 0.01, kBefore, 0.5);
             t.refund(1, "nakit", kBefore);
         },
         {},
         {.cash_sales = 10, .cash_refunds = 0.01, .cash_tips = 0.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the rows of the case before would be added in.
        clear_money_rows();
        c.rows(*this);
        EXPECT_EQ(parts(kStart, kEnd), c.in_window);
        EXPECT_EQ(parts(kBefore, kStart), c.before_window);
    }
}

// Without an end there is no upper limit, so a payment in 2027 and a movement in 2030 both count.
// The order was made before the start; its payment time brings it in.
TEST_F(CashReckoning, AnOpenEndReachesEverythingFromTheStartOn) {
    order({.total = 100, .created_at = kBefore, .paid_at = "2027-01-01T00:00:00+00:00", .payment_status = "paid"});
    movement("paid_out", 20, "2030-01-01T00:00:00+00:00");
    EXPECT_EQ(parts(kStart, std::nullopt), (reports::CashParts{.cash_sales = 100, .cash_moves = -20}));
}

// Float 500 + sales 1234.56 - refunds 20 + tips 10 - 50 moved out = 1674.56. A count of 1670 is
// then 4.56 short, and a shortage is negative.
TEST_F(CashReckoning, WorkedExampleAndItsVariance) {
    order({.total = 1000, .created_at = kInside});
    table_payment("nakit", 234.56, kInside, 10);
    movement("paid_out", 50, kInside);
    refund(2000, "nakit", kInside);
    const reports::CashParts p = parts(kStart, std::nullopt);
    EXPECT_EQ(p, (reports::CashParts{
                     .cash_sales = 1234.56, .cash_refunds = 20, .ar_cash = 0, .cash_tips = 10, .cash_moves = -50}));
    EXPECT_DOUBLE_EQ(reports::expected_cash(500, p), 1674.56);
    EXPECT_DOUBLE_EQ(reports::cash_variance(1670, reports::expected_cash(500, p)), -4.56);
    EXPECT_DOUBLE_EQ(reports::expected_cash(0, p), 1174.56);
}

// The variance is rounded to the kuruş before it is judged: 100.004 against 100 gives 0, not
// 0.004, and 0.3 against 0.1 + 0.2 gives 0 although the two doubles differ. One whole kuruş either
// way is present.
TEST(CashVariance, PresentBeyondATenthOfAKurus) {
    struct Case {
        double counted, expected;
        double variance;
        bool present;
    };
    const Case cases[] = {
        {100, 100, 0, false},      {100.004, 100, 0, false},   {99.99, 100, -0.01, true},
        {100.01, 100, 0.01, true}, {0.3, 0.1 + 0.2, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.counted));
        const double v = reports::cash_variance(c.counted, c.expected);
        EXPECT_DOUBLE_EQ(v, c.variance);
        EXPECT_EQ(reports::variance_present(v), c.present);
    }
}

TEST_F(CashReckoning, EveryFailedQueryIsTheError) {
    struct Case {
        const char* table;
        std::function<Result<double>(Connection&)> sum;
    };
    // Cash sales read two tables and so have two cases. session_payments stands here twice because
    // the tips come from it as well.
    const Case cases[] = {
        {"orders", [](Connection& c) { return reports::cash_sales_between(c, kStart, std::nullopt); }},
        {"session_payments", [](Connection& c) { return reports::cash_sales_between(c, kStart, std::nullopt); }},
        {"refunds", [](Connection& c) { return reports::cash_refunds_between(c, kStart, std::nullopt); }},
        {"ar_transactions", [](Connection& c) { return reports::ar_cash_collected_between(c, kStart, std::nullopt); }},
        {"session_payments", [](Connection& c) { return reports::cash_tips_between(c, kStart, std::nullopt); }},
        {"cash_movements", [](Connection& c) { return reports::cash_movements_net_between(c, kStart, std::nullopt); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        // Dropping the table inside a savepoint gives the next case a full schema again. ROLLBACK
        // TO brings the table back but leaves the savepoint open, and RELEASE ends it.
        sql("SAVEPOINT gone");
        sql(std::string("DROP TABLE ") + c.table);
        auto v = c.sum(conn());
        ASSERT_FALSE(v);
        // The message has to name the dropped table, which ties the failure to this case.
        EXPECT_NE(v.error().full().find(c.table), std::string::npos) << v.error().full();
        // One failed sum fails the whole set, so the parts that could still be read are not
        // returned as if they were complete.
        EXPECT_FALSE(reports::cash_parts_between(conn(), kStart, std::nullopt));
        sql("ROLLBACK TO gone");
        sql("RELEASE gone");
    }
}

}  // namespace
}  // namespace tavolin::day
