// The day's reports in-process through the dispatcher, on the program's own database file, printing to fake
// printers on loopback.
#include "app/pos_commands/day_report_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/pos/reports/end_of_day_report.hpp"
#include "tests/app/pos_commands/command_fixture.hpp"
#include "tests/app/pos_commands/printer_fixture.hpp"
#include "tests/app/pos_commands/report_keys.hpp"

namespace tavolin::app {
namespace {

// Builds days, sales and drawer movements with plain SQL, so each test controls the times that
// decide which day a row belongs to.
class DayReportCommands : public testing::CommandFixture {
protected:
    void SetUp() override { start(&register_day_report_commands); }

    // Day 1 closed 08:00 to 20:00 with `snapshot` stored, day 2 open since 20:00.
    void two_days(std::string_view snapshot) {
        // The snapshot is pasted in as an SQL literal, so callers pass NULL or a text with its own
        // single quotes. Day 1 ends at the very moment day 2 begins, which leaves no gap between
        // the windows.
        sql(fmt::format(
            "INSERT INTO day_sessions (id, z_no, opened_at, closed_at, opening_float_cents, z_snapshot_json) "
            "VALUES (1, 1, '2026-03-01T08:00:00+00:00', '2026-03-01T20:00:00+00:00', 0, {})",
            snapshot));
        sql("INSERT INTO day_sessions (id, z_no, opened_at, opening_float_cents) "
            "VALUES (2, 2, '2026-03-01T20:00:00+00:00', 0)");
    }
    // The day column holds 2026-03-01 for every sale, including those of day 2. Only the time in
    // `at` can therefore sort a sale into one day or the other.
    void cash_sale(std::string_view at, double total) {
        sql(
            fmt::format("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, "
                        "source, total, subtotal, created_at, paid_at, day, queue_no, payment_method, cash_amount) "
                        "VALUES (0, 0, 1, 'K-1', 'sent', 'pos', {0}, {0}, '{1}', '{1}', '2026-03-01', 7, 'nakit', {0})",
                        total, at));
    }
    // The row names day session 1 whatever its time, so a test can show that the window, not this
    // id, decides where a movement counts.
    void paid_in(std::string_view at, double amount) {
        sql(
            fmt::format("INSERT INTO cash_movements (kind, amount, reason, day_session_id, created_at) "
                        "VALUES ('paid_in', {}, 'diger', 1, '{}')",
                        amount, at));
    }
    nlohmann::ordered_json report(nlohmann::json args = nlohmann::json::object()) {
        return nlohmann::ordered_json::parse(ok("pos_day_report", std::move(args)));
    }
    // The stored net movement is 1, a figure no test's rows add up to, so a report that repeated
    // it instead of working it out again would be noticed.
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
    // A missing id and a null one both ask for the open day, and fail alike when there is none. An
    // id that is given must exist.
    EXPECT_EQ(err("pos_day_report"), "Acik gun yok");
    EXPECT_EQ(err("pos_day_report", {{"daySessionId", nullptr}}), "Acik gun yok");
    EXPECT_EQ(err("pos_day_report", {{"daySessionId", 99}}), "gun oturumu bulunamadi: 99");

