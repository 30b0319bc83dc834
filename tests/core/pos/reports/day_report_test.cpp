/*
 * Checks the end-of-day report by writing sales as plain rows and comparing the figures that come
 * back. Helpers insert counter orders, order lines, table bills, payments and refunds, and
 * report() runs build_day_report for one day. A counter order carries its day and payment on its
 * own row, while a table bill gets its money from payment rows that each have a settlement day.
 * Some tests call the VAT split, the seating figures or the meal card merge directly. The last
 * test replaces fixed figures with random sales and checks sums that must agree.
 */
#include "core/pos/reports/day_report.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/pos/reports/sections.hpp"
#include "core/pos/reports/vat.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/util/money.hpp"
#include "tests/core/pos/orders/orders_fixture.hpp"

namespace tavolin::reports {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kD = "2026-03-01";
constexpr const char* kNext = "2026-03-02";
// Noon of the day in Istanbul (UTC+3), well inside its window.
constexpr const char* kNoon = "2026-03-01T09:00:00+00:00";

class DayReportTest : public orders::testing::OrdersFixture {
protected:
    // Designated initializers must follow this field order in C++. The defaults describe a sent
    // cash sale on the first day.
    struct Counter {
        double total = 0;
        std::string method = "nakit";
        std::string day = kD;
        std::string source = "pos";
        std::optional<std::string> payment_status = std::nullopt;
        std::optional<double> cash = std::nullopt;
        std::optional<double> card = std::nullopt;
        std::optional<double> meal_card = std::nullopt;
        std::optional<std::string> provider = std::nullopt;
        std::string status = "sent";
        double discount = 0;
    };
    // created_at is the same noon whatever day is given, so only the day column moves a sale to
    // another day. The discount is stored but not subtracted, so the caller passes a total that is
    // already reduced.
    std::int64_t counter(const Counter& c) {
        sql("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, source, total, "
            "subtotal, created_at, day, queue_no, payment_method, payment_status, cash_amount, card_amount, "
            "meal_card_amount, meal_card_provider, discount_applied) "
            "VALUES (0, 0, 1, 'K-1', ?1, ?2, ?3, ?3, ?4, ?5, 7, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
            c.status, c.source, c.total, std::string(kNoon), c.day, c.method, c.payment_status, c.cash, c.card,
            c.meal_card, c.provider, c.discount);
        return conn().last_insert_rowid();
    }
    // The line total is stored as the unit price too. A line of 2 with total 20 has unit price 20,
    // so a report that multiplied the two would show 40.
    void line(std::int64_t order, std::string_view name, std::int64_t qty, double total,
              std::optional<double> rate = 10, std::string_view status = "sent") {
        sql("INSERT INTO order_items (order_local_id, name_snapshot, qty, unit_price, line_total, vat_rate, status) "
            "VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?6)",
            order, name, qty, total, rate, status);
    }
    // Each bill gets a table of its own, which matters for the turnover figure that divides by
    // tables. The total is just what the caller passes and is not summed from the lines.
    std::int64_t bill(std::string_view status = "closed", double total = 0) {
        const auto table = next_table++;
        add_table(table);
        const auto s = add_session(table, "2026-03-01T08:00:00+00:00", status);
        sql("UPDATE sessions SET total = ?1, settled_day = ?2 WHERE local_id = ?3", total,
            status == "open" ? std::optional<std::string>() : std::optional<std::string>(kD), s);
        return s;
    }
    std::int64_t bill_order(std::int64_t session, std::string_view day = kD) {
        sql("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, source, "
            "created_at, day) VALUES (?1, 0, 1, 'M-1', 'sent', 'pos', ?2, ?3)",
            session, std::string(kNoon), day);
        return conn().last_insert_rowid();
    }
    // The day here is the day the money counts on, and it may differ from the day of the bill's
    // orders.
    void pay(std::int64_t session, std::string_view method, double amount, std::string_view day = kD,
             std::optional<std::string> provider = std::nullopt, double tip = 0, int needs_verify = 0) {
        sql("INSERT INTO session_payments (session_local_id, method, amount, created_at, settled_day, "
            "meal_card_provider, tip_amount, needs_verify) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
            session, method, amount, std::string(kNoon), day, provider, tip, needs_verify);
    }
    void refund(std::int64_t order, std::int64_t cents, std::string_view method,
                std::optional<std::string> vat_json = std::nullopt) {
        sql("INSERT INTO refunds (order_local_id, day, created_at, amount_cents, method, scope, vat_breakdown_json) "
            "VALUES (?1, ?2, ?3, ?4, ?5, 'partial', ?6)",
            order, std::string(kD), std::string(kNoon), cents, method, vat_json);
    }
    // A failure is recorded with its error text and an empty report is returned, so the test can
    // go on without reading a missing value.
    EndOfDayReport report(std::string_view day = kD) {
        auto r = build_day_report(conn(), day);
        EXPECT_TRUE(r) << r.error().full();
        return r ? *r : EndOfDayReport{};
    }
    std::int64_t next_table = 1;
};

TEST_F(DayReportTest, EmptyDayIsAllZero) {
    // Comparing the whole struct also catches a stray figure in a field that no line here names.
    EndOfDayReport want;
    want.day = kD;
    EXPECT_EQ(report(), want);
}

TEST_F(DayReportTest, CounterSales) {
    // A pay-later order not yet paid: products and order_count only.
    line(counter({.total = 30, .payment_status = "unpaid"}), "Tost", 1, 30);
    // Split 100 = 60 + 40; split 50 with no cash part recorded.
    line(counter({.total = 100, .method = "parcali", .cash = 60, .card = 40}), "Kebap", 1, 100);
    // The missing cash part counts as zero: this sale adds nothing to cash and its 50 to card.
    line(counter({.total = 50, .method = "parcali", .card = 50}), "Pide", 1, 50);
    line(counter({.total = 20, .method = "kart"}), "Su", 2, 20);
    // Left out of the sales: staff, complimentary, void, another day.
    line(counter({.total = 15, .source = "personel"}), "Çay", 3, 15);
    line(counter({.total = 0, .source = "bedelsiz"}), "Kek", 1, 0);
    line(counter({.total = 99, .status = "void"}), "Tost", 1, 99);
    line(counter({.total = 99, .day = kNext}), "Tost", 1, 99);
    // A package order, in the sales and in its own figure.
    line(counter({.total = 25, .source = "paket"}), "Lahmacun", 1, 25);

    const auto r = report();
    // Revenue is 100 + 50 + 20 + 25. Cash is 60 from the split plus the 25 package order, and card
    // is 40 + 50 + 20. The unpaid 30 is in none of these but is the fifth order.
    EXPECT_DOUBLE_EQ(r.total_revenue, 195);
    EXPECT_DOUBLE_EQ(r.cash_revenue, 85);
    EXPECT_DOUBLE_EQ(r.card_revenue, 110);
    EXPECT_EQ(r.order_count, 5);
    EXPECT_DOUBLE_EQ(r.paket_revenue, 25);
    EXPECT_EQ(r.paket_count, 1);
    // Products come with the largest amount first, so their order is checked as well as their
    // sums.
    EXPECT_EQ(r.products,
              (std::vector<ProductSale>{
                  {"Kebap", 1, 100}, {"Pide", 1, 50}, {"Tost", 1, 30}, {"Lahmacun", 1, 25}, {"Su", 2, 20}}));
    EXPECT_EQ(r.personnel_items, (std::vector<ProductSale>{{"Çay", 3, 15}}));
    EXPECT_EQ(r.bedelsiz_items, (std::vector<ProductSale>{{"Kek", 1, 0}}));
}

TEST_F(DayReportTest, TableBillOverTwoDaysAndMergedProducts) {
    const auto b = bill();
    // The half kuruş tests rounding: 20.005 plus the counter's 40 is 60.005, reported as 60.01,
    // and 59.995 becomes 60.
    line(bill_order(b), "Çay", 1, 20.005);
    line(bill_order(b), "Köfte", 1, 59.995);
    pay(b, "nakit", 50, kD);
    pay(b, "kart", 30, kNext);
    line(counter({.total = 40}), "Çay", 2, 40);

    const auto d = report();
    EXPECT_EQ(d.products, (std::vector<ProductSale>{{"Çay", 3, 60.01}, {"Köfte", 1, 60}}));
    // Cash is the bill's 50 plus the counter's 40. The bill has two orders but counts once, which
    // makes 2 with the counter sale.
    EXPECT_DOUBLE_EQ(d.cash_revenue, 90);
    EXPECT_DOUBLE_EQ(d.card_revenue, 0);
    EXPECT_EQ(d.order_count, 2);

    const auto next = report(kNext);
    // The later payment brings its 30 and a count of one to this day, but no products, because
    // both orders are dated the day before.
    EXPECT_TRUE(next.products.empty());
    EXPECT_DOUBLE_EQ(next.card_revenue, 30);
    EXPECT_DOUBLE_EQ(next.total_revenue, 30);
    EXPECT_EQ(next.order_count, 1);
}

TEST_F(DayReportTest, OnlineMealCardAccountAndRefunds) {
    const auto b = bill();
    pay(b, "online", 12.34);
    pay(b, "meal_card", 25, kD, "Ticket");
    pay(b, "account", 10);
    line(counter({.total = 200, .method = "parcali", .cash = 150, .meal_card = 50, .provider = "Ticket"}), "X", 1, 200);
    line(counter({.total = 30, .method = "meal_card", .provider = "Sodexo"}), "Y", 1, 30);
    line(counter({.total = 35, .method = "meal_card"}), "Z", 1, 35);
    // A meal card part of 0 must not raise the count of the provider it names.
    line(counter({.total = 40, .method = "parcali", .cash = 40, .meal_card = 0, .provider = "Sodexo"}), "W", 1, 40);
    const auto acc = counter({.total = 15, .method = "account"});
    refund(acc, 500, "online");
    refund(acc, 300, "nakit");

    const auto r = report();
    // This figure is in cents, unlike the lira amounts around it, so 12.34 reads 1234.
    EXPECT_EQ(r.online, 1234);
    // The 75 joins 25 from the bill with 50 from the split order. The sale without a provider
    // keeps its own row under an empty name.
    EXPECT_EQ(r.meal_card_providers,
              (std::vector<MealCardProviderSale>{{"Ticket", 75, 2}, {"", 35, 1}, {"Sodexo", 30, 1}}));
    EXPECT_DOUBLE_EQ(r.meal_card_revenue, 140);
    EXPECT_DOUBLE_EQ(r.account_revenue, 25);
    EXPECT_EQ(r.account_count, 2);
    // The refunds are 5 and 3. The 5 went back online and appears in none of the four method
    // figures checked here, so they add up to 3 while the total is 8.
    EXPECT_DOUBLE_EQ(r.refund_total, 8);
    EXPECT_DOUBLE_EQ(r.refund_cash, 3);
    EXPECT_DOUBLE_EQ(r.refund_card + r.refund_meal_card + r.refund_account, 0);
    EXPECT_EQ(r.refund_count, 2);
    // The bill's payments, 12.34 + 25 + 10, make the 47.34. Revenue is then 367.34 and net revenue
    // 359.34.
    EXPECT_DOUBLE_EQ(r.total_revenue, 200 + 30 + 35 + 40 + 15 + 47.34);
    EXPECT_DOUBLE_EQ(r.net_revenue, round2(r.total_revenue - 8));
}

TEST_F(DayReportTest, BadDayTextsFailTheReport) {
    auto bad = build_day_report(conn(), "2026-13-01");
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error().full(), HasSubstr("gecersiz gun anahtari: 2026-13-01"));

