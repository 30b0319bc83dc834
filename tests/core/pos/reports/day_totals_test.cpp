/*
 * Checks that reports served from stored day totals are identical to the same reports computed
 * from the order lines. SetUp sells and closes a run of days, with each close storing that day's
 * totals. every_report renders many reports into one string, and from_lines does the same while
 * all stored totals are marked stale. The tests compare the two strings after a refresh, after
 * writes that reach closed days, and around the reopening of a day. fresh() counts the days whose
 * totals are still usable.
 */
#include "core/pos/reports/day_totals.hpp"

#include <date/date.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/pos/reports/filtered_report.hpp"
#include "core/pos/reports/product_reports.hpp"
#include "core/util/money.hpp"
#include "tests/core/pos/reports/report_world.hpp"

namespace tavolin::reports {
namespace {

using testing::LineRow;
using testing::OrderRow;

constexpr int kDays = 32;

// Day 0 is 2026-01-01, so the last one, day 31, is 2026-02-01 and the seed crosses a month end.
std::string day_text(int i) { return date::format("%F", date::sys_days{date::year{2026} / 1 / 1} + date::days{i}); }

std::string at(int i, int hour, int minute = 0) {
    return fmt::format("{}T{:02}:{:02}:00+00:00", day_text(i), hour, minute);
}

// Thirty-two business days of counter sales, table bills (some paid the next day), box menus, voids, staff meals,
// unpaid pay-later sales and a written-off bill, each day closed as the close does; a sale after a close, a reopened
// and closed-again day, and the last day left open.
class DayTotalsTest : public testing::ReportWorld {
protected:
    void SetUp() override {
        ReportWorld::SetUp();
        item(1, "Adana", 1);
        item(2, "Kola", 2, 2);
        item(3, "Menü", 1, 1, std::nullopt, true);
        item(4, "Ayran", 2);
        item(5, "Su", 2, 2);
        sql("INSERT INTO businesses (id, name, short_code, color, is_active, sort_order, updated_at) "
            "VALUES (3, 'Tatli', 'TT', '#111111', 1, 2, 'x')");
        item(6, "Künefe", std::nullopt, 3);

        std::int64_t carried = 0;
        // One transaction holds the whole seed; otherwise SQLite would commit every insert on its
        // own.
        sql("BEGIN");
        for (int i = 0; i < kDays; ++i) {
            sql("INSERT INTO day_sessions (z_no, opened_at) VALUES (?1, ?2)", i + 1, at(i, 6));
            const auto day_id = conn().last_insert_rowid();
            // Yesterday's bill is paid today: it counts on today.
            if (carried != 0) {
                pay(carried, i, "kart");
                carried = 0;
            }
            sell_day(i);
            // Days 2, 8, 14, 20 and 26 leave a bill for the following day to pay. None is left
            // over at the end, since day 27 pays the last one.
            if (i % 6 == 2) carried = table_bill(i, false);
            // Leaves the last day open. It also skips the late sale below, which 31 % 9 == 4 would
            // otherwise add.
            if (i == kDays - 1) break;
            close(day_id, at(i, 22));
            if (i == 20) {
                // Day 20 is reopened, sells 3 Ayran at 8.49 for 25.47, and closes an hour later,
                // so its totals are stored twice.
                sql("UPDATE day_sessions SET closed_at = NULL WHERE id = ?1", day_id);
                line(order({.day = day_text(i), .queue_no = 90, .method = "nakit", .created_at = at(i, 22, 30)}),
                     {.item = 4, .name = "Ayran", .qty = 3, .total = 25.47});
                close(day_id, at(i, 23));
            }
            // A counter sale while no day is open is filed under the closed day.
            if (i % 9 == 4) {
                // Days 4, 13 and 22 get a sale after their totals were stored, so those totals are
                // out of date when a test starts and need refresh().
                line(order({.day = day_text(i), .queue_no = 95, .method = "kart", .created_at = at(i, 23, 40)}),
                     {.item = 2, .name = "Kola", .qty = 1, .total = 33.33, .business = 2});
            }
        }
        sql("COMMIT");
    }

    std::uint32_t next() {
        // Unsigned arithmetic wraps by definition, so the sequence is the same on every platform.
        // The shift drops the low bits, which repeat quickly in such a generator. One extra call
        // anywhere shifts all later draws.
        seed_ = seed_ * 1664525u + 1013904223u;
        return seed_ >> 8;
    }

