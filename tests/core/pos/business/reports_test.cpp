/*
 * Runs the hourly sales report and the settlement report against a store filled by hand, and
 * compares their rows per business with worked results. Sales are written with the fixture's
 * helpers, the report is called on the same connection, and its rows are flattened into short
 * strings so that a whole result, order of rows included, compares in one step. The two reports
 * pick their sales differently: the hourly one goes by when an order was taken, the settlement by
 * the money paid and refunded. Table-driven cases share one store, so it has to be emptied before
 * each case writes its own sales.
 */
#include "core/pos/business/reports.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/pos/store/business_day.hpp"
#include "tests/core/pos/business/split_fixture.hpp"

namespace tavolin::business {
namespace {

using namespace testing::sales_times;

// Business 1 with code A is expected in the results though nothing here writes it, so the store
// must already hold it. Businesses 2 and 3 are added, and id 7 is left out on purpose for the
// cases about an unlisted business.
class BusinessReportsTest : public testing::SalesFixture {
protected:
    void SetUp() override {
        SalesFixture::SetUp();
        // The expected hours are local ones: with Istanbul at UTC+3, kToday at 10:00 UTC must come
        // out as hour 13.
        ASSERT_TRUE(store::set_business_tz("Europe/Istanbul"));
        business(2, "Pastane", "P");
        business(3, "Kahveci", "K");
    }
    // The clock test switches to Berlin, and the setter takes no connection, so the zone is put
    // back for whatever runs next in the process.
    void TearDown() override { store::set_business_tz("Europe/Istanbul"); }

    // Every case starts from no sales at all.
    void clear() {
        // The businesses table is left alone, so the names from SetUp last through all cases,
        // while order, bill and refund ids can start from 1 again.
        sql("DELETE FROM order_items; DELETE FROM orders; DELETE FROM sessions; DELETE FROM session_payments; "
            "DELETE FROM refunds");
    }
    // counter() writes no payment amounts, so this has to run after it: an UPDATE that matches no
    // order succeeds silently. Amounts are in lira, not kuruş.
    void pay(std::int64_t order, double cash, double card, double meal_card = 0) {
        sql(
            fmt::format("UPDATE orders SET cash_amount = {}, card_amount = {}, meal_card_amount = {} "
                        "WHERE local_id = {}",
                        cash, card, meal_card, order));
    }
    // Writes the payment only. The bill needs no row of its own, which one case below uses to pay
    // a bill that does not exist.
    void bill_payment(std::int64_t bill, std::string_view method, double amount, std::string_view at = kToday) {
        auto s = conn().execute(
            "INSERT INTO session_payments (session_local_id, method, amount, created_at, settled_day) "
            "VALUES (?1, ?2, ?3, ?4, '2026-03-01')",
            bill, method, amount, at);
        ASSERT_TRUE(s) << s.error().full();
    }
    // refund() stores every refund as 'nakit', so the method is overwritten afterwards. The amount
    // is in kuruş, unlike that of pay(). The order need not exist: one case refunds order 42,
    // which is not written, and expects the amount on business 1.
    void refund_by(std::int64_t id, std::int64_t order, std::string_view method, std::int64_t cents) {
        refund(id, order, kToday, cents);
        sql(fmt::format("UPDATE refunds SET method = '{}' WHERE local_id = {}", method, id));
    }

