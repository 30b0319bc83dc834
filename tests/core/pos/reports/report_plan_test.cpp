// Every statement of the day report's sections, of the stale-price list, of the Z report and of the product reports,
// as the migrated schema plans it: the sales tables are reached by an index, never by reading the whole table.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <string>
#include <vector>

#include "core/pos/reports/day_report.hpp"
#include "core/pos/reports/filtered_report.hpp"
#include "core/pos/reports/product_reports.hpp"
#include "core/pos/reports/sections.hpp"
#include "core/pos/reports/z_report.hpp"
#include "tests/core/pos/orders/orders_fixture.hpp"

namespace tavolin::reports {
namespace {

class ReportPlan : public orders::testing::OrdersFixture {};

int record_statement(unsigned, void* ctx, void* p, void*) {
    auto* seen = static_cast<std::set<std::string>*>(ctx);
    if (const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(p))) seen->insert(text);
    return 0;
}

TEST_F(ReportPlan, SectionsReachTheSalesTablesByAnIndex) {
    std::set<std::string> statements;
    sqlite3_trace_v2(conn().raw(), SQLITE_TRACE_STMT, record_statement, &statements);
    ASSERT_TRUE(build_day_report(conn(), "2026-03-01"));
    ASSERT_TRUE(stale_price_items(conn(), "2026-03-01"));
    // The Z of a closed and of an open day session: every statement of the session window.
    ASSERT_TRUE(build_z_report(conn(), "2026-03-01T06:00:00+00:00", std::string("2026-03-01T22:00:00+00:00")));
    ASSERT_TRUE(build_z_report(conn(), "2026-03-01T06:00:00+00:00", std::nullopt));
    // The filtered report in every grouping, with every filter and the box drinks; the product reports with and
    // without an end.
    for (const ReportGrouping g : {ReportGrouping::product, ReportGrouping::category, ReportGrouping::business,
                                   ReportGrouping::day, ReportGrouping::method}) {
        ASSERT_TRUE(build_filtered_report(conn(), {.from_day = "2026-03-01", .grouping = g}));
        ASSERT_TRUE(build_filtered_report(conn(), {.from_day = "2026-03-01",
                                                   .to_day = "2026-03-31",
                                                   .business_id = 1,
                                                   .category_id = 2,
                                                   .pay_method = "kart",
                                                   .grouping = g,
                                                   .include_box_drinks = true}));
    }
    for (const auto& end : {std::optional<std::string>("2026-03-02T00:00:00+00:00"), std::optional<std::string>()}) {
        ASSERT_TRUE(product_sales_by_business(conn(), "2026-03-01T00:00:00+00:00", end, 1));
        ASSERT_TRUE(companion_usage_report(conn(), "2026-03-01T00:00:00+00:00", end));
    }
    sqlite3_trace_v2(conn().raw(), 0, nullptr, nullptr);
    ASSERT_GT(statements.size(), 40u);

    // The names and aliases the statements give the sales tables.
    const std::set<std::string> sales = {"orders",   "order_items", "session_payments",
                                         "sessions", "refunds",     "stock_movements",
                                         "o",        "oi",          "p",
                                         "q",        "s",           "r",
                                         "m"};
    for (const std::string& sql : statements) {
        if (sql.starts_with("PRAGMA") || sql.starts_with("SELECT value FROM meta")) continue;
        auto plan = conn().prepare("EXPLAIN QUERY PLAN " + sql);
        ASSERT_TRUE(plan) << plan.error().full() << "\n" << sql;
        for (int i = 1; i <= sqlite3_bind_parameter_count(plan->raw()); ++i) {
            ASSERT_TRUE(plan->bind(i, std::string("2026-03-01")));
        }
        for (;;) {
            auto more = plan->step();
            ASSERT_TRUE(more) << more.error().full();
            if (!*more) break;
            const std::string detail = *plan->get<std::string>(3);
            // A search on the status alone reads every closed bill of the year.
            EXPECT_FALSE(detail.ends_with("(status=?)") || detail.ends_with("(status=? AND closed_at>?)"))
                << detail << "\n"
                << sql;
            if (!detail.starts_with("SCAN ")) continue;
            const std::string name = detail.substr(5, detail.find(' ', 5) - 5);
            EXPECT_FALSE(sales.contains(name)) << detail << "\n" << sql;
        }
    }
}

}  // namespace
}  // namespace tavolin::reports