    two_days("NULL");
    cash_sale("2026-03-01T10:00:00+00:00", 50);
    cash_sale("2026-03-01T21:00:00+00:00", 30);
    // The 50 of 10:00 belongs to day 1, so the open day shows only the 30 of 21:00, whether it is
    // asked for by default or by its id.
    EXPECT_EQ(report()["cash_revenue"], 30.0);
    EXPECT_EQ(report({{"daySessionId", 2}})["cash_revenue"], 30.0);
    EXPECT_EQ(report({{"daySessionId", 1}})["cash_revenue"], 50.0);
    // The open day is live.
    cash_sale("2026-03-01T22:00:00+00:00", 5);
    EXPECT_EQ(report()["cash_revenue"], 35.0);
}

// A closed day answers from its stored snapshot when that can be read as a whole, and otherwise
// from the rows in its window. The two sources are told apart by revenue: 123.45 is stored, 50 is
// the one cash sale.
TEST_F(DayReportCommands, TheStoredSnapshotOrAReportBuiltFromTheWindow) {
    struct Case {
        std::string name;
        std::string column;  // SQL literal
        double want_revenue;
    };
    const std::string whole = stored(123.45);
    // Blanks around the JSON are tolerated, but a single stray character after it makes the
    // snapshot unusable. The last case swaps the first 123.45 for a text, leaving valid JSON with
    // a member of the wrong type.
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
        // Kept to compare after the report: reading must leave the column as it was, even when its
        // content could not be used.
        const std::string before = text("SELECT COALESCE(z_snapshot_json, 'NULL') FROM day_sessions WHERE id = 1");
        paid_in("2026-03-01T11:00:00+00:00", 7.5);
        // Falls after the close at 20:00 and must stay out although its row names day session 1.
        // The net is thus 7.5, not 107.5.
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
    // The check gets the raw text, because parsing it into an object first would hide a repeated
    // key.
    EXPECT_EQ(testing::object_keys(answer), testing::kEndOfDayReportKeys);
    // Written once, so a reader that refuses repeated keys reads the answer whole.
    EXPECT_TRUE(reports::de_end_of_day_report(answer)) << answer;
}

// Both locks are shut at the start and the staff member's own permission is the one reported. Only
// once that is granted does the switched-off capability show.
TEST_F(DayReportCommands, NeedsTheReportsPermissionThenTheCapability) {
    two_days("NULL");
    sql("INSERT INTO staff (name, pin_hash, role, is_active, created_at, can_reports) "
        "VALUES ('Ayşe', 'x', 'kasiyer', 1, '2026-01-01T00:00:00+00:00', 0)");
    sql("INSERT INTO meta (key, value) VALUES ('active_staff_id', '1'), ('cap_reports', '0')");
    EXPECT_EQ(err("pos_day_report"), "Bu işlem için kasiyer izniniz kapalı (rapor görüntüleme) — yönetici gerekli");
    sql("UPDATE staff SET can_reports = 1");
    EXPECT_EQ(err("pos_day_report"), "Bu işlem için yetkiniz yok (rapor kapalı)");
}

TEST_F(DayReportCommands, TheFilteredReport) {
    // The item is tied to its order through MAX(local_id), so it has to be inserted right after
    // that order.
    const auto line = [&](std::string_view day, std::string_view name, double total, std::string_view method) {
        sql(
            fmt::format("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, "
                        "source, total, created_at, day, queue_no, payment_method) VALUES (0, 0, 1, 'K-1', 'sent', "
                        "'pos', {0}, '{1}T09:00:00+00:00', '{1}', 3, '{2}')",
                        total, day, method));
        sql(
            fmt::format("INSERT INTO order_items (order_local_id, name_snapshot, qty, unit_price, line_total) "
                        "VALUES ((SELECT MAX(local_id) FROM orders), '{0}', 1, {1}, {1})",
                        name, total));
    };
    line("2024-01-05", "Cay", 10, "nakit");
    line("2024-01-06", "Kek", 90, "kart");
    line("2024-01-07", "Cay", 20, "nakit");
    const auto report = [&](nlohmann::json args) {
        return nlohmann::ordered_json::parse(ok("pos_filtered_report", {{"args", std::move(args)}}));
    };

    // Without toDay the range is the single fromDay. The whole text is compared once to fix member
    // order and number format; the later checks look at single members.
    EXPECT_EQ(ok("pos_filtered_report", {{"args", {{"fromDay", "2024-01-05"}}}}),
              R"({"fromDay":"2024-01-05","toDay":"2024-01-05","groupTitle":"URUN BAZLI",)"
              R"("filterLines":["Tarih: 05.01.2024"],"rows":[{"label":"Cay","qty":1,"revenue":10.0}],)"
              R"("totalQty":1,"totalRevenue":10.0,"orderCount":1})");

    // A range given backwards is turned round rather than refused. Kek leads with 90 against 10 +
    // 20 = 30 for Cay, although Cay sold twice, so the rows go by revenue and not by quantity.
    auto swapped = report({{"fromDay", "2024-01-07"}, {"toDay", "2024-01-05"}});
    EXPECT_EQ(swapped["fromDay"], "2024-01-05");
    EXPECT_EQ(swapped["toDay"], "2024-01-07");
    EXPECT_EQ(swapped["filterLines"], nlohmann::json::array({"Tarih: 05.01.2024 - 07.01.2024"}));
    EXPECT_EQ(swapped["rows"][0]["label"], "Kek");

    // Grouped by day, the rows run by date: 6 January stays in the middle despite having the
    // highest revenue.
    auto by_day = report({{"fromDay", "2024-01-05"}, {"toDay", "2024-01-07"}, {"groupBy", "gun"}});
    ASSERT_EQ(by_day["rows"].size(), 3u);
    EXPECT_EQ(by_day["rows"][0]["label"], "2024-01-05");
    EXPECT_EQ(by_day["rows"][1]["label"], "2024-01-06");
    EXPECT_EQ(by_day["rows"][2]["label"], "2024-01-07");
    EXPECT_EQ(by_day["groupTitle"], "GUN BAZLI");

    // A blank payment method means no filter: 10 + 90 + 20 = 120, and the date is the only filter
    // line. " nakit " is trimmed and leaves the two cash sales, 10 + 20 = 30.
    auto blank_method = report({{"fromDay", "2024-01-05"}, {"toDay", "2024-01-07"}, {"payMethod", "   "}});
    EXPECT_EQ(blank_method["totalRevenue"], 120.0);
    EXPECT_EQ(blank_method["filterLines"].size(), 1u);
    auto cash = report({{"fromDay", "2024-01-05"}, {"toDay", "2024-01-07"}, {"payMethod", " nakit "}});
    EXPECT_EQ(cash["totalRevenue"], 30.0);
    EXPECT_EQ(cash["filterLines"][1], "Odeme: Nakit");

    // Only the shape of the key is checked here: month 13 has two digits and simply matches no
    // sale, while the one-digit month in 2024-1-05 is refused.
    EXPECT_EQ(report({{"fromDay", "2024-13-45"}})["rows"].size(), 0u);
    EXPECT_EQ(err("pos_filtered_report", {{"args", {{"fromDay", "2024-1-05"}}}}), "gecersiz baslangic gunu: 2024-1-05");
    EXPECT_EQ(err("pos_filtered_report", {{"args", {{"fromDay", "2024-01-05"}, {"toDay", "x"}}}}),
              "gecersiz bitis gunu: x");
    // fromDay is required, and its absence is refused as a bad argument. Only the beginning of the
    // message is compared.
    EXPECT_TRUE(err("pos_filtered_report", {{"args", {{"toDay", "2024-01-05"}}}})
                    .starts_with("pos_filtered_report komutunda geçersiz argüman \"args\": "));
}

// The cashier may not see reports, yet an unknown grouping is reported first. With the grouping
// left out the same call gets as far as the permission. Showing and printing have to agree on this
// order.
TEST_F(DayReportCommands, TheGroupingIsCheckedBeforeThePermission) {
    sql("INSERT INTO staff (name, pin_hash, role, is_active, created_at, can_reports) "
        "VALUES ('Ayşe', 'x', 'kasiyer', 1, '2026-01-01T00:00:00+00:00', 0)");
    sql("INSERT INTO meta (key, value) VALUES ('active_staff_id', '1')");
    for (const char* command : {"pos_filtered_report", "pos_print_filtered_report"}) {
        EXPECT_EQ(err(command, {{"args", {{"fromDay", "2024-01-05"}, {"groupBy", "Urun"}}}}),
                  "bilinmeyen gruplama: Urun")
            << command;
        EXPECT_EQ(err(command, {{"args", {{"fromDay", "2024-01-05"}}}}),
                  "Bu işlem için kasiyer izniniz kapalı (rapor görüntüleme) — yönetici gerekli")
            << command;
    }
}

// The printouts on a fake network printer on loopback, on a fake clock at 2026-03-01T10:30Z.
class DayReportPrints : public testing::PrinterCommandFixture {
protected:
    void SetUp() override { start_with_printers(&register_day_report_commands); }

