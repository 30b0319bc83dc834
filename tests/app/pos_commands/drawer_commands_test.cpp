/*
 * Runs the drawer commands through the dispatcher against an in-test database and a fake kitchen
 * printer, and checks three things for each opening: the answer, the rows written and the bytes
 * sent. A manual opening needs an open day, a known reason and the right to do it; it then leaves
 * an event row, an audit row and, on the fifth of the day, one queued alert. Rights come from rows
 * in meta and staff, which the fixture's helpers rewrite between openings. A printer that refuses
 * must leave the database as it was before.
 */
#include "app/pos_commands/drawer_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/pos_commands/counter_commands.hpp"
#include "app/pos_commands/refund_commands.hpp"
#include "tests/app/pos_commands/printer_fixture.hpp"

namespace tavolin::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The length is given because the third byte is zero: built from the bare literal, the view would
// end after two bytes and every comparison with the printer's bytes would be wrong.
constexpr std::string_view kPulse{"\x1B\x70\x00\x19\xFA", 5};

void add_commands(CommandTable& table) {
    register_drawer_commands(table);
    register_refund_commands(table);
    register_counter_commands(table);
}

// An open day, the kitchen printer as the main one.
class DrawerCommandsTest : public testing::PrinterCommandFixture {
protected:
    // The printers must be started first, since that call sets up the database the insert goes
    // into. The day row has no closed_at, which is what makes the day open; one test below closes
    // it by filling that column.
    void SetUp() override {
        start_with_printers(&add_commands);
        sql("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T06:00:00+00:00')");
    }
    // The values are pasted into the SQL text, so a name or role must not hold a single quote. The
    // id returned is the highest in the table, which is the new row as long as ids only grow.
    std::int64_t add_staff(std::string_view name, std::string_view role, int can_void = 1) {
        sql(
            fmt::format("INSERT INTO staff (name, pin_hash, role, is_active, created_at, can_void) VALUES ('{}', 'x', "
                        "'{}', 1, 'x', {})",
                        name, role, can_void));
        return count("SELECT MAX(id) FROM staff");
    }
    // The current cashier is a single meta row, so logging in a second one replaces the first and
    // no log-out is needed in between.
    void log_in(std::int64_t id) {
        sql(fmt::format("INSERT OR REPLACE INTO meta (key, value) VALUES ('active_staff_id', '{}')", id));
    }
    void log_out() { sql("DELETE FROM meta WHERE key = 'active_staff_id'"); }
    void set_cap_void(bool on) {
        sql(fmt::format("INSERT OR REPLACE INTO meta (key, value) VALUES ('cap_void', '{}')", on ? "1" : "0"));
    }
    // The answer is one string either way: the error text, or "ok: " followed by the JSON result.
    // That lets a table of cases hold accepted and refused openings side by side.
    std::string open_manual(std::string_view reason, json note = nullptr) {
        return err("pos_open_drawer_manual", {{"reason", reason}, {"note", note}});
    }
    std::int64_t alerts() {
        return count(
            "SELECT COUNT(*) FROM sync_queue WHERE operation = 'pos.audit_alert' AND entity_type = "
            "'audit_alert' AND entity_local_id = 0");
    }
};

