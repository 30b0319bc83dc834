/*
 * Checks the end-of-day (Z) report, which covers the time between the opening and closing of a day
 * session and not a calendar day. The fixture writes rows with chosen UTC stamps and derives their
 * day columns from the same stamps; z() then builds the report of a window. The first tests fix
 * the rules on small scenes: which stamp places a sale, a payment or a refund in a session, and
 * what counts in which figure. The last three generate seeded sales and compare figures reached in
 * different ways: payment methods, VAT buckets, the day report, the settlement per business and
 * the Z of a joined window.
 */
#include "core/pos/reports/z_report.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/pos/business/reports.hpp"
#include "core/pos/reports/day_report.hpp"
#include "core/pos/reports/sections.hpp"
#include "core/pos/reports/vat.hpp"
#include "core/util/money.hpp"
#include "tests/core/pos/orders/orders_fixture.hpp"

namespace tavolin::reports {
namespace {

using ::testing::HasSubstr;

// Two day sessions of 2026-03-01 in Istanbul (UTC+3): 09:00 to 17:00 and 17:00 to 01:00 the next morning.
const std::string kOpen1 = "2026-03-01T06:00:00+00:00";
// Also the opening stamp of the second session, so the two windows meet without a gap.
const std::string kClose1 = "2026-03-01T14:00:00+00:00";
const std::string kClose2 = "2026-03-01T22:00:00+00:00";

// A UTC stamp on 2026-03-01 (hours past 23 run into the next days).
std::string at(int hour, int minute = 0) {
    // at(30) becomes 2026-03-02T06:00, as 1 + 30 / 24 is 2 and 30 % 24 is 6. Tests can thus count
    // hours straight through midnight.
    const int day = 1 + hour / 24;
    return fmt::format("2026-03-{:02}T{:02}:{:02}:00+00:00", day, hour % 24, minute);
}

class ZReportTest : public orders::testing::OrdersFixture {
protected:
    // The defaults are a cash sale at 10:00 in Istanbul that was paid on the spot: no payment
    // status and no separate payment time. A pay-later order starts with the status "unpaid" and
    // goes through pay_later afterwards.
    struct Counter {
        double total = 0;
        std::string at = "2026-03-01T07:00:00+00:00";
        std::optional<std::string> paid_at = std::nullopt;
        std::string method = "nakit";
        std::string source = "pos";
        std::optional<std::string> payment_status = std::nullopt;
        std::optional<double> cash = std::nullopt;
        std::optional<double> card = std::nullopt;
        std::optional<double> meal_card = std::nullopt;
        std::optional<std::string> provider = std::nullopt;
        std::string status = "sent";
        double discount = 0;
    };
    // Session 0 marks a sale without a bill. The day column follows from the creation stamp, and
    // one parameter fills both total and subtotal. Lines are added separately with line(), and the
    // order's total is not derived from them, so the caller keeps the two in step.
    std::int64_t counter(const Counter& c) {
        sql("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, source, total, "
            "subtotal, created_at, paid_at, day, queue_no, payment_method, payment_status, cash_amount, card_amount, "
            "meal_card_amount, meal_card_provider, discount_applied) "
            "VALUES (0, 0, 1, 'K-1', ?1, ?2, ?3, ?3, ?4, ?5, ?6, 7, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
            c.status, c.source, c.total, c.at, c.paid_at, session_business_day(c.at), c.method, c.payment_status,
            c.cash, c.card, c.meal_card, c.provider, c.discount);
        return conn().last_insert_rowid();
    }
    // A pay-later order paid now.
    void pay_later(std::int64_t order, std::string_view when, std::string_view method = "nakit") {
        sql("UPDATE orders SET paid_at = ?1, payment_status = 'paid', payment_method = ?2, day = ?3 "
            "WHERE local_id = ?4",
            when, method, session_business_day(when), order);
    }
    // The unit price is total / qty, so qty must not be 0.
    void line(std::int64_t order, std::string_view name, std::int64_t qty, double total, double rate = 10,
              std::string_view status = "sent") {
        sql("INSERT INTO order_items (order_local_id, name_snapshot, qty, unit_price, line_total, vat_rate, status) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
            order, name, qty, total / static_cast<double>(qty), total, rate, status);
    }
    // Each bill gets a table of its own, so that several can be open at the same time.
    std::int64_t bill(std::string_view opened_at) {
        const auto table = next_table++;
        add_table(table);
        return add_session(table, opened_at, "open");
    }
    // The order carries no total and no payment method; the money of a bill comes in through
    // pay().
    std::int64_t bill_order(std::int64_t session, std::string_view when, std::string_view source = "pos") {
        sql("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, source, "
            "created_at, day) VALUES (?1, 0, 1, 'M-1', 'sent', ?2, ?3, ?4)",
            session, source, when, session_business_day(when));
        return conn().last_insert_rowid();
    }
    // The tip is stored beside the amount and is not part of it: a payment of 100 with a tip of 10
    // adds 100 to the revenue.
    void pay(std::int64_t session, std::string_view method, double amount, std::string_view when, double tip = 0,
             int needs_verify = 0, std::optional<std::string> provider = std::nullopt) {
        sql("INSERT INTO session_payments (session_local_id, method, amount, created_at, settled_day, "
            "meal_card_provider, tip_amount, needs_verify) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
            session, method, amount, when, session_business_day(when), provider, tip, needs_verify);
    }
    struct Close {
        std::string status = "closed";
        double total = 0;
        double tip = 0;
        std::int64_t guests = 0;
        std::optional<std::string> fiscal_no = std::nullopt;
        double rounding = 0;
    };
    // COALESCE keeps a settled day that the bill already has; the day of closing is used just when
    // there is none.
    void close_bill(std::int64_t session, std::string_view when, const Close& c) {
        sql("UPDATE sessions SET status = ?1, total = ?2, tip = ?3, guest_count = ?4, fiscal_receipt_no = ?5, "
            "cash_rounding_diff = ?6, closed_at = ?7, settled_day = COALESCE(settled_day, ?8) WHERE local_id = ?9",
            c.status, c.total, c.tip, c.guests, c.fiscal_no, c.rounding, when, session_business_day(when), session);
    }
    // With a rate, the whole refund goes into a single VAT entry: 1000 cents at rate 1 are stored
    // with a gross of 10.00. Without one the column stays NULL. The doubled braces in the format
    // string are literal braces of the JSON.
    void refund(std::int64_t order, std::int64_t cents, std::string_view method, std::string_view when,
                std::optional<double> vat_rate = std::nullopt) {
        std::optional<std::string> vat;
        if (vat_rate) vat = fmt::format(R"([{{"rate": {}, "gross": {:.2f}}}])", *vat_rate, cents_to_lira(cents));
        sql("INSERT INTO refunds (order_local_id, day, created_at, amount_cents, method, scope, vat_breakdown_json) "
            "VALUES (?1, ?2, ?3, ?4, ?5, 'partial', ?6)",
            order, session_business_day(when), when, cents, method, vat);
    }
    // The amount is in lira, unlike that of refund(), which takes cents.
    void cross_day(double amount, bool is_cash, bool is_tip, std::string_view when) {
        sql("INSERT INTO cross_day_refunds (ref_day_id, day_session_id, item_name, amount, is_cash, is_tip, "
            "created_at) VALUES (1, 2, 'Düzeltme', ?1, ?2, ?3, ?4)",
            amount, is_cash ? 1 : 0, is_tip ? 1 : 0, when);
    }
    // The item is looked up by name and created on first use, so later calls add movements to the
    // same stock item, and the unit cost they pass is not used. The quantity is given as a
    // positive number and stored as a negative delta.
    void waste(std::string_view name, double qty, std::int64_t unit_cost_cents, std::string_view when) {
        auto id = conn().query_value<std::int64_t>("SELECT local_id FROM stock_items WHERE name = ?1", name);
        std::int64_t item = id && *id ? **id : 0;
        if (item == 0) {
            sql("INSERT INTO stock_items (name, unit, unit_cost_cents, updated_at) VALUES (?1, 'kg', ?2, ?3)", name,
                unit_cost_cents, when);
            item = conn().last_insert_rowid();
        }
        sql("INSERT INTO stock_movements (stock_item_id, delta, reason, created_at) VALUES (?1, ?2, 'waste', ?3)", item,
            -qty, when);
    }
    // Amounts are positive for both kinds; the kind gives the direction, so 50 "paid_in" and 20
    // "paid_out" make a net of 30.
    void drawer(std::string_view kind, double amount, std::string_view when) {
        sql("INSERT INTO cash_movements (kind, amount, reason, day_session_id, created_at) VALUES (?1, ?2, 'test', 1, "
            "?3)",
            kind, amount, when);
    }
    void account_cash(double amount, std::string_view when) {
        sql("INSERT INTO ar_transactions (account_local_id, kind, amount, method, created_at, origin_local) "
            "VALUES (1, 'credit', ?1, 'nakit', ?2, 1)",
            amount, when);
    }
    // A closed shift (only one may be open at a time).
    void shift(std::string_view opened_at) {
        sql("INSERT INTO shifts (day_session_id, staff_id, opened_at, closed_at, opening_float_cents) "
            "VALUES (1, 3, ?1, ?1, 10000)",
            opened_at);
    }
    // A failed build is recorded as a test failure and gives an empty report, so the comparisons
    // after it still run without touching a missing value.
    EndOfDayReport z(std::string_view opened_at, const std::optional<std::string>& closed_at) {
        auto r = build_z_report(conn(), opened_at, closed_at);
        EXPECT_TRUE(r) << r.error().full();
        return r ? *r : EndOfDayReport{};
    }
    std::int64_t next_table = 1;
};

TEST_F(ZReportTest, EmptySessionIsAllZero) {
    // The reports are compared whole, so a figure that is not at its default fails the test even
    // if no line here names it. Just the day is filled in, for a closed and for an open session.
    EndOfDayReport want;
    want.day = "2026-03-01";
    EXPECT_EQ(z(kOpen1, kClose1), want);
    EXPECT_EQ(z(kOpen1, std::nullopt), want);
}

// A pay-later Tost taken in session 1 and paid in session 2, where two cross-day cash refunds are booked, one of
// them a tip.
TEST_F(ZReportTest, PayLaterOrderAcrossTwoSessions) {
    const auto tost = counter({.total = 80, .at = at(8), .payment_status = "unpaid"});
    line(tost, "Tost", 2, 80);
    const auto first = z(kOpen1, kClose1);
    // Products follow the time the order was taken, revenue the time it was paid: the unpaid Tost
    // is already sold and counted, but has brought in no money yet.
    EXPECT_EQ(first.products, (std::vector<ProductSale>{{"Tost", 2, 80.0}}));
    EXPECT_EQ(first.order_count, 1);
    EXPECT_DOUBLE_EQ(first.total_revenue, 0);
    EXPECT_DOUBLE_EQ(first.cash_revenue, 0);

    // 15:00 UTC lies after the close of session 1 at 14:00, so the 80 belong to session 2.
    pay_later(tost, at(15));
    cross_day(20, true, false, at(16));
    cross_day(5, true, true, at(17));
    const auto second = z(kClose1, kClose2);
    EXPECT_DOUBLE_EQ(second.total_revenue, 80);
    EXPECT_DOUBLE_EQ(second.cash_revenue, 80);
    // The order counts here again, although session 1 counted it when it was taken. Order counts
    // of several sessions therefore do not add up, unlike the money.
    EXPECT_EQ(second.order_count, 1);
    EXPECT_TRUE(second.products.empty());
    EXPECT_DOUBLE_EQ(second.cross_day_refund_total, 25);
    EXPECT_DOUBLE_EQ(second.cross_day_refund_cash, 25);
    EXPECT_EQ(second.cross_day_refund_count, 2);
    ASSERT_EQ(second.cross_day_refunds.size(), 2u);
    EXPECT_DOUBLE_EQ(second.cross_day_refunds[0].amount, 20);  // oldest first
    EXPECT_TRUE(second.cross_day_refunds[1].is_tip);
    // The cross-day total of 25 includes the tip of 5, but the net leaves the tip out: 80 - 20 =
    // 60.
    EXPECT_DOUBLE_EQ(second.net_revenue, 60.00);
    EXPECT_TRUE(second.shifts.empty());

    // Rebuilt once paid, session 1 still holds the lines and none of the money.
    const auto again = z(kOpen1, kClose1);
    EXPECT_EQ(again.products, first.products);
    EXPECT_DOUBLE_EQ(again.total_revenue, 0);
}

TEST_F(ZReportTest, SalesBillsAndRefundsBelongToTheirSession) {
    // Unpaid: order_count and products only; an unpaid package order counts in the package figures.
    line(counter({.total = 30, .at = at(7), .payment_status = "unpaid"}), "Pide", 1, 30);
    // The package figures take in this unpaid 45, while total_revenue does not.
    line(counter({.total = 45, .at = at(7, 30), .source = "paket", .payment_status = "unpaid"}), "Lahmacun", 1, 45);
    const auto sold = counter({.total = 50, .at = at(8), .method = "kart"});
    line(sold, "Kebap", 1, 50);
    // A bill opened in session 1 and paid twice in session 2.
    const auto b = bill(at(9));
    line(bill_order(b, at(9, 5)), "Köfte", 2, 120);
    // Both payments fall into session 2, so the whole 120 is its revenue, though the Köfte was
    // ordered in session 1 and is listed there.
    pay(b, "nakit", 70, at(15));
    pay(b, "kart", 50, at(16));
    close_bill(b, at(16), {.total = 120});
    // Session 2 refunds 20 of session 1's Kebap; staff and complimentary lines stay out of the sales.
    refund(sold, 2000, "kart", at(17));
    line(counter({.total = 15, .at = at(18), .source = "personel"}), "Çay", 3, 15);
    line(counter({.total = 0, .at = at(18), .source = "bedelsiz"}), "Kek", 1, 0);
    line(counter({.total = 99, .at = at(18), .status = "void"}), "Tost", 1, 99);

    const auto one = z(kOpen1, kClose1);
    // The list runs from the highest total to the lowest. Lahmacun and Pide are in it although
    // unpaid, and Köfte although its bill is still open at the close of the session.
    EXPECT_EQ(one.products,
              (std::vector<ProductSale>{{"Köfte", 2, 120}, {"Kebap", 1, 50}, {"Lahmacun", 1, 45}, {"Pide", 1, 30}}));
    EXPECT_DOUBLE_EQ(one.total_revenue, 50);
    EXPECT_DOUBLE_EQ(one.card_revenue, 50);
    // Pide, Lahmacun and Kebap. The bill is not among them, since it has no payment in this
    // window.
    EXPECT_EQ(one.order_count, 3);
    EXPECT_DOUBLE_EQ(one.paket_revenue, 45);
    EXPECT_EQ(one.paket_count, 1);
    // The Kebap was sold here, but the refund is booked at 17:00 UTC and so belongs to session 2
    // alone.
    EXPECT_TRUE(one.refunds.empty());

    const auto two = z(kClose1, kClose2);
    EXPECT_TRUE(two.products.empty());
    EXPECT_DOUBLE_EQ(two.total_revenue, 120);
    EXPECT_DOUBLE_EQ(two.cash_revenue, 70);
    EXPECT_DOUBLE_EQ(two.card_revenue, 50);
    EXPECT_EQ(two.order_count, 1);  // the bill once, however many payments
    ASSERT_EQ(two.refunds.size(), 1u);
    EXPECT_EQ(two.refund_count, 1);
    EXPECT_DOUBLE_EQ(two.refund_card, 20);
    // 120 taken less the 20 refunded, even though the refunded sale is not part of this session's
    // revenue.
    EXPECT_DOUBLE_EQ(two.net_revenue, 100);
    // The staff's 15 and the complimentary Kek appear in lists of their own and not in products or
    // revenue. The void Tost of 99 appears nowhere.
    EXPECT_EQ(two.personnel_items, (std::vector<ProductSale>{{"Çay", 3, 15}}));
    EXPECT_EQ(two.bedelsiz_items, (std::vector<ProductSale>{{"Kek", 1, 0}}));
}

TEST_F(ZReportTest, CrossDayTipsStayOutOfTheNet) {
    line(counter({.total = 200, .at = at(8)}), "Menü", 1, 200);
    refund(counter({.total = 40, .at = at(9)}), 1000, "nakit", at(10));
    cross_day(30, false, true, at(11));
    cross_day(20, true, false, at(12));
    cross_day(99, true, false, at(15));  // the next session's
    const auto r = z(kOpen1, kClose1);
    EXPECT_DOUBLE_EQ(r.total_revenue, 240);
    // Tip and correction both count in this total, 30 + 20, while the cash figure below takes just
    // the 20 that left the drawer.
    EXPECT_DOUBLE_EQ(r.cross_day_refund_total, 50);
    EXPECT_DOUBLE_EQ(r.cross_day_refund_cash, 20);
    EXPECT_EQ(r.cross_day_refund_count, 2);
    // The revenue of 200 + 40 less the ordinary refund of 10 and the correction of 20. With the
    // tip deducted as well it would be 180, not 210.
    EXPECT_DOUBLE_EQ(r.net_revenue, 240 - 10 - 20);
}

TEST_F(ZReportTest, BusinessDaysOfTheSessionStamps) {
    struct Case {
        std::string stamp;
        std::string day;
    };
    // A stamp with an offset is moved to Istanbul time, three hours ahead, and then cut to its
    // date, so 22:00 UTC is already the next day. Blank, lower-case t and Z are accepted as well.
    // Where parsing fails the text is cut at the "T", and without one it comes back unchanged:
    // "2026-03-01 09:00" has no offset and stays whole.
    const std::vector<Case> cases = {
        {"2026-03-01T06:00:00+00:00", "2026-03-01"},
        {"2026-03-02T00:30:00+00:00", "2026-03-02"},
        {"2026-03-01T22:00:00+00:00", "2026-03-02"},  // 01:00 in Istanbul
        {"2026-03-01 06:00:00+00:00", "2026-03-01"},
        {"2026-03-01 22:00:00+00:00", "2026-03-02"},  // parsed, not cut at the blank
        {"2026-03-01t22:00:00Z", "2026-03-02"},
        {"2026-03-01 09:00", "2026-03-01 09:00"},
        {"2026-03-01Tnoon", "2026-03-01"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(session_business_day(c.stamp), c.day) << c.stamp;

    // The report's day is the opening's, for a session past midnight and for an open one.
    EXPECT_EQ(z("2026-03-01T06:00:00+00:00", "2026-03-02T00:30:00+00:00").day, "2026-03-01");
    EXPECT_EQ(z("2026-03-01T22:00:00+00:00", std::nullopt).day, "2026-03-02");
    EXPECT_EQ(z("2026-03-01 09:00", std::nullopt).day, "2026-03-01 09:00");
    EXPECT_EQ(z("2026-03-01Tnoon", std::nullopt).day, "2026-03-01");
}

TEST_F(ZReportTest, OpenDayRunsTowardsTheFuture) {
    line(counter({.total = 10, .at = at(7)}), "Su", 1, 10);
    line(counter({.total = 20, .at = at(30)}), "Ayran", 1, 20);  // the next morning, still the open day
    shift(at(6, 30));
    shift(at(5));  // before the opening: another day's
    // Without a closing stamp the window has no upper end, so the sale of the next morning still
    // counts: 10 + 20 = 30.
    const auto r = z(kOpen1, std::nullopt);
    EXPECT_DOUBLE_EQ(r.total_revenue, 30);
    EXPECT_EQ(r.order_count, 2);
    ASSERT_EQ(r.shifts.size(), 1u);
    EXPECT_EQ(r.shifts[0].opened_at, at(6, 30));
    // The shift stores 10000 cents; the report gives lira.
    EXPECT_DOUBLE_EQ(r.shifts[0].opening_float, 100);
}

TEST_F(ZReportTest, MissingTables) {
    line(counter({.total = 10, .at = at(7)}), "Su", 1, 10);
    cross_day(4, true, false, at(8));
    waste("Süt", 1, 100, at(8));
    // A missing table for cross-day refunds or stock movements is read as having no rows. The
    // correction of 4 written before the drop no longer lowers the net, which is the full 10.
    sql("DROP TABLE cross_day_refunds");
    sql("DROP TABLE stock_movements");  // a secondary section, in the window as in the day scope
    const auto r = z(kOpen1, kClose1);
    EXPECT_DOUBLE_EQ(r.total_revenue, 10);
    EXPECT_TRUE(r.cross_day_refunds.empty());
    EXPECT_EQ(r.cross_day_refund_count, 0);
    EXPECT_DOUBLE_EQ(r.cross_day_refund_total, 0);
    EXPECT_DOUBLE_EQ(r.net_revenue, 10);
    EXPECT_TRUE(r.waste_items.empty());

    // The shifts table is required: without it the whole report fails, and the error names the
    // table.
    sql("DROP TABLE shifts");
    auto failed = build_z_report(conn(), kOpen1, kClose1);
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().full(), HasSubstr("shifts"));
}

TEST_F(ZReportTest, WindowItemsRefuseAnUnknownKind) {
    // "paket" is a source that orders do have, but not one this query lists by; it must be refused
    // with the value in the message, not answered with an empty list.
    auto r = window_items_by_source(conn(), kOpen1, kClose1, "paket");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), "gecersiz kaynak: paket");
}

// Two sessions of one business day: the bill, tip, waste and payment sections of each are its own, by the time of
// their rows, not both whole days.
TEST_F(ZReportTest, SectionsOfTwoSessionsOfOneDayAreTheirOwn) {
    // The hours 8 to 10 lie in the first session and 15 to 17 in the second, both on 1 March in
    // Istanbul. Both sessions get the same rows, so a section that filtered by day would show
    // doubled figures.
    for (const auto& [open, pay_at, close] : std::vector<std::tuple<int, int, int>>{{8, 9, 10}, {15, 16, 17}}) {
        const auto b = bill(at(open));
        line(bill_order(b, at(open)), "Izgara", 1, 100);
        pay(b, "nakit", 100, at(pay_at), 10, 1);
        // Closed without a receipt number, which makes this the one unfiscalized bill of 100
        // below. No closing staff member is stored either, so its tip is listed under Bilinmiyor.
        close_bill(b, at(close), {.total = 100, .tip = 10, .guests = 4, .rounding = 0.25});
        const auto lost = bill(at(open));
        line(bill_order(lost, at(open)), "Kayıp", 1, 60);
        pay(lost, "kart", 20, at(pay_at));
        // 60 ordered and 20 paid before the write-off leaves a loss of 40.
        close_bill(lost, at(close), {.status = "written_off", .total = 60});
        // 1.5 kg at 2000 cents a kilo costs 30. The second round finds the item made by the first,
        // so both sessions report stock item 1.
        waste("Domates", 1.5, 2000, at(close));
        drawer("paid_in", 50, at(close));
        drawer("paid_out", 20, at(close));
        account_cash(15, at(close));
    }
    for (const auto& [open, close] :
         std::vector<std::pair<std::string, std::string>>{{kOpen1, kClose1}, {kClose1, kClose2}}) {
        const auto r = z(open, close);
        EXPECT_DOUBLE_EQ(r.tip_total, 10);
        EXPECT_DOUBLE_EQ(r.tip_cash, 10);
        EXPECT_EQ(r.tips_by_staff, (std::vector<TipEntry>{{std::nullopt, "Bilinmiyor", 1, 10}}));
        // The written-off bill has no receipt number either, but it counts neither here nor among
        // the closed sessions and their guests.
        EXPECT_EQ(r.unfiscalized_count, 1);
        EXPECT_DOUBLE_EQ(r.unfiscalized_total, 100);
        EXPECT_DOUBLE_EQ(r.cash_rounding_diff, 0.25);
        EXPECT_EQ(r.loss_count, 1);
        EXPECT_DOUBLE_EQ(r.loss_total, 40);
        EXPECT_EQ(r.seating.closed_sessions, 1);
        EXPECT_EQ(r.seating.total_guests, 4);
        EXPECT_EQ(r.unverified_payments.size(), 1u);
        EXPECT_DOUBLE_EQ(r.unverified_total, 100);
        EXPECT_EQ(r.waste_items, (std::vector<WasteEntry>{{1, "Domates", "kg", 1.5, 30}}));
        EXPECT_DOUBLE_EQ(r.cash_movements_net, 30);
        EXPECT_DOUBLE_EQ(r.ar_cash_collected, 15);
        // 100 at 10 % is 90.91 + 9.09. The written-off bill is in the revenue with its 20 but has
        // no share in the VAT.
        EXPECT_EQ(r.vat_breakdown, (std::vector<VatBucket>{{10, 90.91, 9.09, 100}}));
        // The written-off bill's lines count when they were sent, its payment when it was taken.
        EXPECT_EQ(r.products, (std::vector<ProductSale>{{"Izgara", 1, 100}, {"Kayıp", 1, 60}}));
        // 100 from the closed bill and the 20 paid on the one written off.
        EXPECT_DOUBLE_EQ(r.total_revenue, 120);
    }
}

// The VAT split of a window: counter orders by when they were paid, a bill in the window of its first payment,
// refunds by when they were made.
TEST_F(ZReportTest, VatOfTheWindowFollowsTheTakings) {
    const auto later = counter({.total = 50, .at = at(8), .payment_status = "unpaid"});
    line(later, "A", 1, 50, 20);
    // Taken in session 1, paid in session 2: its 50 at 20 % shows up in the second window as 41.67
    // + 8.33.
    pay_later(later, at(15));
    const auto b = bill(at(9));
    line(bill_order(b, at(9)), "B", 1, 110, 10);
    // The first payment, at 10:00 UTC, puts the VAT of the full 110 into session 1. The second
    // payment, in session 2, brings none with it, so nothing is split or taxed twice.
    pay(b, "nakit", 60, at(10));
    pay(b, "kart", 50, at(15));
    const auto refunded = counter({.total = 30, .at = at(8)});
    line(refunded, "C", 1, 30, 1);
    refund(refunded, 1000, "nakit", at(16), 1);

    EXPECT_EQ(*vat_breakdown_between(conn(), kOpen1, kClose1, false),
              (std::vector<VatBucket>{{1, 29.7, 0.3, 30}, {10, 100, 10, 110}}));
    // The refund of 10 at 1 % falls into a window without sales at that rate. Its bucket is
    // present but stops at 0, while the sale itself stays untouched at 30 in the first window.
    EXPECT_EQ(*vat_breakdown_between(conn(), kClose1, kClose2, false),
              (std::vector<VatBucket>{{1, 0, 0, 0}, {20, 41.67, 8.33, 50}}));
    // Nothing is booked after the second close, so leaving the end open must give the same
    // buckets.
    EXPECT_EQ(*vat_breakdown_between(conn(), kClose1, std::nullopt, false),
              *vat_breakdown_between(conn(), kClose1, kClose2, false));
}

// One session whose bills are all paid in full within it, without cash rounding or cross-day rows: the buckets add
// up to the net, the methods to the takings, to the kuruş.
TEST_F(ZReportTest, ReportsAgreeWithinOneSession) {
    std::mt19937 rng(20260302);
    // Whole kuruş are drawn and then divided by 100, so each amount has two decimals at most.
    auto kurus = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng) / 100.0; };
    // The integer division turns 0 to 479 minutes into full hours from 06:00 to 13:00 UTC, inside
    // the window that closes at 14:00.
    auto minute = [&] { return at(6 + std::uniform_int_distribution<int>(0, 479)(rng) / 60, 0); };
    const std::vector<std::string> counter_methods = {"nakit", "kart", "parcali", "meal_card", "account"};
    const std::vector<std::string> bill_methods = {"nakit", "kart", "meal_card", "account", "online"};
    const std::vector<double> rates = {1, 10, 20};
    std::vector<std::int64_t> sold;
    for (int i = 0; i < 200; ++i) {
        const std::string& method = counter_methods[static_cast<std::size_t>(i) % counter_methods.size()];
        const double a = kurus(100, 20000);
        const double b = kurus(100, 20000);
        const double discount = i % 4 == 0 ? kurus(1, 500) : 0;
        // The total is what the two lines below cost less the discount. The VAT side starts from
        // the lines and the payment side from this total, so the final check holds just if both
        // arrive at the same amount.
        const double total = round2(a + b - discount);
        Counter c{.total = total, .at = minute(), .method = method, .discount = discount};
        if (method == "parcali") {
            const double meal = i % 2 ? round2(total / 4) : 0;
            // The card part is what remains after the meal card and the rounded half in cash, so
            // the three parts add up to the total even when it cannot be halved: 10.01 gives 5.01
            // or 5.00 in cash and the rest on the card.
            c.cash = round2((total - meal) / 2);
            c.card = round2(total - meal - *c.cash);
            c.meal_card = meal;
            c.provider = "P";
        }
        if (i % 9 == 0) {  // pay-later, taken and paid in the session
            c.payment_status = "paid";
            c.paid_at = at(13, 30);
        }
        const auto o = counter(c);
        line(o, "L" + std::to_string(i % 17), 1, a, rates[static_cast<std::size_t>(i) % 3]);
        line(o, "M" + std::to_string(i % 13), 1, b, rates[static_cast<std::size_t>(i + 1) % 3]);
        // Every tenth order is refunded, 20 in all at 50 lira or less. A VAT bucket stops at 0, so
        // the buckets can match the net just while the refunds at a rate stay below the sales at
        // that rate.
        if (i % 10 == 3) {
            const double rate = rates[static_cast<std::size_t>(i) % 3];
            refund(o, std::uniform_int_distribution<int>(100, 5000)(rng),
                   counter_methods[static_cast<std::size_t>(i) % 4], at(13, 45), rate == 1 ? rates[1] : rate);
        }
        sold.push_back(o);
    }
    for (int i = 0; i < 40; ++i) {
        const auto s = bill(at(7));
        const double a = kurus(100, 30000);
        const double service = i % 3 == 0 ? kurus(100, 1000) : 0;
        line(bill_order(s, at(7, 10)), "T" + std::to_string(i % 7), 1, a, rates[static_cast<std::size_t>(i) % 3]);
        line(bill_order(s, at(8, 10)), "U" + std::to_string(i % 5), 2, 40, rates[static_cast<std::size_t>(i + 1) % 3]);
        sql("UPDATE sessions SET service_charge = ?1 WHERE local_id = ?2", service, s);
        // The service charge is part of what the guests pay. Leaving it out here would make the
        // payments fall short of the amount the VAT split works from.
        const double total = round2(a + 40 + service);
        const double first = round2(total / 3);
        pay(s, bill_methods[static_cast<std::size_t>(i) % 5], first, at(9), 2);
        // The second payment is the exact remainder, by another method than the first, and the two
        // tips of 2 and 1 make up the 3 on the closed bill.
        pay(s, bill_methods[static_cast<std::size_t>(i + 2) % 5], round2(total - first), at(12), 1);
        close_bill(s, at(12), {.total = total, .tip = 3});
    }

    const auto r = z(kOpen1, kClose1);
    EXPECT_GT(r.total_revenue, 0);
    EXPECT_GT(r.refund_count, 0);
    // The online figure is held in cents, unlike the others, and has to be converted before it is
    // added.
    EXPECT_DOUBLE_EQ(
        round2(r.cash_revenue + r.card_revenue + r.meal_card_revenue + r.account_revenue + cents_to_lira(r.online)),
        r.total_revenue);
    EXPECT_DOUBLE_EQ(r.net_revenue, round2(r.total_revenue - r.refund_total));
    double gross = 0;
    // Within each bucket base and VAT must make the gross, and the buckets together must make the
    // net. Refunds thus have to lower both sides by the same amount.
    for (const auto& b : r.vat_breakdown) {
        gross += b.gross;
        EXPECT_DOUBLE_EQ(round2(b.base + b.vat), b.gross) << b.rate;
    }
    EXPECT_DOUBLE_EQ(round2(gross), r.net_revenue);
}