    // Havana moves its clock from 00:00 to 01:00: that midnight never happens.
    ASSERT_TRUE(store::set_business_tz("America/Havana"));
    auto gap = build_day_report(conn(), "2023-03-12");
    // The zone is put back before the assertion, because a failing ASSERT leaves the test at once
    // and Havana would stay set.
    store::set_business_tz("Europe/Istanbul");
    ASSERT_FALSE(gap);
    EXPECT_THAT(gap.error().full(), HasSubstr("gun UTC'ye cevrilemedi: 2023-03-12"));
}

TEST_F(DayReportTest, SecondarySections) {
    const auto paid_off = bill("written_off", 50);
    pay(paid_off, "nakit", 60);  // overpaid: no loss, still a write-off
    const auto lost = bill("written_off", 80);
    pay(lost, "nakit", 30);
    line(bill_order(lost), "Lost", 1, 80);
    const auto tipped = bill("closed", 100);
    pay(tipped, "kart", 100, kD, std::nullopt, 5, 1);
    // Cut to whole seconds the stay is exactly 30 minutes; with the fractions it would be 29
    // minutes and 59.2 seconds.
    sql("UPDATE sessions SET tip = 5, closed_at = '2026-03-01T09:30:00.100+00:00', "
        "opened_at = '2026-03-01T09:00:00.900+00:00', guest_count = 3 WHERE local_id = ?1",
        tipped);

    const auto r = report();
    // Both write-offs are counted, but the loss is 80 - 30 = 50. The 10 overpaid on the first bill
    // does not reduce it.
    EXPECT_EQ(r.loss_count, 2);
    EXPECT_DOUBLE_EQ(r.loss_total, 50);
    EXPECT_TRUE(std::none_of(r.products.begin(), r.products.end(), [](const auto& p) { return p.name == "Lost"; }));
    // The tip is written on the bill and again on its payment, yet must be counted once, as 5 and
    // not 10.
    EXPECT_DOUBLE_EQ(r.tip_total, 5);
    EXPECT_DOUBLE_EQ(r.tip_card, 5);
    EXPECT_EQ(r.tips_by_staff, (std::vector<TipEntry>{{std::nullopt, "Bilinmiyor", 1, 5}}));
    EXPECT_EQ(r.unfiscalized_count, 1);
    EXPECT_DOUBLE_EQ(r.unfiscalized_total, 100);
    EXPECT_EQ(r.unverified_payments.size(), 1u);
    EXPECT_DOUBLE_EQ(r.unverified_total, 100);
    // The written-off bills are not closed sessions, but their tables are still in the divisor, so
    // turnover is 1 / 3, rounded to 0.33.
    EXPECT_EQ(r.seating.closed_sessions, 1);
    EXPECT_DOUBLE_EQ(r.seating.avg_seating_min, 30.0);
    EXPECT_DOUBLE_EQ(r.seating.turnover_per_table, round2(1.0 / 3.0));
}

