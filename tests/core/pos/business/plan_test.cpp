// Every statement of the per-business split, check, reports and report window, as SQLite plans it on the migrated
// schema: the big tables are reached by an index range, never read whole. The statements are the ones the functions
// actually run, collected by SQLite's trace hook, so a changed query is planned as it now stands.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <string>
#include <vector>

#include "core/pos/business/reports.hpp"
#include "core/pos/business/split.hpp"
#include "core/pos/business/windows.hpp"
#include "tests/core/pos/business/split_fixture.hpp"

namespace tavolin::business {
namespace {

int collect(unsigned kind, void* context, void* stmt, void*) {
    if (kind == SQLITE_TRACE_STMT) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        if (sql != nullptr) static_cast<std::set<std::string>*>(context)->insert(sql);
    }
    return 0;
}

class BusinessPlanTest : public testing::SalesFixture {
protected:
    std::vector<std::string> plan(const std::string& sql) {
        std::vector<std::string> lines;
        auto stmt = conn().prepare("EXPLAIN QUERY PLAN " + sql);
        EXPECT_TRUE(stmt) << stmt.error().full();
        if (!stmt) return lines;
        for (int i = 1; i <= sqlite3_bind_parameter_count(stmt->raw()); ++i) EXPECT_TRUE(stmt->bind(i, "x"));
        while (true) {
            auto more = stmt->step();
            EXPECT_TRUE(more);
            if (!more || !*more) break;
            auto detail = stmt->get<std::string>(3);
            if (detail) lines.push_back(*detail);
        }
        return lines;
    }