    // Day 1 08:00 to 09:00 with a 50.00 cash sale counted at 50.00, day 2 open since 09:00 with 30.00.
    void two_days() {
        // The amounts are in kuruş: 5000 counted and 5000 expected give the difference of 0 that
        // the Z prints.
        sql("INSERT INTO day_sessions (id, z_no, opened_at, closed_at, opening_float_cents, counted_cash_cents, "
            "expected_cash_cents, over_short_cents) VALUES (1, 1, '2026-03-01T08:00:00+00:00', "
            "'2026-03-01T09:00:00+00:00', 0, 5000, 5000, 0)");
        sql("INSERT INTO day_sessions (id, z_no, opened_at, opening_float_cents) "
            "VALUES (2, 2, '2026-03-01T09:00:00+00:00', 0)");
        cash_sale("2026-03-01T08:30:00+00:00", 50);
        cash_sale("2026-03-01T09:30:00+00:00", 30);
    }
    // Unlike the other fixture's helper, this one also writes an item line, linked through
    // MAX(local_id) to the order inserted just before it.
    void cash_sale(std::string_view at, double total) {
        sql(
            fmt::format("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, "
                        "source, total, subtotal, created_at, paid_at, day, queue_no, payment_method, cash_amount) "
                        "VALUES (0, 0, 1, 'K-1', 'sent', 'pos', {0}, {0}, '{1}', '{1}', '2026-03-01', 7, 'nakit', "
                        "{0})",
                        total, at));
        sql(
            fmt::format("INSERT INTO order_items (order_local_id, name_snapshot, qty, unit_price, line_total) "
                        "VALUES ((SELECT MAX(local_id) FROM orders), 'Kahve', 1, {0}, {0})",
                        total));
    }
    // The bytes of the next print; empty when none came.
    std::string printed() {
        using namespace std::chrono_literals;
        // Waits for at least one byte beyond those already taken, for 10 s at most. Call it once
        // after each print: a print that was not collected would be returned together with the
        // next one.
        if (!kitchen.wait_for_bytes(before + 1, 10s)) return "";
        std::this_thread::sleep_for(200ms);  // the rest of the job
        std::string all = testing::without_bold(kitchen.bytes());
        // The start is capped at the length of the text, because substr throws when it lies beyond
        // the end.
        std::string mine = all.substr(std::min(all.size(), seen));
        seen = all.size();
        before = kitchen.byte_count();
        return mine;
    }
    static bool has(const std::string& bytes, std::string_view text) { return bytes.find(text) != std::string::npos; }

