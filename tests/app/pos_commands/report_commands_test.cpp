// The report screen's day commands in-process through the dispatcher, on the program's own database file.
#include "app/pos_commands/report_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/app/pos_commands/command_fixture.hpp"
#include "tests/app/pos_commands/report_keys.hpp"

namespace tavolin::app {
namespace {

using namespace std::chrono_literals;

// Only the report commands are registered, so each test drives the two day reports through the
// dispatcher against rows it writes itself.
class ReportCommands : public testing::CommandFixture {
protected:
    void SetUp() override { start(&register_report_commands); }

    // Writes one order and its single line. The line finds its order by the highest local_id, so
    // the two inserts must stay in this order with no other order between them. The day column is
    // the same for each sale; only created_at varies. A menu_item of 0 is stored as NULL, a line
    // with no menu item behind it.
    void sale(std::string_view created_at, std::string_view name, std::int64_t menu_item, std::int64_t qty,
              double unit_price, std::string_view source = "pos") {
        sql(
            fmt::format("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, "
                        "source, created_at, day) VALUES (0, 0, 1, 'K-1', 'sent', '{}', '{}', '2026-03-01')",
                        source, created_at));
        sql(
            fmt::format("INSERT INTO order_items (order_local_id, menu_item_id, name_snapshot, qty, unit_price, "
                        "line_total) VALUES ((SELECT MAX(local_id) FROM orders), {}, '{}', {}, {}, {})",
                        menu_item == 0 ? std::string("NULL") : std::to_string(menu_item), name, qty, unit_price,
                        unit_price * static_cast<double>(qty)));
    }
};

TEST_F(ReportCommands, EndOfDayReportsTheOpenDayOfTheEveningBefore) {
    // Opened at 20:00 local on 1 March; it is now 01:30 local on 2 March.
    sql("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T17:00:00+00:00')");
    // The clock stood at 13:00 local, so 12.5 hours bring it to 01:30. The calendar date has
    // changed but the open day has not, and the report must follow the day.
    clock->advance(12h + 30min);
    const std::string report = ok("pos_end_of_day");
    EXPECT_TRUE(report.starts_with(R"({"day":"2026-03-01","products":[],"total_revenue":0.0,)")) << report;
    // A null day counts the same as no day at all.
    EXPECT_EQ(ok("pos_end_of_day", {{"day", nullptr}}), report);

    // Compared as lists, so a moved member fails as well as a missing one.
    EXPECT_EQ(testing::object_keys(report), testing::kEndOfDayReportKeys);
}

TEST_F(ReportCommands, BadDaysAreTheWindowsText) {
    // rfind with position 0 tests for a prefix, so the message may carry more text after the key.
    EXPECT_EQ(err("pos_end_of_day", {{"day", "2026-02-30"}}).rfind("gecersiz gun anahtari: 2026-02-30", 0), 0u);
    // Used as given, not trimmed.
    EXPECT_EQ(err("pos_end_of_day", {{"day", " 2026-03-01"}}).rfind("gecersiz gun anahtari:  2026-03-01", 0), 0u);
    EXPECT_EQ(err("pos_stale_price_items", {{"day", "2026-13-01"}}).rfind("gecersiz gun anahtari: 2026-13-01", 0), 0u);
    // Here the day is required: leaving it out is an error that names the argument, whereas
    // pos_end_of_day falls back to the open day.
    EXPECT_NE(err("pos_stale_price_items").find("day"), std::string::npos);
}

TEST_F(ReportCommands, BothNeedTheReportsPermissionThenTheCapability) {
    sql("INSERT INTO staff (name, pin_hash, role, is_active, created_at, can_reports) "
        "VALUES ('Ayşe', 'x', 'kasiyer', 1, '2026-01-01T00:00:00+00:00', 0)");
    // The id relies on the cashier being the first staff row. The capability stays off throughout,
    // so both checks would refuse at first and the text shows which one ran first.
    sql("INSERT INTO meta (key, value) VALUES ('active_staff_id', '1'), ('cap_reports', '0')");
    for (const char* command : {"pos_end_of_day", "pos_stale_price_items"}) {
        const nlohmann::json args = {{"day", "2026-03-01"}};
        // Set back for the second command, because the first round leaves the permission on.
        sql("UPDATE staff SET can_reports = 0");
        EXPECT_EQ(err(command, args), "Bu işlem için kasiyer izniniz kapalı (rapor görüntüleme) — yönetici gerekli")
            << command;
        sql("UPDATE staff SET can_reports = 1");
        EXPECT_EQ(err(command, args), "Bu işlem için yetkiniz yok (rapor kapalı)") << command;
    }
}

TEST_F(ReportCommands, StalePrices) {
    sql("INSERT INTO menu_items (id, name, price, updated_at) VALUES "
        "(1, 'Kahve', 50, '2026-01-01T00:00:00+00:00'), (2, 'Börek', 12.50, '2026-01-01T00:00:00+00:00'), "
        "(3, 'Kek', 30, '2026-01-01T00:00:00+00:00'), (4, 'Gone', 10, '2026-01-01T00:00:00+00:00'), "
        "(5, 'Çay', 20, '2026-01-01T00:00:00+00:00')");
    // Lines are grouped by item and sold price: 2 and 1 at 45 become one entry with qty 3. The
    // sale at 50 matches the current price and is not listed, and 48 gets an entry of its own.
    sale("2026-03-01T08:00:00+00:00", "Kahve", 1, 2, 45);
    sale("2026-03-01T08:10:00+00:00", "Kahve", 1, 1, 45);
    sale("2026-03-01T08:20:00+00:00", "Kahve", 1, 2, 50);
    sale("2026-03-01T08:30:00+00:00", "Kahve", 1, 1, 48);
    sale("2026-03-01T08:40:00+00:00", "Börek", 2, 1, 12.504);  // 0.004 away: not listed
    sale("2026-03-01T08:50:00+00:00", "Börek", 2, 4, 12.51);
    sale("2026-03-01T09:00:00+00:00", "Kek", 3, 1, 0, "bedelsiz");
    // Neither this item, deleted after its sale, nor the quick line without a menu item has a
    // current price to compare with, so both stay out.
    sale("2026-03-01T09:10:00+00:00", "Gone", 4, 1, 5);
    sql("DELETE FROM menu_items WHERE id = 4");
    sale("2026-03-01T09:20:00+00:00", "Quick", 0, 1, 5);
    sale("2026-03-01T20:59:59+00:00", "Çay", 5, 1, 25);  // 23:59:59 local: in
    // Its day column still says 1 March, so leaving it out shows that created_at decides.
    sale("2026-03-01T21:00:00+00:00", "Çay", 5, 1, 24);  // 00:00:00 next day: out
    // Largest gap first, in either direction: 30, 5, 5, 2, 0.01.
    EXPECT_EQ(ok("pos_stale_price_items", {{"day", "2026-03-01"}}),
              R"([{"currentPrice":30.0,"name":"Kek","qty":1,"soldPrice":0.0},)"
              R"({"currentPrice":50.0,"name":"Kahve","qty":3,"soldPrice":45.0},)"
              R"({"currentPrice":20.0,"name":"Çay","qty":1,"soldPrice":25.0},)"
              R"({"currentPrice":50.0,"name":"Kahve","qty":1,"soldPrice":48.0},)"
              R"({"currentPrice":12.5,"name":"Börek","qty":4,"soldPrice":12.51}])");
}

}  // namespace
}  // namespace tavolin::app
