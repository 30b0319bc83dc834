// The tip commands in-process through the dispatcher, on a fake clock.
#include "app/pos_commands/tip_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "tests/app/pos_commands/command_fixture.hpp"
#include "tests/app/pos_commands/staff_rows.hpp"

namespace tavolin::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Two closed bills settled on 2026-03-01 form a tip pool of 12.35 + 7.65 = 20.00, one closed by
// the cashier and one by the manager. Logins are written as meta rows, so a test chooses both who
// is logged in and for how long.
class TipCommands : public testing::CommandFixture {
protected:
    void SetUp() override {
        start(&register_tip_commands);
        // The open day makes 2026-03-01 the current business day.
        sql("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T06:00:00+00:00')");
        manager = test::add_member(*store, "Müdür", "yonetici", "2468");
        cashier = test::add_member(*store, "Kasa", "kasiyer", "1357");
        // The totals 300 and 100 give the two staff members different weights in the "ciro" split.
        // Bill 3 stays open with no tip, for the test that sets one.
        sql(
            fmt::format("INSERT INTO sessions (local_id, table_id, table_no, status, opened_at, total, tip, "
                        "closed_by_staff_id, settled_day, closed_at) VALUES "
                        "(1, 1, '1', 'closed', 'x', 300, 12.35, {}, '2026-03-01', 'x'), "
                        "(2, 2, '2', 'closed', 'x', 100, 7.65, {}, '2026-03-01', 'x'), "
                        "(3, 3, '3', 'open', 'x', 0, 0, NULL, NULL, NULL)",
                        cashier, manager));
    }
    // Replaces any earlier login without asking for a PIN; `ago` dates it back from the fixture's
    // clock, so an age can be hit to the second.
    void log_in(std::int64_t id, std::chrono::seconds ago) {
        sql(
            fmt::format("INSERT OR REPLACE INTO meta (key, value) VALUES ('active_staff_id', '{}'), "
                        "('active_staff_since', '{}')",
                        id, format_rfc3339(clock->now() - ago)));
    }
    std::int64_t manager = 0;
    std::int64_t cashier = 0;
};

TEST_F(TipCommands, ReportAndProposalsOfTheCurrentDay) {
    log_in(manager, 1h);
    // With no days given the report covers the current business day, which is the day opened in
    // SetUp.
    EXPECT_EQ(ok("pos_tip_report"),
              fmt::format(R"([{{"staff_id":{},"staff_name":"Kasa","session_count":1,"tip_total":12.35}},)"
                          R"({{"staff_id":{},"staff_name":"Müdür","session_count":1,"tip_total":7.65}}])",
                          cashier, manager));
    EXPECT_EQ(ok("pos_distribute_tip_pool", {{"mode", "esit"}}),
              fmt::format(R"([[{},"Kasa",10.0],[{},"Müdür",10.0]])", cashier, manager));
    // "ciro" shares the pool by turnover: 20 * 300 / 400 = 15 and 20 * 100 / 400 = 5, whereas
    // "esit" above gives 10 each.
    EXPECT_EQ(ok("pos_distribute_tip_pool", {{"fromDay", "2026-03-01"}, {"toDay", "2026-03-01"}, {"mode", "ciro"}}),
              fmt::format(R"([[{},"Kasa",15.0],[{},"Müdür",5.0]])", cashier, manager));
    EXPECT_EQ(ok("pos_distribute_tip_pool", {{"fromDay", "2026-03-02"}, {"mode", "ciro"}}), "[]");
    // 30 February has the right form but is no real date; the error must name it.
    EXPECT_NE(err("pos_tip_report", {{"fromDay", "2026-02-30"}}).find("2026-02-30"), std::string::npos);
    EXPECT_NE(err("pos_distribute_tip_pool"), "ok: []") << "the mode is required";

    // The switch refuses the report even to a manager whose login was accepted just above.
    sql("INSERT OR REPLACE INTO meta (key, value) VALUES ('cap_reports', '0')");
    EXPECT_EQ(err("pos_tip_report"), "Bu işlem için yetkiniz yok (rapor kapalı)");
    log_in(cashier, 1h);
    EXPECT_EQ(err("pos_distribute_tip_pool", {{"mode", "esit"}}), "bu işlem için yönetici yetkisi gerekir");
}

TEST_F(TipCommands, ApplicationNeedsAFreshManagerOrAnApproverPin) {
    // One second under eight hours still counts as fresh; at exactly eight hours, below, approval
    // is asked for.
    log_in(manager, 8h - 1s);
    EXPECT_EQ(ok("pos_apply_tip_distribution", {{"mode", "esit"}}), "2");
    // One audit row for each of the two people paid, with no approver because no PIN was needed.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pos_audit_log WHERE approved_by IS NULL"), 2);

    log_in(manager, 8h);
    const json next = {{"fromDay", "2026-03-02"}, {"mode", "esit"}};
    EXPECT_EQ(err("pos_apply_tip_distribution", next),
              "POS_ERR:MANAGER_APPROVAL_REQUIRED:bu işlem için yönetici onayı gerekli");
    json with_pin = next;
    // The manager's PIN gets past the approval, which shows in the next refusal: a range from
    // 2026-03-02 holds no tips.
    with_pin["approverPin"] = "2468";
    EXPECT_EQ(err("pos_apply_tip_distribution", with_pin), "dagitilacak bahsis havuzu yok");
}

TEST_F(TipCommands, SettingATipNeedsTheCashierLogin) {
    sql("INSERT OR REPLACE INTO meta (key, value) VALUES ('active_staff_id', '')");
    // rfind("ok", 0) is 0 only for a text that starts with "ok", so this asks for a refusal of any
    // wording.
    EXPECT_NE(err("pos_set_session_tip", {{"sessionId", 3}, {"tip", 5}}).rfind("ok", 0), 0u);
    log_in(cashier, 1h);
    EXPECT_EQ(ok("pos_set_session_tip", {{"sessionId", 3}, {"tip", 12.345}}), "null");
    // The tip is read with two decimals, so 12.345 shows as 12.35.
    EXPECT_EQ(text("SELECT printf('%.2f', tip) FROM sessions WHERE local_id = 3"), "12.35");
    EXPECT_EQ(err("pos_set_session_tip", {{"sessionId", 7}, {"tip", 1}}), "açık adisyon bulunamadı: 7");
    // A number written as a string is refused, not converted.
    EXPECT_NE(err("pos_set_session_tip", {{"sessionId", 3}, {"tip", "5"}}).rfind("ok", 0), 0u);
}

}  // namespace
}  // namespace tavolin::app