    // Two marks are needed because they count different things: `before` is in raw bytes as
    // received, `seen` in characters after the bold codes were taken out, which makes the text
    // shorter.
    std::size_t before = 0;
    std::size_t seen = 0;
};

TEST_F(DayReportPrints, TheZOfAClosedDayAndOfTheOpenOne) {
    two_days();
    EXPECT_EQ(ok("pos_print_z_report", {{"daySessionId", 1}}), "null");
    std::string z = printed();
    for (const char* line : {"Z RAPORU No: 1", "Nakit Satis   : 50.00 TL", "Beklenen Kasa : 50.00 TL",
                             "Sayilan Kasa  : 50.00 TL", "Fark (Tam)   : 0.00 TL"}) {
        EXPECT_TRUE(has(z, line)) << line << "\n" << z;
    }
    // Without an id the open day is printed. It has no closing time yet, its expected cash is the
    // float of 0 plus the 30.00 sale, and the counted line is left out because nothing was
    // counted.
    EXPECT_EQ(ok("pos_print_z_report"), "null");
    z = printed();
    EXPECT_TRUE(has(z, "Z RAPORU No: 2")) << z;
    EXPECT_TRUE(has(z, "Kapanis: - (acik)")) << z;
    EXPECT_TRUE(has(z, "Beklenen Kasa : 30.00 TL")) << z;
    EXPECT_FALSE(has(z, "Sayilan Kasa")) << z;

    // err() gives "ok: null" for a print that succeeded, so any other text means that the
    // printer's refusal reached the caller.
    kitchen.set_mode(test::PrinterMode::refuse);
    EXPECT_NE(err("pos_print_z_report"), "ok: null");
}

TEST_F(DayReportPrints, TheZRefusesBeforePrinting) {
    EXPECT_EQ(err("pos_print_z_report"), "Acik gun yok");
    EXPECT_EQ(err("pos_print_z_report", {{"daySessionId", 99}}), "gun oturumu bulunamadi: 99");
    // Not one byte may have reached the printer: the day is looked up before anything is sent.
    EXPECT_EQ(kitchen.byte_count(), 0u);
}

TEST_F(DayReportPrints, TheDayEndReportOfTheCurrentDayOrAnEarlierOne) {
    sql("INSERT INTO day_sessions (id, z_no, opened_at, closed_at, opening_float_cents) "
        "VALUES (1, 1, '2026-02-28T08:00:00+00:00', '2026-02-28T20:00:00+00:00', 0)");
    sql("INSERT INTO day_sessions (id, z_no, opened_at, opening_float_cents) VALUES (2, 2, "
        "'2026-03-01T08:00:00+00:00', 0)");
    // Each day gets one expense from its own supplier, so the name on the paper tells whose
    // figures were printed.
    sql("INSERT INTO expenses (uid, day_session_id, supplier, category, amount_cents, payment_method, created_at) "
        "VALUES ('a', 1, 'Manav', 'tedarik', 1250, 'kart', '2026-02-28T10:00:00+00:00'), "
        "('b', 2, 'Kasap', 'tedarik', 2000, 'kart', '2026-03-01T09:00:00+00:00')");
    EXPECT_EQ(ok("pos_print_eod_report"), "null");
    std::string eod = printed();
    EXPECT_TRUE(has(eod, "01.03.2026")) << eod;
    EXPECT_TRUE(has(eod, "Kasap")) << eod;
    EXPECT_FALSE(has(eod, "Manav")) << eod;

    // The day is picked here by its date and not by a session id as for the Z report; 28 February
    // leads to day 1 and its supplier.
    EXPECT_EQ(ok("pos_print_eod_report", {{"day", "2026-02-28"}}), "null");
    eod = printed();
    EXPECT_TRUE(has(eod, "28.02.2026")) << eod;
    EXPECT_TRUE(has(eod, "Manav")) << eod;
    EXPECT_FALSE(has(eod, "Kasap")) << eod;
    // One active business: no business lists.
    EXPECT_FALSE(has(eod, "ISLETME KIRILIMI")) << eod;
}

TEST_F(DayReportPrints, TheDayEndReportListsBusinessesOnlyWhenSeveralAreActiveButBoxMenusAlways) {
    sql("INSERT INTO day_sessions (id, z_no, opened_at, opening_float_cents) VALUES (1, 1, "
        "'2026-03-01T08:00:00+00:00', 0)");
    // The second item is a box menu with one Kola in it, and the Kola is also on the menu by
    // itself. That is enough for the section on box menus to be printed, even though neither was
    // sold.
    sql("INSERT INTO menu_items (id, name, price, uid, is_box_menu, companions_json) VALUES "
        "(1, 'Kola', 10, 'u-kola', 0, NULL), "
        "(2, 'Menu', 50, 'u-menu', 1, '[{\"menu_item_uid\":\"u-kola\",\"qty\":1}]')");
    cash_sale("2026-03-01T09:30:00+00:00", 30);
    EXPECT_EQ(ok("pos_print_eod_report"), "null");
    std::string eod = printed();
    EXPECT_TRUE(has(eod, "MENU ICI / AYRI SATILAN")) << eod;
    EXPECT_FALSE(has(eod, "ISLETME KIRILIMI")) << eod;

    // OR IGNORE leaves a business that already has id 1 as it is. With the second one below two
    // are active, and the list of businesses appears.
    sql("INSERT OR IGNORE INTO businesses (id, name, short_code, color, is_active, updated_at) "
        "VALUES (1, 'Kafe', 'K', '#000', 1, '2026-01-01T00:00:00+00:00')");
    sql("INSERT INTO businesses (id, name, short_code, color, is_active, updated_at) "
        "VALUES (2, 'Bar', 'B', '#111', 1, '2026-01-01T00:00:00+00:00')");
    EXPECT_EQ(ok("pos_print_eod_report"), "null");
    eod = printed();
    EXPECT_TRUE(has(eod, "MENU ICI / AYRI SATILAN")) << eod;
    EXPECT_TRUE(has(eod, "ISLETME KIRILIMI")) << eod;

    // A date that does not exist is refused here, whereas the filtered report just finds no sales
    // for one. rfind with position 0 tests only the beginning of the message.
    EXPECT_EQ(err("pos_print_eod_report", {{"day", "2026-02-30"}}).rfind("gecersiz gun anahtari: 2026-02-30", 0), 0u);
}

// No sale is in the database, and the slip is printed all the same, with its heading, its filter
// and a line saying that nothing matched. A bad grouping is refused, and a printer that refuses
// the job makes the command fail.
TEST_F(DayReportPrints, TheFilteredSlip) {
    EXPECT_EQ(ok("pos_print_filtered_report", {{"args", {{"fromDay", "2026-03-01"}}}}), "null");
    const std::string slip = printed();
    for (const char* line : {"FILTRELI RAPOR", "Kirilim: URUN BAZLI", "Tarih: 01.03.2026",
                             "--------------------------------", "Bu filtreye uyan satis YOK."}) {
        EXPECT_TRUE(has(slip, line)) << line << "\n" << slip;
    }
    EXPECT_EQ(err("pos_print_filtered_report", {{"args", {{"fromDay", "2026-03-01"}, {"groupBy", "Urun"}}}}),
              "bilinmeyen gruplama: Urun");
    kitchen.set_mode(test::PrinterMode::refuse);
    EXPECT_NE(err("pos_print_filtered_report", {{"args", {{"fromDay", "2026-03-01"}}}}), "ok: null");
}

}  // namespace
}  // namespace tavolin::app
