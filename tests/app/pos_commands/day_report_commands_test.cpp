// The day's Z report in-process through the dispatcher, on the program's own database file.
#include "app/pos_commands/day_report_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pos/reports/end_of_day_report.hpp"
#include "tests/app/pos_commands/command_fixture.hpp"
#include "tests/app/pos_commands/report_keys.hpp"

namespace tavolin::app {
namespace {

class DayReportCommands : public testing::CommandFixture {
protected:
    void SetUp() override { start(&register_day_report_commands); }

    // Day 1 closed 08:00 to 20:00 with `snapshot` stored, day 2 open since 20:00.
    void two_days(std::string_view snapshot) {
        sql(fmt::format(
            "INSERT INTO day_sessions (id, z_no, opened_at, closed_at, opening_float_cents, z_snapshot_json) "
            "VALUES (1, 1, '2026-03-01T08:00:00+00:00', '2026-03-01T20:00:00+00:00', 0, {})",
            snapshot));
        sql("INSERT INTO day_sessions (id, z_no, opened_at, opening_float_cents) "
            "VALUES (2, 2, '2026-03-01T20:00:00+00:00', 0)");
    }
    void cash_sale(std::string_view at, double total) {
        sql(
            fmt::format("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, "
                        "source, total, subtotal, created_at, paid_at, day, queue_no, payment_method, cash_amount) "
                        "VALUES (0, 0, 1, 'K-1', 'sent', 'pos', {0}, {0}, '{1}', '{1}', '2026-03-01', 7, 'nakit', {0})",
                        total, at));
    }
    void paid_in(std::string_view at, double amount) {
        sql(
            fmt::format("INSERT INTO cash_movements (kind, amount, reason, day_session_id, created_at) "
                        "VALUES ('paid_in', {}, 'diger', 1, '{}')",
                        amount, at));
    }
    nlohmann::ordered_json report(nlohmann::json args = nlohmann::json::object()) {
        return nlohmann::ordered_json::parse(ok("pos_day_report", std::move(args)));
    }
    static std::string stored(double total_revenue) {
        reports::EndOfDayReport r;
        r.day = "2026-03-01";
        r.total_revenue = total_revenue;
        r.cash_revenue = total_revenue;
        r.cash_movements_net = 1;
        return reports::serialize_end_of_day_report(r);
    }
};

TEST_F(DayReportCommands, WhichDay) {
    EXPECT_EQ(err("pos_day_report"), "Acik gun yok");
    EXPECT_EQ(err("pos_day_report", {{"daySessionId", nullptr}}), "Acik gun yok");
    EXPECT_EQ(err("pos_day_report", {{"daySessionId", 99}}), "gun oturumu bulunamadi: 99");

    two_days("NULL");
    cash_sale("2026-03-01T10:00:00+00:00", 50);
    cash_sale("2026-03-01T21:00:00+00:00", 30);
    EXPECT_EQ(report()["cash_revenue"], 30.0);
    EXPECT_EQ(report({{"daySessionId", 2}})["cash_revenue"], 30.0);
    EXPECT_EQ(report({{"daySessionId", 1}})["cash_revenue"], 50.0);
    // The open day is live.
    cash_sale("2026-03-01T22:00:00+00:00", 5);
    EXPECT_EQ(report()["cash_revenue"], 35.0);
}

TEST_F(DayReportCommands, TheStoredSnapshotOrAReportBuiltFromTheWindow) {
    struct Case {
        std::string name;
        std::string column;  // SQL literal
        double want_revenue;
    };
    const std::string whole = stored(123.45);
    const std::vector<Case> cases = {
        {"stored", "'" + whole + "'", 123.45},
        {"blanks around it", "'  " + whole + "\n'", 123.45},
        {"a stray character after it", "'" + whole + "x'", 50},
        {"null", "NULL", 50},
        {"not json", "'{'", 50},
        {"a required member missing", "'{\"day\":\"2026-03-01\"}'", 50},
        {"the wrong type", "'" + std::string(whole).replace(whole.find("123.45"), 6, "\"a\"") + "'", 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql("DELETE FROM day_sessions; DELETE FROM orders; DELETE FROM cash_movements");
        two_days(c.column);
        cash_sale("2026-03-01T10:00:00+00:00", 50);
        const std::string before = text("SELECT COALESCE(z_snapshot_json, 'NULL') FROM day_sessions WHERE id = 1");
        paid_in("2026-03-01T11:00:00+00:00", 7.5);
        paid_in("2026-03-01T21:00:00+00:00", 100);  // day 2's
        const auto r = report({{"daySessionId", 1}});
        EXPECT_EQ(r["total_revenue"], c.want_revenue);
        // The drawer movements of the window as they are now, stored or built.
        EXPECT_EQ(r["cash_movements_net"], 7.5);
        EXPECT_EQ(text("SELECT COALESCE(z_snapshot_json, 'NULL') FROM day_sessions WHERE id = 1"), before);
    }
}

TEST_F(DayReportCommands, TheMembersInTheirOrderEachOnce) {
    two_days("NULL");
    const std::string answer = ok("pos_day_report");
    EXPECT_EQ(testing::object_keys(answer), testing::kEndOfDayReportKeys);
    // Written once, so a reader that refuses repeated keys reads the answer whole.
    EXPECT_TRUE(reports::de_end_of_day_report(answer)) << answer;
}

TEST_F(DayReportCommands, NeedsTheReportsPermissionThenTheCapability) {
    two_days("NULL");
    sql("INSERT INTO staff (name, pin_hash, role, is_active, created_at, can_reports) "
        "VALUES ('Ayşe', 'x', 'kasiyer', 1, '2026-01-01T00:00:00+00:00', 0)");
    sql("INSERT INTO meta (key, value) VALUES ('active_staff_id', '1'), ('cap_reports', '0')");
    EXPECT_EQ(err("pos_day_report"), "Bu işlem için kasiyer izniniz kapalı (rapor görüntüleme) — yönetici gerekli");
    sql("UPDATE staff SET can_reports = 1");
    EXPECT_EQ(err("pos_day_report"), "Bu işlem için yetkiniz yok (rapor kapalı)");
}

}  // namespace
}  // namespace tavolin::app