    // The amount is a constant 1 that does not match the bill's lines; what varies is the method
    // and the day the bill settles on.
    void pay(std::int64_t bill_id, int i, const char* method) {
        sql("INSERT INTO session_payments (session_local_id, method, amount, created_at, settled_day) "
            "VALUES (?1, ?2, 1, ?3, ?4)",
            bill_id, method, at(i, 12), day_text(i));
    }

    LineRow some_line() {
        static constexpr double kPrices[] = {17.37, 8.49, 123.45, 0.99, 41.11, 64.03};
        const std::int64_t item_id = 1 + next() % 6;
        static constexpr const char* kNames[] = {"Adana", "Kola", "Menü", "Ayran", "Su", "Künefe"};
        static constexpr std::int64_t kBusiness[] = {1, 2, 1, 1, 2, 3};
        const std::int64_t qty = 1 + next() % 4;
        // Names and businesses are looked up by item id minus one, so both arrays must stay in
        // step with the items from SetUp. Braced initializers run from left to right, which fixes
        // the order of the draws.
        LineRow l{.item = item_id,
                  .name = kNames[item_id - 1],
                  .qty = qty,
                  .total = round2(static_cast<double>(qty) * kPrices[next() % 6]),
                  .business = kBusiness[item_id - 1],
                  .cost_cents = next() % 3 == 0 ? 0 : static_cast<std::int64_t>(next() % 900)};
        // A menu names one drink, item 2 or item 5. The second form adds an entry without
        // menu_item_id, which the reports have to cope with.
        if (item_id == 3) l.modifiers = next() % 2 ? R"([{"menu_item_id":2}])" : R"([{"menu_item_id":5},{"x":1}])";
        if (next() % 5 == 0) l.pay_method = next() % 2 ? "kart" : "nakit";
        if (next() % 25 == 0) l.status = "void";
        return l;
    }

    // With pay_now false the bill has no payment yet, and the caller keeps the returned id to pay
    // it on a later day.
    std::int64_t table_bill(int i, bool pay_now) {
        const auto bill_id = bill(next() % 15 == 0 ? "written_off" : "closed");
        sql("UPDATE sessions SET opened_at = ?2 WHERE local_id = ?1", bill_id, at(i, 10));
        const auto o = order({.session = bill_id, .created_at = at(i, 10, 5)});
        for (int n = 0; n < 3; ++n) line(o, some_line());
        if (pay_now) pay(bill_id, i, next() % 2 ? "nakit" : "kart");
        return bill_id;
    }

    void sell_day(int i) {
        for (int n = 0; n < 12; ++n) {
            OrderRow o{.day = day_text(i),
                       .queue_no = n + 1,
                       .method = std::optional<std::string>(next() % 3 == 0 ? "kart" : "nakit"),
                       .created_at = at(i, 7 + n)};
            if (n == 3) o.status = "void";
            if (n == 5) o.source = "personel";
            if (n == 7) o.payment_status = "unpaid";
            const auto id = order(o);
            // The number of lines is drawn once, before the loop; the draws inside some_line do
            // not change it.
            for (std::uint32_t k = 0, lines = 1 + next() % 3; k < lines; ++k) line(id, some_line());
        }
        table_bill(i, true);
    }

    // Marks the day closed first and then stores its totals. An ASSERT in here ends only this
    // helper, not the calling test.
    void close(std::int64_t day_id, const std::string& closed_at) {
        sql("UPDATE day_sessions SET closed_at = ?2 WHERE id = ?1", day_id, closed_at);
        // Days open at 06:00 UTC, which is 09:00 in Istanbul, so the date part of opened_at is the
        // business day as well.
        const auto day =
            conn().query_value<std::string>("SELECT substr(opened_at, 1, 10) FROM day_sessions WHERE id = ?1", day_id);
        ASSERT_TRUE(day && *day);
        auto s = store_day_totals(conn(), **day);
        ASSERT_TRUE(s) << s.error().full();
    }

    std::size_t fresh() {
        // As text, the empty string sorts before every date and "~" after it, so the range takes
        // in all days.
        auto days = fresh_days(conn(), "", "~");
        EXPECT_TRUE(days) << days.error().full();
        return days ? days->size() : 0;
    }