TEST_F(DrawerCommandsTest, TheReasonIsTrimmedAndMustBeOneOfTheFour) {
    struct Case {
        const char* reason;
        const char* answer;
    };
    // Spaces and tabs around a reason are dropped before it is compared, and the comparison minds
    // upper and lower case. The refusal quotes the trimmed text: "  satis  " comes back as
    // 'satis'. An empty reason is refused like any unknown one.
    const Case cases[] = {
        {"  bozuk_para ", "ok: null"},
        {"para_ustu", "ok: null"},
        {"\tkontrol", "ok: null"},
        {"diger", "ok: null"},
        {"Kontrol", "gecersiz cekmece acma gerekcesi: 'Kontrol'"},
        {"  satis  ", "gecersiz cekmece acma gerekcesi: 'satis'"},
        {"", "gecersiz cekmece acma gerekcesi: ''"},
    };
    for (const auto& c : cases) EXPECT_EQ(open_manual(c.reason, "not"), c.answer) << c.reason;
    // Four entries for seven calls show that the refused reasons left no row. COALESCE is needed
    // because joining a NULL staff_id with || makes the whole entry NULL, and group_concat would
    // then leave it out.
    EXPECT_EQ(text("SELECT group_concat(reason || '/' || note || '/' || day_session_id || '/' || "
                   "COALESCE(staff_id, 'null'), ',') FROM drawer_events"),
              "bozuk_para/not/1/null,para_ustu/not/1/null,kontrol/not/1/null,diger/not/1/null");
    EXPECT_EQ(count("SELECT COUNT(*) FROM drawer_events WHERE created_at = '2026-03-01T10:30:00+00:00'"), 4);
    // The audit reason carries the opening's own reason after a fixed text, and entity_id 1 goes
    // with the first event, the bozuk_para one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pos_audit_log WHERE action = 'drawer_open_manual' AND reason = "
                    "'çekmece elle açıldı: bozuk_para' AND entity_id = 1"),
              1);
    // Each accepted opening sends the pulse and then the status requests. The bytes reach the fake
    // printer on their own time, so the test waits for four full sets before it compares; a
    // refused reason that had pulsed would show up as extra bytes.
    const std::string sent = std::string(kPulse) + test::kStatusRequests;
    ASSERT_TRUE(kitchen.wait_for_bytes(4 * sent.size(), 5s));
    EXPECT_EQ(kitchen.bytes(), sent + sent + sent + sent);
}

// A cashier needs both the cap_void setting and the own can_void flag. The manager passes with
// both off, so the role alone is enough. With nobody logged in there is no flag to read and the
// setting decides by itself.
TEST_F(DrawerCommandsTest, TheRightFollowsTheCapabilityTheCashiersOwnFlagAndTheManager) {
    const auto cashier = add_staff("Ayse", "kasiyer");
    const auto barred = add_staff("Veli", "kasiyer", 0);
    const auto manager = add_staff("Mudur", "yonetici", 0);
    const std::string refused =
        "bu islem icin yetkiniz yok (cekmeceyi elle acma iade/iptal iznine veya yoneticiye bagli)";
    struct Case {
        const char* name;
        std::int64_t who;  // 0: nobody logged in
        bool cap_void;
        bool allowed;
    };
    const Case cases[] = {
        {"cashier, cap off", cashier, false, false},
        {"cashier, cap on", cashier, true, true},
        {"own void off, cap on", barred, true, false},
        {"manager, cap off", manager, false, true},
        {"nobody, cap on", 0, true, true},
        {"nobody, cap off", 0, false, false},
    };
    // Grows only on an allowed case, so the count after each round shows both that an allowed
    // opening wrote one row and that a refused one wrote none. It ends at 3: the cashier with the
    // cap on, the manager, and nobody with the cap on.
    std::int64_t rows = 0;
    for (const auto& c : cases) {
        if (c.who != 0) {
            log_in(c.who);
        } else {
            log_out();
        }
        set_cap_void(c.cap_void);
        EXPECT_EQ(open_manual("kontrol"), c.allowed ? "ok: null" : refused) << c.name;
        if (c.allowed) ++rows;
        EXPECT_EQ(count("SELECT COUNT(*) FROM drawer_events"), rows) << c.name;
    }
    // The one row without a cashier is from the "nobody, cap on" case, so the other two allowed
    // openings carry their staff id.
    EXPECT_EQ(count("SELECT COUNT(*) FROM drawer_events WHERE staff_id IS NULL"), 1);
}

// The staff table is empty here. That is the difference from the "nobody, cap off" case above,
// where staff rows exist and the same opening is refused.
TEST_F(DrawerCommandsTest, WithoutStaffNoRightIsNeeded) {
    set_cap_void(false);
    EXPECT_EQ(open_manual("diger"), "ok: null");
}