// One day of sales in odd kuruş, over two businesses: the day report, the day's Z and what each business took add
// up to the same kuruş.
TEST_F(ZReportTest, DayReportZAndBusinessesAgreeToTheKurus) {
    // The lines below belong to businesses 1 and 2, and the settlement has to return a row for
    // each of them.
    sql("INSERT INTO businesses (id, name, short_code, color, is_active, sort_order, updated_at) "
        "VALUES (2, 'Bar', 'B', '#000000', 1, 1, 'x')");
    std::mt19937 rng(92);
    auto kurus = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng) / 100.0; };
    auto minute = [&] { return at(6 + std::uniform_int_distribution<int>(0, 479)(rng) / 60, 7); };
    // The rate is fixed at 10, as this test compares takings and not VAT.
    const auto business_line = [&](std::int64_t order, const char* name, double total, std::int64_t business) {
        sql("INSERT INTO order_items (order_local_id, name_snapshot, qty, unit_price, line_total, vat_rate, status, "
            "business_id) VALUES (?1, ?2, 1, ?3, ?3, 10, 'sent', ?4)",
            order, name, total, business);
    };
    for (int i = 0; i < 150; ++i) {
        // Amounts such as 0.07, 33.33 and 0.01: sums of them drift in binary.
        const double a = i % 5 == 0 ? 0.07 : kurus(1, 9999);
        const double b = i % 7 == 0 ? 33.33 : kurus(1, 999);
        const double total = round2(a + b);
        Counter c{.total = total, .at = minute()};
        // The three ways to pay take turns: cash, card, and a third in cash with the rest on the
        // card. No meal card, account or online payment occurs, so whatever is not cash is card
        // money.
        switch (i % 3) {
            case 0:
                c.cash = total;
                break;
            case 1:
                c.method = "kart";
                c.card = total;
                break;
            default:
                c.method = "parcali";
                c.cash = round2(total / 3);
                c.card = round2(total - *c.cash);
        }
        const auto o = counter(c);
        business_line(o, "Kahve", a, 1);
        business_line(o, "Su", b, 2);
    }
    for (int i = 0; i < 30; ++i) {
        const auto s = bill(at(7));
        const double a = kurus(1, 30000);
        const double b = i % 4 == 0 ? 0.01 : kurus(1, 3000);
        const auto o = bill_order(s, at(7, 20));
        business_line(o, "Köfte", a, 1);
        business_line(o, "Rakı", b, 2);
        const double total = round2(a + b);
        // A seventh rarely comes out in whole kuruş; the second payment takes the remainder, so
        // the bill is still paid exactly.
        const double first = round2(total / 7);
        pay(s, "nakit", first, at(8));
        pay(s, i % 2 ? "kart" : "nakit", round2(total - first), at(12));
        close_bill(s, at(12), {.total = total});
    }

    const auto zr = z(kOpen1, kClose1);
    // The day report covers the calendar day and the Z the hours from 09:00 to 17:00 in Istanbul.
    // They can be compared because each sale and payment above lies within those hours.
    auto day = build_day_report(conn(), "2026-03-01");
    ASSERT_TRUE(day) << day.error().full();
    auto businesses = business::business_settlement(conn(), kOpen1, kClose1);
    ASSERT_TRUE(businesses) << businesses.error().full();
    ASSERT_EQ(businesses->size(), 2u);
    // The settlement is in whole cents, so its rows add up without rounding.
    std::int64_t cash = 0, non_cash = 0;
    for (const auto& row : *businesses) {
        cash += row.cash_cents;
        non_cash += row.non_cash_cents;
    }

    EXPECT_GT(zr.total_revenue, 0);
    // Both sides are rounded and turned into integer cents, so the comparison is exact to the
    // kuruş and ignores binary drift in the sums.
    EXPECT_EQ(to_cents(round2(day->total_revenue)), to_cents(round2(zr.total_revenue)));
    EXPECT_EQ(to_cents(round2(day->cash_revenue)), to_cents(round2(zr.cash_revenue)));
    EXPECT_EQ(to_cents(round2(day->card_revenue)), to_cents(round2(zr.card_revenue)));
    EXPECT_EQ(cash, to_cents(round2(zr.cash_revenue)));
    // The non-cash part equals the card revenue just because no other non-cash method was used
    // above.
    EXPECT_EQ(non_cash, to_cents(round2(zr.card_revenue)));
    EXPECT_EQ(cash + non_cash, to_cents(round2(zr.total_revenue)));
}