    void refresh() {
        // The limit is far above the 32 seeded days, so one call is enough to bring the closed
        // ones up to date.
        auto n = refresh_day_totals(conn(), 1000);
        ASSERT_TRUE(n) << n.error().full();
    }

    // Every report the totals serve, in full, over ranges inside, across and beyond the seeded days; `all` false
    // keeps the widest range and the first and last filters.
    std::string every_report(bool all = true) {
        // Reports are appended in a fixed order, so two results can be compared as plain strings.
        // A full run makes 4 ranges x 5 groupings x 5 filters x 2 drink settings = 200 filtered
        // reports; the short one makes 20. The time windows below run in both cases.
        std::string out;
        const std::vector<std::pair<std::string, std::string>> ranges = {
            {day_text(0), day_text(25)},
            {"2025-12-01", "2026-03-01"},
            {day_text(20), day_text(20)},
            {day_text(kDays - 1), day_text(kDays - 1)},
        };
        // from_day is empty only until the loop fills it in. The last filter sets every condition
        // at once and has spaces around the method.
        const std::vector<FilteredReportArgs> filters = {
            {.from_day = ""},
            {.from_day = "", .business_id = 2},
            {.from_day = "", .category_id = 2},
            {.from_day = "", .pay_method = "kart"},
            {.from_day = "", .business_id = 1, .category_id = 1, .pay_method = " nakit "},
        };
        for (const auto& [from, to] : ranges) {
            if (!all && from != "2025-12-01") continue;
            for (const auto grouping : {ReportGrouping::product, ReportGrouping::category, ReportGrouping::business,
                                        ReportGrouping::day, ReportGrouping::method}) {
                for (std::size_t f = 0; f < filters.size(); ++f) {
                    if (!all && f != 0 && f + 1 != filters.size()) continue;
                    FilteredReportArgs args = filters[f];
                    for (const bool drinks : {false, true}) {
                        args.from_day = from;
                        args.to_day = to;
                        args.grouping = grouping;
                        args.include_box_drinks = drinks;
                        auto r = build_filtered_report(conn(), args);
                        EXPECT_TRUE(r) << r.error().full();
                        if (r) out += filtered_report_json(*r).dump() + "\n";
                    }
                }
            }
        }
        // Some windows start or end at noon, in the middle of a day, where a whole day's total
        // would include too much. The last one has no end.
        const std::vector<std::pair<std::string, std::optional<std::string>>> windows = {
            {"2025-12-01T00:00:00+00:00", "2026-03-01T00:00:00+00:00"},
            {at(10, 12), at(20, 12)},
            {at(3, 6), at(7, 22)},
            {at(5, 0), std::nullopt},
        };
        for (const auto& [from, to] : windows) {
            for (const auto business : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{2}}) {
                auto rows = product_sales_by_business(conn(), from, to, business);
                EXPECT_TRUE(rows) << rows.error().full();
                if (rows) out += json::OrderedJson(*rows).dump() + "\n";
            }
        }
        return out;
    }

    // The same reports with every stored total set aside, so each comes from the lines.
    std::string from_lines(bool all = true) {
        // The savepoint lets the stale marks be undone, so the stored totals are usable again
        // afterwards. ROLLBACK TO undoes the update but keeps the savepoint, hence the RELEASE.
        sql("SAVEPOINT lines_only");
        sql("UPDATE report_day_state SET fresh = 0");
        EXPECT_EQ(fresh(), 0u);
        std::string out = every_report(all);
        sql("ROLLBACK TO lines_only");
        sql("RELEASE lines_only");
        return out;
    }