TEST(SeatingStats, WholeSecondsAndNoTables) {
    const std::vector<SeatingRow> rows = {
        {"2026-03-01T12:00:00.900+00:00", "2026-03-01T12:30:00.100+00:00", 2},
        {"2026-03-01T12:00:00+00:00", "2026-03-01T11:00:00+00:00", 1},  // runs backwards: not timed
        {"nonsense", "2026-03-01T11:00:00+00:00", 1},
        {"2026-03-01T12:00:00+00:00", std::nullopt, 4},
    };
    const auto s = seating_stats(rows, 0);
    // Three rows have a closing time, and the guests of all four add up to 8. Only the first row
    // can be timed, so the average is its 30 minutes. With no tables the turnover is 0 instead of
    // a division by zero.
    EXPECT_EQ(s, (SeatingStats{3, 8, 30.0, 0}));
    EXPECT_DOUBLE_EQ(seating_stats(rows, 2).turnover_per_table, 1.5);
}

TEST(MergeMealCardProviders, FirstMetOrderKeepsTies) {
    const std::vector<MealCardProviderSale> counter = {{"A", 10, 1}, {"B", 30, 2}};
    // A grows to 10 + 25 = 35 and passes B, so sorting has to happen after the merge.
    EXPECT_EQ(merge_meal_card_providers(counter, {{"A", 25, 1}}),
              (std::vector<MealCardProviderSale>{{"A", 35, 2}, {"B", 30, 2}}));
    // Here A reaches 10 + 20 = 30, level with B, and stays in front.
    EXPECT_EQ(merge_meal_card_providers(counter, {{"A", 20, 1}}),
              (std::vector<MealCardProviderSale>{{"A", 30, 2}, {"B", 30, 2}}));
}

