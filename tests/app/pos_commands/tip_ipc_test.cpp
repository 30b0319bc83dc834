// The tip report, the proposals and an application paid from the drawer over loopback from the running program.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "tests/app/pos_commands/staff_rows.hpp"
#include "tests/support/headless_process.hpp"

namespace {

using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;

TEST(TipIpc, ReportProposalsAndOneApplicationFromTheDrawer) {
    TempHome home;
    // The SQL names the closers by id, the cashier as 2 and the manager as 1, before the test has
    // seen either id. The assertion below guards that assumption; with other ids the tips would
    // belong to someone else. The seeded open day also spares the test a pos_day_open call.
    const std::int64_t cashier = tavolin::test::seed_staff(
        TAVOLIN_HEADLESS_PATH, home.path(),
        "INSERT INTO day_sessions (id, z_no, opened_at) VALUES (3, 1, '2026-03-01T06:00:00+00:00'); "
        "INSERT INTO sessions (table_id, table_no, status, opened_at, total, tip, closed_by_staff_id, settled_day, "
        "closed_at) VALUES (1, '1', 'closed', 'x', 300, 12.35, 2, '2026-03-01', 'x'), "
        "(2, '2', 'closed', 'x', 100, 7.65, 1, '2026-03-01', 'x')");
    ASSERT_EQ(cashier, 2);

    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();
    ASSERT_TRUE(program.invoke("pos_staff_login", {{"staffId", 1}, {"pin", "2468"}}).contains("ok"));

    const nlohmann::json day = {{"fromDay", "2026-03-01"}, {"toDay", "2026-03-01"}};
    EXPECT_EQ(program.invoke("pos_tip_report", day).dump(),
              R"({"ok":[{"staff_id":2,"staff_name":"Kasa","session_count":1,"tip_total":12.35},)"
              R"({"staff_id":1,"staff_name":"Müdür","session_count":1,"tip_total":7.65}]})");
    // Adds a call's own arguments to a copy of the day range, so `day` itself stays as it is for
    // the next call.
    auto with = [&](nlohmann::json extra) {
        nlohmann::json args = day;
        args.update(extra);
        return args;
    };
    EXPECT_EQ(program.invoke("pos_distribute_tip_pool", with({{"mode", "esit"}})).dump(),
              R"({"ok":[[2,"Kasa",10.0],[1,"Müdür",10.0]]})");
    EXPECT_EQ(program.invoke("pos_distribute_tip_pool", with({{"mode", "ciro"}})).dump(),
              R"({"ok":[[2,"Kasa",15.0],[1,"Müdür",5.0]]})");
    // The answer 2 is the number of people paid, not an amount.
    EXPECT_EQ(program.invoke("pos_apply_tip_distribution", with({{"mode", "esit"}, {"paidFromDrawer", true}})).dump(),
              R"({"ok":2})");
    // A range can be applied once, whatever the mode: this call asks for "ciro", and the message
    // names the "esit" application already made.
    EXPECT_EQ(program.invoke("pos_apply_tip_distribution", with({{"mode", "ciro"}})).dump(),
              R"({"err":"bu tarih araligi (2026-03-01:2026-03-01:esit) icin bahsis dagitimi zaten uygulanmis"})");
    ASSERT_TRUE(program.stop(SIGTERM).has_value());

    auto db = tavolin::store::open_pos_db(program.data_dir() / "sorvata_pos.db");
    ASSERT_TRUE(db) << db.error().full();
    // The audit count travels as a column of the cash movement. Exactly one row is expected, so
    // the refused second application moved no money.
    auto rows = db->with_unit([](tavolin::store::Connection& c) {
        return c.query_rows<std::string, double, std::string, std::int64_t>(
            "SELECT kind, amount, note, (SELECT COUNT(*) FROM pos_audit_log WHERE action = 'tip_distribution') "
            "FROM cash_movements");
    });
    ASSERT_TRUE(rows && rows->size() == 1);
    const auto& [kind, amount, note, audit_rows] = rows->front();
    EXPECT_EQ(kind, "paid_out");
    // The whole pool leaves the drawer as one movement, 12.35 + 7.65 = 20.00, and its note lists
    // the two shares of 10.00.
    EXPECT_EQ(amount, 20.0);
    EXPECT_EQ(note, "bahşiş dağıtımı 2026-03-01..2026-03-01 (esit) — 2 kişi: Kasa 10.00, Müdür 10.00");
    // The audit log has a row for each person, although the drawer has one movement for both.
    EXPECT_EQ(audit_rows, 2);
}

}  // namespace