    std::uint32_t seed_ = 97;
};

TEST_F(DayTotalsTest, ReportsFromStoredTotalsEqualThoseFromTheLines) {
    refresh();
    // Every closed day, the reopened one closed again included; the open day is read from its lines.
    EXPECT_EQ(fresh(), static_cast<std::size_t>(kDays - 1));
    EXPECT_EQ(every_report(), from_lines());
}

TEST_F(DayTotalsTest, AWriteThatReachesAClosedDayMakesItsTotalsStale) {
    refresh();
    const std::size_t all = fresh();
    // The open day's sales leave every closed day as it was.
    line(order({.day = day_text(kDays - 1), .queue_no = 50, .method = "nakit", .created_at = at(kDays - 1, 21)}),
         {.item = 1, .name = "Adana", .qty = 1, .total = 17.37});
    EXPECT_EQ(fresh(), all);

    // The outer value_or covers a failed query and the inner one a NULL from MIN over no rows. Id
    // 0 should match no line, so the write would change nothing and the check on fresh() would
    // fail.
    const auto line_of = [&](int day) {
        return conn()
            .query_value<std::int64_t>(
                "SELECT MIN(oi.local_id) FROM order_items oi JOIN orders o ON o.local_id = oi.order_local_id "
                "WHERE o.day = ?1 AND oi.status != 'void' AND o.status != 'void'",
                day_text(day))
            .value_or(std::nullopt)
            .value_or(0);
    };
    const auto order_of = [&](int day) {
        return conn()
            .query_value<std::int64_t>("SELECT MAX(local_id) FROM orders WHERE day = ?1 AND status != 'void'",
                                       day_text(day))
            .value_or(std::nullopt)
            .value_or(0);
    };
    // The ids are looked up when each write runs, not when the list is built. Writes are not
    // undone, so each one works on the data the earlier ones left behind.
    const std::vector<std::pair<const char*, std::function<void()>>> writes = {
        {"a line refunded in part",
         [&] {
             sql("UPDATE order_items SET qty = qty - 1, line_total = line_total - 1.11 WHERE local_id = ?1",
                 line_of(27));
         }},
        {"a line voided", [&] { sql("UPDATE order_items SET status = 'void' WHERE local_id = ?1", line_of(8)); }},
        {"an order voided", [&] { sql("UPDATE orders SET status = 'void' WHERE local_id = ?1", order_of(12)); }},
        {"a line moved to another day's order",
         [&] { sql("UPDATE order_items SET order_local_id = ?2 WHERE local_id = ?1", line_of(14), order_of(15)); }},
        {"a bill's payment taken back",
         [&] { sql("DELETE FROM session_payments WHERE settled_day = ?1", day_text(17)); }},
        {"a bill written off",
         [&] {
             sql("UPDATE sessions SET status = 'written_off' WHERE local_id = (SELECT MIN(session_local_id) FROM "
                 "session_payments WHERE settled_day = ?1)",
                 day_text(24));
         }},
        {"an item moved to another category", [&] { sql("UPDATE menu_items SET category_id = 1 WHERE id = 4"); }},
    };
    for (const auto& [what, write] : writes) {
        SCOPED_TRACE(what);
        write();
        // Only a drop is required, not a number, because some writes reach several days: moving a
        // line touches days 14 and 15, and the category change concerns an item sold on many days.
        EXPECT_LT(fresh(), all);
        // Read before the stale days are rebuilt, and after.
        EXPECT_EQ(every_report(false), from_lines(false));
        refresh();
        EXPECT_EQ(fresh(), all);
        EXPECT_EQ(every_report(false), from_lines(false));
    }
}

TEST_F(DayTotalsTest, AReopenedDayIsReadFromItsLinesUntilItClosesAgain) {
    const auto last = conn().query_value<std::int64_t>("SELECT id FROM day_sessions WHERE closed_at IS NULL");
    ASSERT_TRUE(last && *last);
    // Closing the last day and refreshing the ones with late sales makes all 32 days fresh, the
    // starting point for the counts below.
    close(**last, at(kDays - 1, 22));
    refresh();
    const std::size_t all = fresh();
    EXPECT_EQ(all, static_cast<std::size_t>(kDays));

    sql("UPDATE day_sessions SET closed_at = NULL WHERE id = ?1", **last);
    line(order({.day = day_text(kDays - 1), .queue_no = 70, .method = "kart", .created_at = at(kDays - 1, 23, 50)}),
         {.item = 6, .name = "Künefe", .qty = 2, .total = 99.99, .business = 3});
    // Only the reopened day drops out; the totals of the other 31 stay in use.
    EXPECT_EQ(fresh(), all - 1);
    EXPECT_EQ(every_report(), from_lines());
    close(**last, at(kDays - 1, 23, 55));
    // No refresh() is needed here, because close() stores the day's totals again, with the sale
    // made in between.
    EXPECT_EQ(fresh(), all);
    EXPECT_EQ(every_report(), from_lines());
}

}  // namespace
}  // namespace tavolin::reports