// The VAT split counts a bill once, on its first settlement day, and never unpaid or lost bills.
TEST_F(DayReportTest, VatOfBillsByTheirSettlementDay) {
    // bill() puts the first day on the session row, but the only payment is on the next day. The
    // payment's day decides where the VAT goes, for the orders of both days.
    const auto carried = bill("closed", 0);
    sql("UPDATE sessions SET service_charge = 10 WHERE local_id = ?1", carried);
    line(bill_order(carried, kD), "A", 1, 50, 10);
    line(bill_order(carried, kNext), "B", 1, 50, 10);
    pay(carried, "nakit", 110, kNext);
    const auto open = bill("open");
    line(bill_order(open), "C", 1, 70, 20);
    const auto lost = bill("written_off");
    line(bill_order(lost, kNext), "D", 1, 70, 20);
    pay(lost, "nakit", 5, kNext);

    EXPECT_TRUE(vat_breakdown(conn(), kD, kD, false)->empty());
    // The lines make 100 and the service charge 10, so the gross is 110: a base of 100 and 10 of
    // VAT. The range over both days gives the same bucket, not a double one.
    EXPECT_EQ(*vat_breakdown(conn(), kNext, kNext, false), (std::vector<VatBucket>{{10, 100, 10, 110}}));
    EXPECT_EQ(*vat_breakdown(conn(), kD, kNext, false), (std::vector<VatBucket>{{10, 100, 10, 110}}));
}