    // Every statement over orders, their lines, bills, bill payments and refunds reads them by index; the
    // businesses and day sessions are a handful of rows a day at most. The number of statements planned.
    int expect_index_reads(const std::set<std::string>& statements) {
        int planned = 0;
        for (const auto& sql : statements) {
            if (sql.find("FROM orders") == std::string::npos && sql.find("order_items") == std::string::npos &&
                sql.find("refunds") == std::string::npos && sql.find("session_payments") == std::string::npos &&
                sql.find("pos_audit_log") == std::string::npos) {
                continue;
            }
            ++planned;
            for (const auto& step : plan(sql)) {
                // A SCAN may only read the window's own rows: the turnover set the statement built itself.
                const bool reads_a_table_whole = step.rfind("SCAN ", 0) == 0 &&
                                                 step.find("turnover") == std::string::npos && step != "SCAN t" &&
                                                 step.find("SUBQUERY") == std::string::npos;
                EXPECT_FALSE(reads_a_table_whole) << step << "\n  in " << sql;
            }
        }
        return planned;
    }
};

constexpr const char* kEnd = "2026-03-01T23:59:59+00:00";

TEST_F(BusinessPlanTest, TheBigTablesAreReadByIndex) {
    counter({.id = 1, .created_at = "2026-03-01T10:00:00+00:00", .subtotal = 10});
    line({.order = 1, .total = 10, .item = 5});
    refund(1, 1, "2026-03-01T11:00:00+00:00", 500);
    refund(2, 1, "2026-03-01T11:00:00+00:00", 100, "partial", R"([{"name":"x","amount":1,"menu_item_id":5}])");
    sql("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T06:00:00+00:00')");

    std::set<std::string> statements;
    sqlite3_trace_v2(conn().raw(), SQLITE_TRACE_STMT, &collect, &statements);
    ASSERT_TRUE(check_business_invariant(conn(), "2026-03-01T00:00:00+00:00", std::nullopt));
    ASSERT_TRUE(check_business_invariant(conn(), "2026-03-01T00:00:00+00:00", "2026-03-01T23:59:59+00:00"));
    business_day_windows(conn(), "2026-03-01", std::nullopt, std::nullopt);
    sqlite3_trace_v2(conn().raw(), 0, nullptr, nullptr);

    EXPECT_GE(expect_index_reads(statements), 5);
}

TEST_F(BusinessPlanTest, TheHourlyAndSettlementReportsReadByIndex) {
    counter({.id = 1, .created_at = "2026-03-01T10:00:00+00:00", .subtotal = 10});
    line({.order = 1, .total = 10, .item = 5});
    refund(1, 1, "2026-03-01T11:00:00+00:00", 500);
    bill(2, "closed", "2026-03-01T12:00:00+00:00");
    table_order(2, 2, "2026-03-01T11:30:00+00:00", 8);
    line({.order = 2, .total = 8});
    sql("INSERT INTO session_payments (session_local_id, method, amount, created_at, settled_day) "
        "VALUES (2, 'nakit', 8, '2026-03-01T12:00:00+00:00', '2026-03-01')");

    std::set<std::string> statements;
    sqlite3_trace_v2(conn().raw(), SQLITE_TRACE_STMT, &collect, &statements);
    for (const std::optional<std::string>& to : {std::optional<std::string>(), std::optional<std::string>(kEnd)}) {
        ASSERT_TRUE(business_hourly(conn(), "2026-03-01T00:00:00+00:00", to));
        ASSERT_TRUE(business_settlement(conn(), "2026-03-01T00:00:00+00:00", to));
    }
    sqlite3_trace_v2(conn().raw(), 0, nullptr, nullptr);
    // The hourly lines; the paid orders, the turnover, the bill payments, a bill's lines and the refunds.
    EXPECT_GE(expect_index_reads(statements), 6);
    // Orders without a payment time, table orders among them, are most of a year: they are found by their creation
    // time, never looked up as "paid_at IS NULL".
    for (const auto& sql : statements) {
        for (const auto& step : plan(sql))
            EXPECT_EQ(step.find("(paid_at=?)"), std::string::npos) << step << "\n  in " << sql;
    }
}

TEST_F(BusinessPlanTest, TheConsumptionStaffCrossAndPaymentReportsReadByIndex) {
    counter({.id = 1, .created_at = "2026-03-01T10:00:00+00:00", .subtotal = 10, .staff = 1});
    line({.order = 1, .total = 10, .item = 5});
    line({.order = 1, .business = 2, .total = 10, .item = 6});
    counter({.id = 2, .created_at = "2026-03-01T10:00:00+00:00", .subtotal = 10, .source = "personel"});
    line({.order = 2, .total = 10, .item = 5});
    sql("INSERT INTO pos_audit_log (action, old_value, new_value, created_at) "
        "VALUES ('cross_business_amend', 'A:100', 'B:100', '2026-03-01T11:00:00+00:00')");

    std::set<std::string> statements;
    sqlite3_trace_v2(conn().raw(), SQLITE_TRACE_STMT, &collect, &statements);
    for (const std::optional<std::string>& to : {std::optional<std::string>(), std::optional<std::string>(kEnd)}) {
        ASSERT_TRUE(business_consumption(conn(), "personel", "2026-03-01T00:00:00+00:00", to));
        ASSERT_TRUE(business_staff_sales(conn(), "2026-03-01T00:00:00+00:00", to));
        ASSERT_TRUE(business_cross_amends(conn(), "2026-03-01T00:00:00+00:00", to));
        ASSERT_TRUE(business_cross_basket(conn(), "2026-03-01T00:00:00+00:00", to));
        for (const std::optional<std::int64_t> business :
             {std::optional<std::int64_t>(), std::optional<std::int64_t>(2)})
            ASSERT_TRUE(business_payment_breakdown(conn(), "2026-03-01T00:00:00+00:00", to, business));
    }
    sqlite3_trace_v2(conn().raw(), 0, nullptr, nullptr);
    // Consumption, staff sales, the amendments, the basket's turnover and the payments.
    EXPECT_GE(expect_index_reads(statements), 5);

    // The window's orders by their creation, never all orders of one source or one business; the amendments by
    // their action and time, already in time order.
    for (const auto& sql : statements) {
        const auto steps = plan(sql);
        if (sql.find("FROM orders o CROSS JOIN") != std::string::npos) {
            ASSERT_FALSE(steps.empty()) << sql;
            EXPECT_NE(steps.front().find("(created_at>? AND created_at<?)"), std::string::npos)
                << steps.front() << "\n  in " << sql;
        }
        if (sql.find("pos_audit_log") != std::string::npos) {
            ASSERT_FALSE(steps.empty()) << sql;
            EXPECT_NE(steps.front().find("idx_pos_audit_log_action_created (action=? AND created_at>? AND "
                                         "created_at<?)"),
                      std::string::npos)
                << steps.front() << "\n  in " << sql;
            for (const auto& step : steps) EXPECT_EQ(step.find("TEMP B-TREE"), std::string::npos) << step;
        }
    }
}

// A refund's lines are looked up among its order's lines, never among every sale of the item.
TEST_F(BusinessPlanTest, ARefundsLinesAreFoundAmongItsOrdersLines) {
    counter({.id = 1, .created_at = "2026-03-01T10:00:00+00:00", .subtotal = 10});
    line({.order = 1, .total = 10, .item = 5});
    refund(1, 1, "2026-03-01T11:00:00+00:00", 500);
    refund(2, 1, "2026-03-01T11:00:00+00:00", 100, "partial", R"([{"name":"x","amount":1,"menu_item_id":5}])");

    std::set<std::string> statements;
    sqlite3_trace_v2(conn().raw(), SQLITE_TRACE_STMT, &collect, &statements);
    ASSERT_TRUE(split_by_business(conn(), 1));
    ASSERT_TRUE(split_by_business(conn(), 2));
    sqlite3_trace_v2(conn().raw(), 0, nullptr, nullptr);

    int planned = 0;
    for (const auto& sql : statements) {
        if (sql.find("FROM order_items WHERE order_local_id") == std::string::npos) continue;
        ++planned;
        const auto steps = plan(sql);
        ASSERT_FALSE(steps.empty()) << sql;
        EXPECT_NE(steps.front().find("(order_local_id=?"), std::string::npos) << steps.front() << "\n  in " << sql;
    }
    EXPECT_EQ(planned, 2);
}

}  // namespace
}  // namespace tavolin::business