// The alert appears at the fifth opening and the sixth adds no second one, so the count goes 0, 0,
// 0, 0, 1, 1.
TEST_F(DrawerCommandsTest, OnlyTheFifthOpeningOfTheDayRaisesTheAlert) {
    for (int i = 1; i <= 6; ++i) {
        ASSERT_EQ(open_manual("bozuk_para"), "ok: null") << i;
        EXPECT_EQ(alerts(), i >= 5 ? 1 : 0) << i;
    }
    const auto payload = json::parse(text("SELECT payload_json FROM sync_queue WHERE operation = 'pos.audit_alert'"));
    EXPECT_EQ(payload["kind"], "no_sale");
    EXPECT_EQ(payload["count"], 5);
    // Nobody is logged in during this test, so the name is an empty string rather than null.
    EXPECT_EQ(payload["staff_name"], "");
    EXPECT_EQ(payload["created_at"], "2026-03-01T10:30:00+00:00");
    // The payload and the queue row must hold the same key; two separately made keys would name
    // one alert in two ways. Its 36 characters are the length of a UUID written with hyphens.
    EXPECT_EQ(payload["idempotency_key"], text("SELECT idempotency_key FROM sync_queue WHERE operation = "
                                               "'pos.audit_alert'"));
    EXPECT_EQ(payload["idempotency_key"].get<std::string>().size(), 36u);
}

TEST_F(DrawerCommandsTest, TheAlertNamesTheCashierOfTheFifthOpening) {
    // Needed because a staff row exists from the next line on, and the opening is then checked
    // against the cashier's rights.
    set_cap_void(true);
    log_in(add_staff("Ayse", "kasiyer"));
    for (int i = 0; i < 5; ++i) ASSERT_EQ(open_manual("kontrol"), "ok: null");
    const auto payload = json::parse(text("SELECT payload_json FROM sync_queue WHERE operation = 'pos.audit_alert'"));
    EXPECT_EQ(payload["staff_name"], "Ayse");
}

// Four openings succeed first so that the refused one would have been the fifth. If its event
// stayed, or the alert were queued before the pulse was known to work, the counts of 4, 4 and 0
// would not hold.
TEST_F(DrawerCommandsTest, AFailedPulseTakesTheOpeningBackAndLeavesNoTrace) {
    for (int i = 0; i < 4; ++i) ASSERT_EQ(open_manual("kontrol"), "ok: null");
    kitchen.set_mode(test::PrinterMode::refuse);
    const std::string answer = open_manual("kontrol");
    EXPECT_TRUE(answer.starts_with("Çekmece açılamadı (no-sale kaydı geri alındı): ")) << answer;
    // The printer's own cause follows the fixed opening words, so the cashier sees why the drawer
    // stayed shut.
    EXPECT_NE(answer.find("bağlantı reddedildi"), std::string::npos) << answer;
    EXPECT_EQ(count("SELECT COUNT(*) FROM drawer_events"), 4);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pos_audit_log WHERE action = 'drawer_open_manual'"), 4);
    EXPECT_EQ(alerts(), 0);

    // The next opening that works is the fifth.
    kitchen.set_mode(test::PrinterMode::accept);
    ASSERT_EQ(open_manual("kontrol"), "ok: null");
    EXPECT_EQ(alerts(), 1);
}

// This command sends the same bytes as a manual opening but takes no reason and writes no event. A
// refusing printer still comes back as an error with its cause.
TEST_F(DrawerCommandsTest, TheBarePulseRecordsNothing) {
    EXPECT_EQ(err("pos_open_drawer"), "ok: null");
    ASSERT_TRUE(kitchen.wait_for_bytes(kPulse.size() + test::kStatusRequests.size(), 5s));
    EXPECT_EQ(kitchen.bytes(), std::string(kPulse) + test::kStatusRequests);
    EXPECT_EQ(count("SELECT COUNT(*) FROM drawer_events"), 0);
    kitchen.set_mode(test::PrinterMode::refuse);
    const std::string answer = err("pos_open_drawer");
    EXPECT_NE(answer.find("bağlantı reddedildi"), std::string::npos) << answer;
}