TEST_F(DayReportTest, VatCounterTakesNoBoxMenuCredit) {
    // A box menu sold at the counter on an earlier day: bill 0 used to carry its credit into every later day.
    sql("INSERT INTO menu_items (id, name, price, updated_at) VALUES (1, 'Menü', 100, '2026-01-01T00:00:00+00:00'), "
        "(2, 'Kola', 30, '2026-01-01T00:00:00+00:00')");
    const auto earlier = counter({.total = 100, .day = "2026-02-27"});
    // Written by hand because line() leaves menu_item_id out. Both counter orders have session 0,
    // so anything grouped by bill alone would mix their days.
    sql("INSERT INTO order_items (order_local_id, menu_item_id, name_snapshot, qty, unit_price, line_total, "
        "vat_rate) VALUES (?1, 2, 'Kola', 1, 30, 30, 20)",
        earlier);
    line(counter({.total = 60}), "Kola", 2, 60, 20);
    EXPECT_EQ(*vat_breakdown(conn(), kD, kD, false), (std::vector<VatBucket>{{20, 50, 10, 60}}));
}

TEST_F(DayReportTest, VatDiscountAddsUpToTheKurus) {
    const auto o = counter({.total = 19.99, .discount = 0.01});
    line(o, "A", 1, 10, 10);
    line(o, "B", 1, 10, 20);
    // The discount of 0.01 would be half a kuruş per rate if split evenly. It falls whole on the
    // 20 % bucket, so 10 + 9.99 matches the order's 19.99, and in each bucket base and VAT add up
    // to the gross.
    const auto buckets = *vat_breakdown(conn(), kD, kD, false);
    ASSERT_EQ(buckets.size(), 2u);
    EXPECT_DOUBLE_EQ(round2(buckets[0].gross + buckets[1].gross), 19.99);
    EXPECT_EQ(buckets[0], (VatBucket{10, 9.09, 0.91, 10}));
    EXPECT_EQ(buckets[1], (VatBucket{20, 8.32, 1.67, 9.99}));
}