// Three sessions: 09:00 to 02:00 across midnight, then two on the next business day, with sales, bills paid across
// sessions, refunds, tips, waste, write-offs, unverified payments and cross-day rows. Their Zs add up to the Z of
// the joined window, nothing counted twice, and each closed Z rebuilt later gives the same money.
TEST_F(ZReportTest, ZReportsAddUp) {
    // Istanbul 2026-03-01 09:00 to 2026-03-02 02:00, 2026-03-02 09:00 to 15:00, 15:00 to 23:00.
    const std::vector<std::pair<std::string, std::string>> sessions = {
        {at(6), at(23)}, {at(30), at(36)}, {at(36), at(44)}};
    std::mt19937 rng(451);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    auto kurus = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng) / 100.0; };
    const std::vector<std::string> counter_methods = {"nakit", "kart", "parcali", "meal_card", "account"};
    const std::vector<std::string> bill_methods = {"nakit", "kart", "meal_card", "account", "online"};
    const std::vector<double> rates = {1, 10, 20};

    std::vector<std::int64_t> unpaid;        // pay-later counter orders still open
    std::vector<std::int64_t> half_paid;     // bills with a first payment, no new orders after it
    std::vector<std::int64_t> unpaid_bills;  // bills with orders and no payment yet
    std::vector<std::int64_t> sold;
    std::vector<EndOfDayReport> built;
    for (std::size_t k = 0; k < sessions.size(); ++k) {
        // Reads the hour count back out of the stamp, the reverse of at(): "2026-03-02T06:00"
        // gives 6 + 24 * (2 - 1) = 30.
        const int start_hour =
            std::stoi(sessions[k].first.substr(11, 2)) + 24 * (std::stoi(sessions[k].first.substr(8, 2)) - 1);
        const int end_hour =
            std::stoi(sessions[k].second.substr(11, 2)) + 24 * (std::stoi(sessions[k].second.substr(8, 2)) - 1);
        // The hour drawn is below end_hour, so each stamp lies inside the session. Nothing may
        // fall into the pause between the first two sessions, from at(23) to at(30): the joined
        // window would count it, but no single Z would.
        auto when = [&] { return at(start_hour + pick(end_hour - start_hour), pick(60)); };
        // Earlier sessions' pay-later orders and bills are paid here.
        for (const auto o : unpaid) pay_later(o, when(), counter_methods[static_cast<std::size_t>(pick(5))]);
        // Emptied before the loop further down adds this session's own orders, so that an order is
        // paid once and in a later session than it was taken.
        unpaid.clear();
        for (const auto s : half_paid) {
            // With the 15 paid in the session before, the 25 complete the bill of 40.
            pay(s, bill_methods[static_cast<std::size_t>(pick(5))], 25, when(), 1);
            close_bill(s, at(end_hour - 1), {.total = 40, .tip = 2, .guests = 2, .rounding = 0.1});
        }
        half_paid.clear();
        for (const auto s : unpaid_bills) {
            // Marked as needing verification, so the unverified figures have something to add up.
            pay(s, "kart", 30, when(), 0, 1);
            if (pick(2)) {
                close_bill(s, at(end_hour - 1), {.total = 30, .guests = 3});
            } else {
                // 30 + 5 paid on a total of 50: the write-off leaves a loss of 15 in this session.
                pay(s, "nakit", 5, at(end_hour - 1));
                close_bill(s, at(end_hour - 1), {.status = "written_off", .total = 50});
            }
        }
        unpaid_bills.clear();
        for (int i = 0; i < 40; ++i) {
            const double a = kurus(100, 9000);
            const std::string& method = counter_methods[static_cast<std::size_t>(pick(5))];
            Counter c{.total = a, .at = when(), .method = method, .source = pick(6) == 0 ? "paket" : "pos"};
            if (method == "parcali") {
                c.cash = round2(a / 2);
                c.card = round2(a - *c.cash);
            }
            // About one in five of the "pos" orders is left to pay later. The split amounts are
            // cleared with the method, since no money has been taken yet.
            if (pick(5) == 0 && c.source == "pos") {
                c.payment_status = "unpaid";
                c.method = "nakit";  // the method is the one it is paid with later
                c.cash = std::nullopt;
                c.card = std::nullopt;
            }
            const auto o = counter(c);
            line(o, "P" + std::to_string(pick(6)), 1 + pick(3), a, rates[static_cast<std::size_t>(pick(3))]);
            (c.payment_status ? unpaid : sold).push_back(o);
        }
        for (int i = 0; i < 3; ++i) line(counter({.total = 9, .at = when(), .source = "personel"}), "Çay", 1, 9);
        for (int i = 0; i < 8; ++i) {
            const auto s = bill(when());
            line(bill_order(s, at(start_hour, 1)), "B" + std::to_string(pick(4)), 1, 40,
                 rates[static_cast<std::size_t>(pick(3))]);
            // Half of the bills get a first payment of 15 in the session's last hour and the rest
            // none. Both kinds are settled in the next session, which tests takings, losses and
            // VAT across a close.
            if (i % 2) {
                pay(s, bill_methods[static_cast<std::size_t>(pick(5))], 15, at(end_hour - 1), 0, pick(2));
                half_paid.push_back(s);
            } else {
                unpaid_bills.push_back(s);
            }
        }
        for (int i = 0; i < 4; ++i) {
            // Orders sold in earlier sessions stay in the list, so a refund can concern a sale
            // that an earlier Z already covers. The same order may be drawn more than once.
            const auto o = sold[static_cast<std::size_t>(pick(static_cast<int>(sold.size())))];
            // Four refunds of at most 9.99 a session stay small beside the sales. A bucket pushed
            // to 0 in one session would lose part of the refund, and the sum would no longer match
            // the joined window.
            refund(o, 100 + pick(900), counter_methods[static_cast<std::size_t>(pick(4))], when(),
                   rates[static_cast<std::size_t>(pick(3))]);
        }
        cross_day(kurus(100, 900), pick(2), pick(2), when());
        waste("Süt", 0.5 + pick(3), 1234, when());
        drawer(pick(2) ? "paid_in" : "paid_out", kurus(100, 5000), when());
        account_cash(kurus(100, 5000), when());
        // Opened at the very stamp the session starts with, so the lower end of the window has to
        // be inclusive for the shift to be reported.
        shift(at(start_hour));
        // Built now, before later sessions pay, close or refund what this one left behind. The
        // rebuild at the end is compared with this state.
        built.push_back(z(sessions[k].first, sessions[k].second));
    }
    // Left open past the last session: none of its Zs, and not the union's.
    for (const auto o : unpaid) pay_later(o, at(45));

    // One window from the first opening to the last close, pauses included; it is built once all
    // rows are in place.
    const EndOfDayReport all = z(sessions.front().first, sessions.back().second);
    // The figures that must add up across sessions, in a fixed order so that they can be summed by
    // index. order_count is not among them, because an order taken in one session and paid in
    // another counts in both.
    auto money = [](const EndOfDayReport& r) {
        return std::vector<double>{r.total_revenue,
                                   r.cash_revenue,
                                   r.card_revenue,
                                   r.meal_card_revenue,
                                   r.account_revenue,
                                   r.ar_cash_collected,
                                   r.cash_movements_net,
                                   static_cast<double>(r.online),
                                   r.refund_total,
                                   r.refund_cash,
                                   r.refund_card,
                                   r.refund_meal_card,
                                   r.refund_account,
                                   r.cross_day_refund_total,
                                   r.cross_day_refund_cash,
                                   r.net_revenue,
                                   r.paket_revenue,
                                   r.unfiscalized_total,
                                   r.tip_total,
                                   r.tip_cash,
                                   r.tip_card,
                                   r.waste_cost,
                                   r.loss_total,
                                   r.unverified_total,
                                   r.cash_rounding_diff};
    };
    // The prefix keeps staff consumption apart from a sale of a product with the same name.
    auto quantities = [](const EndOfDayReport& r, std::map<std::string, std::int64_t>& into) {
        for (const auto& p : r.products) into[p.name] += p.qty;
        for (const auto& p : r.personnel_items) into["personel " + p.name] += p.qty;
    };
    // Summed in integer cents, so the buckets can be compared exactly. The rates serve as map
    // keys; they are the same whole numbers in each report.
    auto buckets = [](const EndOfDayReport& r, std::map<double, std::int64_t>& into) {
        for (const auto& b : r.vat_breakdown) into[b.rate] += to_cents(round2(b.gross));
    };

    std::vector<double> summed(money(all).size(), 0.0);
    std::map<std::string, std::int64_t> qty, all_qty;
    std::map<double, std::int64_t> vat, all_vat;
    std::int64_t shifts = 0, refunds = 0, cross = 0, losses = 0;
    for (const auto& r : built) {
        const auto m = money(r);
        for (std::size_t i = 0; i < m.size(); ++i) summed[i] += m[i];
        quantities(r, qty);
        buckets(r, vat);
        shifts += static_cast<std::int64_t>(r.shifts.size());
        refunds += r.refund_count;
        cross += r.cross_day_refund_count;
        losses += r.loss_count;
    }
    quantities(all, all_qty);
    buckets(all, all_vat);
    const auto want = money(all);
    // The sums of doubles are rounded first, as adding three reports may drift. The number in the
    // message is the position in the list that money() returns.
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_DOUBLE_EQ(round2(summed[i]), want[i]) << "figure " << i;
    EXPECT_EQ(qty, all_qty);
    EXPECT_EQ(vat, all_vat);
    EXPECT_EQ(shifts, 3);
    EXPECT_EQ(refunds, all.refund_count);
    EXPECT_EQ(cross, all.cross_day_refund_count);
    EXPECT_EQ(losses, all.loss_count);
    // Sums of zeros would agree as well; these checks make sure that losses, unverified payments
    // and tips did occur.
    EXPECT_GT(all.loss_count, 0);
    EXPECT_GT(all.unverified_total, 0);
    EXPECT_GT(all.tip_total, 0);

    for (std::size_t k = 0; k < sessions.size(); ++k) {
        // By now the open orders and bills of the earlier sessions have been paid, closed or
        // refunded. A Z that looked at the present state of a row instead of its stamps would give
        // other money here than when it was first built.
        EXPECT_EQ(money(z(sessions[k].first, sessions[k].second)), money(built[k])) << "session " << k + 1;
        EXPECT_EQ(z(sessions[k].first, sessions[k].second).vat_breakdown, built[k].vat_breakdown);
    }
}

}  // namespace
}  // namespace tavolin::reports