// Names are trimmed before they are compared, so "Ali" and " Ali " share a label and both get
// their id behind it, while Zeki is unique and gets none. Groups run from the highest count down,
// and those with equal counts stand in label order. The reasons add up the same way: kontrol is
// two, one and one, so 4 of the 8.
TEST_F(DrawerCommandsTest, TheReportCountsByUniqueCashierLabelAndByReason) {
    const auto ali1 = add_staff("Ali", "kasiyer");
    const auto ali2 = add_staff(" Ali ", "kasiyer");
    const auto zeki = add_staff("Zeki", "kasiyer");
    const auto blank = add_staff("  ", "kasiyer");
    set_cap_void(true);
    const std::pair<std::int64_t, const char*> openings[] = {
        {ali1, "kontrol"}, {ali1, "kontrol"}, {ali2, "diger"},  {zeki, "bozuk_para"},
        {zeki, "kontrol"}, {zeki, "diger"},   {0, "para_ustu"}, {blank, "kontrol"},
    };
    for (const auto& [who, reason] : openings) {
        if (who != 0) {
            log_in(who);
        } else {
            log_out();
        }
        ASSERT_EQ(open_manual(reason), "ok: null");
    }
    // An earlier day's opening is not counted. Both nameless groups read "(isimsiz)", so the cashier's gets its id.
    sql("INSERT INTO drawer_events (reason, staff_id, day_session_id, created_at) VALUES ('kontrol', 1, 99, 'x')");
    EXPECT_EQ(ok("pos_drawer_no_sale_report"),
              fmt::format("{{\"total\":8,\"by_staff\":[{{\"label\":\"Zeki\",\"count\":3}},{{\"label\":\"Ali #{}\","
                          "\"count\":2}},{{\"label\":\"(isimsiz)\",\"count\":1}},{{\"label\":\"(isimsiz) #{}\","
                          "\"count\":1}},{{\"label\":\"Ali #{}\",\"count\":1}}],\"by_reason\":[{{\"label\":\"kontrol\","
                          "\"count\":4}},{{\"label\":\"diger\",\"count\":2}},{{\"label\":\"bozuk_para\",\"count\":1}},"
                          "{{\"label\":\"para_ustu\",\"count\":1}}]}}",
                          ali1, blank, ali2));
}

// Filling closed_at closes the only day there is, and both commands then answer with their own
// text for it.
TEST_F(DrawerCommandsTest, WithoutAnOpenDayNothingIsRecordedOrReported) {
    sql("UPDATE day_sessions SET closed_at = '2026-03-01T09:00:00+00:00'");
    EXPECT_EQ(open_manual("kontrol"), "gun kapali — cekmece acilisi kaydedilemez");
    EXPECT_EQ(err("pos_drawer_no_sale_report"), "gün kapalı");
    EXPECT_EQ(count("SELECT COUNT(*) FROM drawer_events"), 0);
    // Waits for a byte that must not come, so this line takes its full 150 ms when the test
    // passes. It shows that the day is checked before the drawer is pulsed.
    EXPECT_FALSE(kitchen.wait_for_bytes(1, 150ms));
}

// Two separate switches guard the report, each with its own text. The staff flag is set back to 1
// before the setting is turned off, so that the second refusal can only come from cap_reports.
TEST_F(DrawerCommandsTest, TheReportNeedsTheReportsRights) {
    log_in(add_staff("Ayse", "kasiyer"));
    sql("UPDATE staff SET can_reports = 0");
    EXPECT_EQ(err("pos_drawer_no_sale_report"),
              "Bu işlem için kasiyer izniniz kapalı (rapor görüntüleme) — yönetici "
              "gerekli");
    sql("UPDATE staff SET can_reports = 1");
    sql("INSERT INTO meta (key, value) VALUES ('cap_reports', '0')");
    EXPECT_EQ(err("pos_drawer_no_sale_report"), "Bu işlem için yetkiniz yok (rapor kapalı)");
}

}  // namespace
}  // namespace tavolin::app