// A seeded day of random sales in every method: the report's money adds up to the kuruş.
TEST_F(DayReportTest, DayReportAddsUp) {
    // The seed is fixed, but standard libraries may draw different numbers from the same
    // distribution. The checks below therefore compare sums with each other and not with
    // constants.
    std::mt19937 rng(20260301);
    auto kurus = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng) / 100.0; };
    const std::vector<std::string> counter_methods = {"nakit", "kart", "parcali", "meal_card", "account"};
    const std::vector<std::string> bill_methods = {"nakit", "kart", "meal_card", "account", "online"};
    const std::vector<double> rates = {1, 10, 20};
    std::vector<std::int64_t> orders;
    for (int i = 0; i < 300; ++i) {
        const std::string& method = counter_methods[static_cast<std::size_t>(i) % counter_methods.size()];
        const double a = kurus(100, 20000);
        const double b = kurus(100, 20000);
        const double total = round2(a + b);
        Counter c{.total = total, .method = method};
        if (method == "parcali") {
            // Odd orders get a meal card part and even ones 0. The card takes whatever is left, so
            // the parts add up to the total: 10.03 splits into 2.51 meal card, 3.76 cash and 3.76
            // card.
            const double meal = i % 2 ? round2(total / 4) : 0;
            c.cash = round2((total - meal) / 2);
            c.card = round2(total - meal - *c.cash);
            c.meal_card = meal;
            c.provider = "P";
        }
        const auto o = counter(c);
        // The two lines use neighbouring rates, so every order mixes two VAT rates, and the
        // repeating names make products merge across orders.
        line(o, "L" + std::to_string(i % 17), 1, a, rates[static_cast<std::size_t>(i) % 3]);
        line(o, "M" + std::to_string(i % 13), 1, b, rates[static_cast<std::size_t>(i + 1) % 3]);
        orders.push_back(o);
    }
    for (int i = 0; i < 60; ++i) {
        const auto s = bill();
        const double a = kurus(100, 30000);
        line(bill_order(s), "T" + std::to_string(i % 7), 1, a, rates[static_cast<std::size_t>(i) % 3]);
        const std::string& method = bill_methods[static_cast<std::size_t>(i) % bill_methods.size()];
        // A third is paid one way and the rest by the method two places further on. Taking the
        // rest by subtraction keeps the payments equal to the line.
        const double first = round2(a / 3);
        pay(s, method, first);
        pay(s, bill_methods[static_cast<std::size_t>(i + 2) % 5], round2(a - first));
    }
    for (int i = 0; i < 40; ++i) {
        // The highest index is 39 * 7 = 273, within the 300 orders, and no order is refunded
        // twice. Since i * 7 and i leave the same remainder by 3, the refund has the rate of the
        // order's first line.
        const auto o = orders[static_cast<std::size_t>(i) * 7];
        const std::int64_t cents = std::uniform_int_distribution<int>(100, 5000)(rng);
        const double rate = rates[static_cast<std::size_t>(i) % 3];
        // The extra "0" pads cents below ten: 1205 must become 12.05, not 12.5.
        refund(o, cents, counter_methods[static_cast<std::size_t>(i) % 4],
               "[{\"rate\": " + std::to_string(static_cast<int>(rate)) + ", \"gross\": " + std::to_string(cents / 100) +
                   "." + (cents % 100 < 10 ? "0" : "") + std::to_string(cents % 100) + "}]");
    }

    const auto r = report();
    // Each sale has to land in exactly one method or be split without remainder, or this sum
    // drifts from the total.
    EXPECT_DOUBLE_EQ(
        round2(r.cash_revenue + r.card_revenue + r.meal_card_revenue + r.account_revenue + cents_to_lira(r.online)),
        r.total_revenue);
    EXPECT_DOUBLE_EQ(r.net_revenue, round2(r.total_revenue - r.refund_total));
    double gross = 0;
    for (const auto& b : r.vat_breakdown) {
        gross += b.gross;
        EXPECT_DOUBLE_EQ(round2(b.base + b.vat), b.gross) << b.rate;
    }
    // VAT is worked out from lines and revenue from payments. They can match here because each
    // bill is paid in full on the day of its orders, and because the refunds lower the VAT gross
    // too.
    EXPECT_DOUBLE_EQ(round2(gross), r.net_revenue);
}

}  // namespace
}  // namespace tavolin::reports
