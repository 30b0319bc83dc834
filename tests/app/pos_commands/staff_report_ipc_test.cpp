// The staff reports over loopback from the running program: a manager (PIN 2468) and a cashier (PIN 1357) whose
// reports permission is off; two staff meals and a complimentary order made through the program, then a void.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/pos/store/open.hpp"
#include "tests/app/pos_commands/staff_rows.hpp"
#include "tests/support/headless_process.hpp"

namespace {

using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;

// Name and price match the menu rows seeded below. One kTea line comes to 2 x 20 = 40 and one
// kToast line to 75.5; the sums expected later are built from these two.
const nlohmann::json kTea = {{"menu_item_id", 1}, {"name", "Çay"}, {"qty", 2}, {"unit_price", 20}};
const nlohmann::json kToast = {{"menu_item_id", 2}, {"name", "Tost"}, {"qty", 1}, {"unit_price", 75.5}};

// An answer without "err" is returned as "ok: " with its whole text, so an unexpected success
// shows up in the failed comparison.
std::string err_of(const nlohmann::ordered_json& answer) { return answer.value("err", "ok: " + answer.dump()); }

// Plays one day in a first run of the program, as cashier and then as manager, and after that
// changes a flag in the stopped program's database and looks at the result in a second run.
TEST(StaffReportIpc, GuardsThenTheDaysConsumptionBeforeAndAfterAVoid) {
    TempHome home;
    // The extra SQL raises the comp limit of both members well above the 231.0 that the three
    // orders add up to, and turns reports off for the cashier only.
    const std::int64_t cashier = tavolin::test::seed_staff(
        TAVOLIN_HEADLESS_PATH, home.path(),
        "INSERT INTO menu_items (id, name, price, uid) VALUES (1, 'Çay', 20, 'u-1'), (2, 'Tost', 75.5, 'u-2'); "
        "UPDATE staff SET comp_limit_cents = 100000; UPDATE staff SET can_reports = 0 WHERE role = 'kasiyer'");
    ASSERT_NE(cashier, 0);
    // Relies on seed_staff inserting the manager directly before the cashier; a change of that
    // order breaks the ids used below.
    const std::int64_t manager = cashier - 1;

    // Both are filled in the first run and needed after it has ended, so they live outside its
    // block.
    std::string day;
    std::filesystem::path data_dir;
    {
        HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
        ASSERT_TRUE(program.wait_ready()) << program.line();
        data_dir = program.data_dir();
        ASSERT_TRUE(program.invoke("pos_staff_login", {{"staffId", cashier}, {"pin", "1357"}}).contains("ok"));
        const auto opened = program.invoke("pos_day_open", {{"openingFloat", 0}});
        ASSERT_TRUE(opened.contains("ok")) << opened.dump();
        // An ASSERT cannot be used in a lambda that returns a value, so a failed order is recorded
        // here and comes back as null, which the is_object check further down turns into a stop.
        const auto meal = [&](nlohmann::json input) {
            auto a = program.invoke("pos_create_personnel_consumption", {{"input", std::move(input)}});
            EXPECT_TRUE(a.contains("ok")) << a.dump();
            return a.contains("ok") ? a["ok"] : nlohmann::ordered_json();
        };
        // The first meal is for the manager and costs 40. The second names no beneficiary and
        // costs 40 + 75.5 = 115.5. The gift is a toast for 75.5.
        const auto first = meal({{"items", {kTea}}, {"beneficiary_staff_id", manager}});
        const auto second = meal({{"items", {kTea, kToast}}});
        const auto gift =
            program.invoke("pos_create_bedelsiz", {{"input", {{"items", {kToast}}, {"reason", "diger"}}}});
        ASSERT_TRUE(gift.contains("ok")) << gift.dump();
        ASSERT_TRUE(first.is_object() && second.is_object());
        // Taken from the program's answer, because the program runs on the real date and the test
        // would otherwise have to work out the business day itself.
        day = first["day"];

        // The cashier: the day reports and the sales report need the reports permission, the audit a manager;
        // the consumption screen's reads are open.
        const std::string no_permission = "Bu işlem için kasiyer izniniz kapalı (rapor görüntüleme) — yönetici gerekli";
        EXPECT_EQ(err_of(program.invoke("pos_personnel_report")), no_permission);
        EXPECT_EQ(err_of(program.invoke("pos_bedelsiz_report", {{"day", day}})), no_permission);
        EXPECT_EQ(err_of(program.invoke("pos_staff_sales")), no_permission);
        EXPECT_EQ(err_of(program.invoke("pos_staff_audit_report")), "bu işlem için yönetici yetkisi gerekir");

        const auto list = program.invoke("pos_list_source_orders", {{"source", "personel"}});
        ASSERT_TRUE(list.contains("ok")) << list.dump();
        ASSERT_EQ(list["ok"].size(), 2u);
        EXPECT_EQ(list["ok"][0], second) << "newest first, each as the order engine reads it";
        EXPECT_EQ(list["ok"][1], first);
        const nlohmann::json range = {{"fromDay", day}, {"toDay", day}};
        // The sums are grouped by who the meal was for, not by the cashier who entered both: 115.5
        // without a beneficiary, 40.0 for the manager.
        EXPECT_EQ(program.invoke("pos_personnel_report_by_staff", range).dump(),
                  R"({"ok":[{"count":1,"name":null,"staffId":0,"total":115.5},)"
                  R"({"count":1,"name":"Müdür","staffId":)" +
                      std::to_string(manager) + R"(,"total":40.0}]})");
        EXPECT_EQ(err_of(program.invoke("pos_list_source_orders", {{"source", "Personel"}})),
                  "gecersiz kaynak: Personel");

        // The manager's login takes the cashier's place without a lock in between.
        ASSERT_TRUE(program.invoke("pos_staff_login", {{"staffId", manager}, {"pin", "2468"}}).contains("ok"));
        // Tea from both meals gives 4 pieces and 80.0. The one toast is from the second meal; the
        // gift's toast belongs to the next report.
        EXPECT_EQ(program.invoke("pos_personnel_report").dump(),
                  R"({"ok":[{"name":"Çay","qty":4,"revenue":80.0},{"name":"Tost","qty":1,"revenue":75.5}]})");
        EXPECT_EQ(program.invoke("pos_bedelsiz_report").dump(), R"({"ok":[{"name":"Tost","qty":1,"revenue":75.5}]})");
        // The audit groups by the member who made the orders, so all three stand under the
        // cashier: 40 + 115.5 + 75.5 = 231.0.
        EXPECT_EQ(program.invoke("pos_staff_audit_report").dump(),
                  R"({"ok":[{"staff_id":)" + std::to_string(cashier) +
                      R"(,"staff_name":"Kasa","void_count":0,"void_total":0.0,"comp_count":3,"comp_total":231.0,)"
                      R"("discount_total":0.0,"sales_total":0.0}]})");
        EXPECT_EQ(program.invoke("pos_staff_sales", {{"day", day}}).dump(), R"({"ok":[]})")
            << "staff meals and gifts are nobody's turnover";

        // After the void the meal is in none of the lists and sums; the audit shows it as a void.
        const std::int64_t second_id = second["local_id"];
        ASSERT_TRUE(program.invoke("pos_void_personnel_order", {{"orderId", second_id}}).contains("ok"));
        EXPECT_EQ(program.invoke("pos_personnel_report").dump(), R"({"ok":[{"name":"Çay","qty":2,"revenue":40.0}]})");
        const auto after = program.invoke("pos_list_source_orders", {{"source", "personel"}});
        ASSERT_EQ(after["ok"].size(), 1u);
        EXPECT_EQ(after["ok"][0]["local_id"], first["local_id"]);
        EXPECT_EQ(program.invoke("pos_personnel_report_by_staff", range).dump(),
                  R"({"ok":[{"count":1,"name":"Müdür","staffId":)" + std::to_string(manager) + R"(,"total":40.0}]})");
        // The void is listed under the cashier who made the order, although the manager was logged
        // in for it. The two sums of 115.5 are equal by chance: one is the voided meal, the other
        // what remains, 40 + 75.5.
        EXPECT_EQ(program.invoke("pos_staff_audit_report").dump(),
                  R"({"ok":[{"staff_id":)" + std::to_string(cashier) +
                      R"(,"staff_name":"Kasa","void_count":1,"void_total":115.5,"comp_count":2,"comp_total":115.5,)"
                      R"("discount_total":0.0,"sales_total":0.0}]})");
        // The program has to be down before the test opens its database file directly.
        ASSERT_TRUE(program.stop(SIGTERM).has_value());
    }

    // The head office turns the reports off: a manager is refused too, the consumption screen's reads are not.
    {
        auto db = tavolin::store::open_pos_db(data_dir / "sorvata_pos.db");
        ASSERT_TRUE(db) << db.error().full();
        auto put = db->with_unit([](tavolin::store::Connection& c) {
            return c.exec("INSERT OR REPLACE INTO meta (key, value) VALUES ('cap_reports', '0')");
        });
        ASSERT_TRUE(put) << put.error().full();
    }
    // The second run starts on the same home, so it finds the new flag together with the orders of
    // the first.
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();
    ASSERT_TRUE(program.invoke("pos_staff_login", {{"staffId", manager}, {"pin", "2468"}}).contains("ok"));
    const std::string off = "Bu işlem için yetkiniz yok (rapor kapalı)";
    // The manager passed these four reports in the first run, so the refusal now comes from the
    // flag and not from the role.
    for (const char* command :
         {"pos_personnel_report", "pos_bedelsiz_report", "pos_staff_sales", "pos_staff_audit_report"}) {
        EXPECT_EQ(err_of(program.invoke(command)), off) << command;
    }
    // The gift was not voided and is still listed, although its day report is refused just above.
    EXPECT_EQ(program.invoke("pos_list_source_orders", {{"source", "bedelsiz"}, {"day", day}})["ok"].size(), 1u);
    EXPECT_TRUE(program.invoke("pos_personnel_report_by_staff", {{"fromDay", day}, {"toDay", day}}).contains("ok"));
    ASSERT_TRUE(program.stop(SIGTERM).has_value());
}

}  // namespace