    // "hour/business/code/cents/orders" per row.
    std::vector<std::string> hourly(std::string_view from = kFrom, const std::optional<std::string>& to = kTo) {
        // A failed report is recorded by EXPECT and then read as an empty list, so the helper can
        // still return and the caller's comparison runs.
        auto r = business_hourly(conn(), from, to);
        EXPECT_TRUE(r) << r.error().full();
        std::vector<std::string> out;
        for (const auto& h : r.value_or(std::vector<BusinessHourlyRow>{})) {
            out.push_back(
                fmt::format("{}/{}/{}/{}/{}", h.hour, h.business_id, h.business_code, h.revenue_cents, h.order_count));
        }
        return out;
    }
    // "business:cash/non_cash" per row.
    std::vector<std::string> settlement() {
        auto r = business_settlement(conn(), kFrom, kTo);
        EXPECT_TRUE(r) << r.error().full();
        std::vector<std::string> out;
        for (const auto& s : r.value_or(std::vector<BusinessSettlementRow>{})) {
            out.push_back(fmt::format("{}:{}/{}", s.business_id, s.cash_cents, s.non_cash_cents));
        }
        return out;
    }
    using V = std::vector<std::string>;
};

TEST_F(BusinessReportsTest, HourlyCountsLinesByCreationHourAndBusiness) {
    // The sales are a function rather than data because they must run after clear(), inside the
    // loop. Building the array writes nothing to the store.
    struct Case {
        const char* name;
        std::function<void()> sales;
        V expected;
    };
    const Case cases[] = {
        {"20:30 UTC is 23 in Istanbul, 21:30 UTC hour 0 of the next local day",
         [&] {
             // The window is a UTC day, so both orders are inside it although the second is at
             // 00:30 on 2 March locally. Rows are sorted by the hour number, not by time, which
             // puts the later sale first.
             counter({.id = 1, .created_at = "2026-03-01T20:30:00+00:00", .subtotal = 10});
             line({.order = 1, .total = 10});
             counter({.id = 2, .created_at = "2026-03-01T21:30:00+00:00", .subtotal = 20});
             line({.order = 2, .total = 20});
         },
         {"0/1/A/2000/1", "23/1/A/1000/1"}},
        {"one order of two businesses: a row each; two lines of one business: one order",
         [&] {
             // The order is counted once in each business's row, so order counts must not be added
             // up over businesses: here that would give 2 for a single order.
             counter({.id = 1, .created_at = kToday, .subtotal = 30});
             line({.order = 1, .business = 1, .total = 10});
             line({.order = 1, .business = 2, .total = 15});
             line({.order = 1, .business = 2, .total = 5});
         },
         {"13/1/A/1000/1", "13/2/P/2000/1"}},
        {"rounded once after the sum",
         [&] {
             // 0.125 lira is 12.5 kuruş. Rounding each line up first would give 13 + 13 = 26,
             // while the sum of 0.25 gives exactly 25.
             counter({.id = 1, .created_at = kToday, .subtotal = 0.25});
             line({.order = 1, .total = 0.125});
             line({.order = 1, .total = 0.125});
         },
         {"13/1/A/25/1"}},
        {"void lines and orders, staff meals and complimentary out; an unpaid pay-later in",
         [&] {
             // What remains is 10.00 of order 1 and 7.00 of order 5, so 1700 kuruş in 2 orders.
             // The business breakdown differs here: it leaves an unpaid order out.
             counter({.id = 1, .created_at = kToday, .subtotal = 10});
             line({.order = 1, .total = 10});
             line({.order = 1, .total = 99, .status = "void"});
             counter({.id = 2, .created_at = kToday, .subtotal = 10, .status = "void"});
             line({.order = 2, .total = 10});
             counter({.id = 3, .created_at = kToday, .subtotal = 10, .source = "personel"});
             line({.order = 3, .total = 10});
             counter({.id = 4, .created_at = kToday, .subtotal = 10, .source = "bedelsiz"});
             line({.order = 4, .total = 10});
             counter({.id = 5, .created_at = kToday, .subtotal = 7, .payment_status = "unpaid"});
             line({.order = 5, .total = 7});
         },
         {"13/1/A/1700/2"}},
        {"a business without a row is ?; by hour, then business",
         [&] {
             // 09:00 UTC is hour 12 and 06:00 UTC is hour 9. The later order and the higher
             // business id are written first, so rows in insertion order would fail the
             // comparison.
             counter({.id = 1, .created_at = "2026-03-01T09:00:00+00:00", .subtotal = 10});
             line({.order = 1, .business = 7, .total = 4});
             line({.order = 1, .business = 3, .total = 6});
             counter({.id = 2, .created_at = "2026-03-01T06:00:00+00:00", .subtotal = 1});
             line({.order = 2, .business = 3, .total = 1});
         },
         {"9/3/K/100/1", "12/3/K/600/1", "12/7/?/400/1"}},
        {"a table order counts when it was taken, whatever its bill",
         [&] {
             // The bill is still open and has no closing time. The breakdown would not count it
             // yet, but this report goes by the order's own created_at.
             bill(1, "open", std::nullopt);
             table_order(1, 1, kToday, 12);
             line({.order = 1, .total = 12});
         },
         {"13/1/A/1200/1"}},
        {"outside the window: nothing",
         [&] {
             counter({.id = 1, .created_at = kYesterday, .subtotal = 10});
             line({.order = 1, .total = 10});
         },
         {}},
    };
    for (const auto& c : cases) {
        // Without this the sales of the case before would still be counted, and the reused order
        // ids would meet rows that already exist.
        clear();
        c.sales();
        EXPECT_EQ(hourly(), c.expected) << c.name;
    }
}

TEST_F(BusinessReportsTest, HourlyEdgesOfTheClock) {
    // A stamp that does not parse still lies in an open window and counts in hour 0.
    counter({.id = 1, .created_at = "2026-03-01Tbozuk", .subtotal = 10});
    line({.order = 1, .total = 10});
    // Compared as text, the broken stamp sorts after kFrom, but also after kTo, because 'b' is
    // above '2'. Only a window without an end can hold it.
    EXPECT_EQ(hourly(kFrom, std::nullopt), (V{"0/1/A/1000/1"}));

    // On the autumn change of a zone that has one, 02:30 local happens twice: both instants fall into hour 2.
    clear();
    // The zone must be changed before the report runs, since the hour is worked out from the UTC
    // stamp at that point.
    ASSERT_TRUE(store::set_business_tz("Europe/Berlin"));
    counter({.id = 1, .created_at = "2025-10-26T23:30:00+00:00", .subtotal = 1});  // 00:30 next day: hour 0
    counter({.id = 2, .created_at = "2025-10-25T23:30:00+00:00", .subtotal = 1});  // 01:30 CEST of the 26th
    counter({.id = 3, .created_at = "2025-10-26T00:30:00+00:00", .subtotal = 1});  // 02:30 CEST
    counter({.id = 4, .created_at = "2025-10-26T01:30:00+00:00", .subtotal = 1});  // 02:30 CET, again
    for (int id = 1; id <= 4; ++id) line({.order = id, .total = 1});
    // The window starts in 2025 because kFrom lies months after these sales. Berlin goes from
    // UTC+2 to UTC+1 at 01:00 UTC on the 26th, so 00:30 and 01:30 UTC both read 02:30 and share
    // one row of 2 orders.
    EXPECT_EQ(hourly("2025-10-25T00:00:00+00:00", std::nullopt), (V{"0/1/A/100/1", "1/1/A/100/1", "2/1/A/200/2"}));
}

TEST_F(BusinessReportsTest, HourlyFailsOnALineItCannotRead) {
    counter({.id = 1, .created_at = kToday, .subtotal = 10});
    // Written by hand because line() takes its total as a double and could not store the text 'on'
    // as line_total.
    sql("INSERT INTO order_items (order_local_id, name_snapshot, qty, unit_price, line_total, status, business_id) "
        "VALUES (1, 'x', 1, 1, 'on', 'pending', 1)");
    // The error has to reach the caller. Skipping the line or reading it as 0 would return a
    // plausible report with too little revenue.
    auto r = business_hourly(conn(), kFrom, kTo);
    ASSERT_FALSE(r);
}

TEST_F(BusinessReportsTest, SettlementSharesEachPaymentByTheLinesItPaidFor) {
    struct Case {
        const char* name;
        std::function<void()> sales;
        V expected;
    };
    const Case cases[] = {
        {"nothing in the window", [] {}, {}},
        {"60/40 cash",
         [&] {
             // The 10000 kuruş of cash are divided by line totals: 60 of 100 gives 6000, 40 of 100
             // gives 4000.
             counter({.id = 1, .created_at = kToday, .subtotal = 100});
             line({.order = 1, .business = 1, .total = 60});
             line({.order = 1, .business = 2, .total = 40});
             pay(1, 100, 0);
         },
         {"1:6000/0", "2:4000/0"}},
        {"100 by card over three equal businesses: the leftover kuruş to the lowest id",
         [&] {
             // Lines are only weights, so the payment of 100 need not match their sum of 30. 10000
             // / 3 is 3333 with 1 left over, which goes to business 1 although business 3 is
             // written first.
             counter({.id = 1, .created_at = kToday, .subtotal = 30});
             for (std::int64_t b : {3, 1, 2}) line({.order = 1, .business = b, .total = 10});
             pay(1, 0, 100);
         },
         {"1:0/3334", "2:0/3333", "3:0/3333"}},
        {"meal card is non-cash; a split pays both",
         [&] {
             counter({.id = 1, .created_at = kToday, .subtotal = 50});
             line({.order = 1, .business = 2, .total = 50});
             // 15 by card and 25 by meal card add up to 4000 non-cash, beside 1000 in cash.
             pay(1, 10, 15, 25);
         },
         {"2:1000/4000"}},
        {"all-zero weights: the lowest id takes the payment",
         [&] {
             // Weights that sum to 0 offer no proportion to divide by, yet the money must not
             // vanish. Business 2 takes all 500 and business 3 keeps a row of zeros.
             counter({.id = 1, .created_at = kToday, .subtotal = 0});
             line({.order = 1, .business = 3, .total = 0});
             line({.order = 1, .business = 2, .total = 0});
             pay(1, 5, 0);
         },
         {"2:500/0", "3:0/0"}},
        {"a counted order without payment amounts: zero rows",
         [&] {
             // An order that counts lists its business even when no money is recorded on it,
             // unlike the excluded orders of the next case, which produce no row.
             counter({.id = 1, .created_at = kToday, .subtotal = 10});
             line({.order = 1, .business = 3, .total = 10});
         },
         {"3:0/0"}},
        {"staff meals, complimentary and unpaid orders give nothing, paid amounts or not",
         [&] {
             // All four orders get 10 in cash, so it is their source, payment status or void
             // status that keeps them out, not a missing amount.
             counter({.id = 1, .created_at = kToday, .subtotal = 10, .source = "personel"});
             counter({.id = 2, .created_at = kToday, .subtotal = 10, .source = "bedelsiz"});
             counter({.id = 3, .created_at = kToday, .subtotal = 10, .payment_status = "unpaid"});
             counter({.id = 4, .created_at = kToday, .subtotal = 10, .status = "void"});
             for (int id = 1; id <= 4; ++id) {
                 line({.order = id, .total = 10});
                 pay(id, 10, 0);
             }
         },
         {}},
        {"paid in the window, taken the day before: its payment time counts",
         [&] {
             // The second order is the mirror image: taken inside the window but paid on 2 March,
             // so its 10 must not appear.
             counter({.id = 1, .created_at = kYesterday, .subtotal = 10, .paid_at = kToday});
             line({.order = 1, .total = 10});
             pay(1, 10, 0);
             counter({.id = 2, .created_at = kToday, .subtotal = 10, .paid_at = "2026-03-02T10:00:00+00:00"});
             line({.order = 2, .total = 10});
             pay(2, 10, 0);
         },
         {"1:1000/0"}},
        {"a bill's 50 cash and 30 on account: the cash only, by the bill's lines",
         [&] {
             // The 50 in cash are shared 30 to 20, giving 3000 and 2000. The void line of 99
             // carries no weight, and an order taken the day before still does.
             bill(1, "closed", kToday);
             table_order(1, 1, kYesterday, 50);
             line({.order = 1, .business = 1, .total = 30});
             line({.order = 1, .business = 3, .total = 20});
             line({.order = 1, .business = 2, .total = 99, .status = "void"});
             bill_payment(1, "nakit", 50);
             bill_payment(1, "account", 30);
         },
         {"1:3000/0", "3:2000/0"}},
        {"card, meal card and online of a bill are non-cash",
         [&] {
             // Three payments of 10 with different methods land in the same non-cash sum of 3000.
             bill(1, "closed", kToday);
             table_order(1, 1, kToday, 30);
             line({.order = 1, .business = 2, .total = 30});
             bill_payment(1, "kart", 10);
             bill_payment(1, "meal_card", 10);
             bill_payment(1, "online", 10);
         },
         {"2:0/3000"}},
        {"a bill paid nothing, or with no line left, contributes nothing",
         [&] {
             // Bill 1 nets to 10 - 10 = 0 and gives no row at all, where a counter order without
             // amounts gives a row of zeros. Bills 2 and 3 hold money, but no live line says whose
             // it is.
             bill(1, "open", std::nullopt);
             table_order(1, 1, kToday, 10);
             line({.order = 1, .business = 2, .total = 10});
             bill_payment(1, "nakit", 10);
             bill_payment(1, "nakit", -10);
             bill(2, "open", std::nullopt);
             table_order(2, 2, kToday, 10);
             line({.order = 2, .business = 3, .total = 10, .status = "void"});
             bill_payment(2, "kart", 10);
             bill_payment(3, "nakit", 10);  // a bill with no order at all
         },
         {}},
        {"a cash refund below 0; a card refund from non-cash; an account refund changes nothing",
         [&] {
             // Business 2 took nothing today, so the 700 refunded leave it at -700. The refund's
             // own method picks the column: order 2 was paid in cash, yet its card refund lowers
             // non-cash to -250.
             counter({.id = 1, .created_at = kYesterday, .subtotal = 10});
             line({.order = 1, .business = 2, .total = 10});
             counter({.id = 2, .created_at = kToday, .subtotal = 10});
             line({.order = 2, .business = 3, .total = 10});
             pay(2, 10, 0);
             refund_by(1, 1, "nakit", 700);
             refund_by(2, 1, "account", 300);
             refund_by(3, 2, "kart", 250);
         },
         {"2:-700/0", "3:1000/-250"}},
        {"a refund share without a business falls on business 1",
         [&] { refund_by(1, 42, "meal_card", 400); },
         {"1:0/-400"}},
        {"a business gone from the list is still settled",
         [&] {
             // Business 7 has no row in the businesses table. Dropping it would lose 1000 kuruş
             // from the settlement.
             counter({.id = 1, .created_at = kToday, .subtotal = 10});
             line({.order = 1, .business = 7, .total = 10});
             pay(1, 10, 0);
         },
         {"7:1000/0"}},
    };
    for (const auto& c : cases) {
        clear();
        c.sales();
        EXPECT_EQ(settlement(), c.expected) << c.name;
    }
}

// The listed business 2 shows its stored name, code and colour. Business 7 gets a placeholder name
// built from its id, so its money stays traceable.
TEST_F(BusinessReportsTest, SettlementNamesEveryBusinessItListsAndWritesItsKeysInOrder) {
    counter({.id = 1, .created_at = kToday, .subtotal = 10});
    line({.order = 1, .business = 7, .total = 4});
    line({.order = 1, .business = 2, .total = 6});
    pay(1, 10, 0);
    auto rows = business_settlement(conn(), kFrom, kTo);
    ASSERT_TRUE(rows) << rows.error().full();
    // ordered_json keeps keys in the order they were written, so comparing the dumped text also
    // checks that order. The middle piece needs its own raw string delimiter because "Bilinmeyen
    // (7)" contains a bracket followed by a quote, which would end a plain one.
    EXPECT_EQ(nlohmann::ordered_json(*rows).dump(),
              R"([{"business_id":2,"name":"Pastane","short_code":"P","color":"#112233","cash_cents":600,)"
              R"x("non_cash_cents":0},{"business_id":7,"name":"Bilinmeyen (7)","short_code":"?","color":"#888888",)x"
              R"("cash_cents":400,"non_cash_cents":0}])");
}

}  // namespace
}  // namespace tavolin::business
