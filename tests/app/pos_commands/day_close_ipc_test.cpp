// Closing, carrying over and reopening the day over loopback from the running program, with the texts the day
// screen shows; the day rows, the audit rows and the outbox read from the file after the program stopped.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "core/pos/store/open.hpp"
#include "tests/app/pos_commands/staff_rows.hpp"
#include "tests/support/headless_process.hpp"

namespace {

using nlohmann::json;
using tavolin::test::HeadlessProcess;
using tavolin::test::seed_staff;
using tavolin::test::TempHome;

// A success comes back as "<ok: …>" with the whole answer, so a step that should have been refused
// fails its comparison and prints what it returned.
std::string err_of(const json& answer) { return answer.value("err", "<ok: " + answer.dump() + ">"); }

// Each step builds on the database the earlier ones left, so the order of the calls matters: day 1
// is closed, reopened and closed again, day 2 is closed with a bill still open, and day 3 takes
// that bill's payment. Results that later steps need are asserted, the others only expected.
TEST(DayCloseIpc, CloseReopenReCloseAndCarryOver) {
    TempHome home;
    // The extra SQL gives table 5 for the bill and a variance threshold of 10 TL, on which the
    // differences below turn. A cashier id of 0 means the seeding failed. PIN 1357 is the
    // cashier's, 2468 the one accepted as a manager's approval.
    const std::int64_t cashier =
        seed_staff(TAVOLIN_HEADLESS_PATH, home.path(),
                   "INSERT INTO tables (id, table_no, label, capacity, sort_order, updated_at) "
                   "VALUES (5, '5', 'Bahçe 5', 4, 1, '2026-01-01T00:00:00+00:00'); "
                   "INSERT INTO meta (key, value) VALUES ('cash_variance_threshold', '10')");
    ASSERT_NE(cashier, 0);
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();
    ASSERT_TRUE(program.invoke("pos_staff_login", {{"staffId", cashier}, {"pin", "1357"}}).contains("ok"));

    // No day is open yet, so the close is refused whatever was counted.
    EXPECT_EQ(err_of(program.invoke("pos_day_close", {{"countedCash", 0}})), "acik gun yok");
    const auto opened = program.invoke("pos_day_open", {{"openingFloat", 802}});
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    const std::int64_t day1 = opened["ok"]["id"];

    // Nothing was sold, so the drawer should hold the float of 802. 797.44 - 802 = -4.56 stays
    // within the threshold and asks only for a reason.
    EXPECT_EQ(err_of(program.invoke("pos_day_close", {{"countedCash", 797.44}})),
              "Kasa farkı -4.56 TL — gerekçe zorunlu");
    // 791.99 - 802 = -10.01 is one kuruş past the threshold, so the reason alone no longer
    // suffices.
    EXPECT_EQ(err_of(program.invoke("pos_day_close", {{"countedCash", 791.99}, {"varianceReason", "eksik"}})),
              "Kasa farkı -10.01 TL eşiği aşıyor — yönetici onayı gerekli");
    // The cashier's own PIN is valid for logging in but does not count as a manager's approval.
    EXPECT_EQ(err_of(program.invoke("pos_day_close",
                                    {{"countedCash", 791.99}, {"varianceReason", "eksik"}, {"approverPin", "1357"}})),
              "POS_ERR:WRONG_PIN:yönetici PIN'i hatalı");
    // A denomination row with face value 0 is refused although countedCash matches the drawer
    // exactly.
    EXPECT_EQ(
        err_of(program.invoke("pos_day_close", {{"countedCash", 802}, {"denominations", json::parse("[[0,1]]")}})),
        "gecersiz kupur satiri");

    // The denominations win over countedCash: 200*3 + 100*2 + 0.5*4 = 802, not the 5 sent beside
    // them. The difference is then 0 and no reason is asked for.
    const auto closed = program.invoke(
        "pos_day_close",
        {{"countedCash", 5}, {"denominations", json::parse("[[200,3],[100,2],[0.5,4]]")}, {"countedMealCard", 150}});
    ASSERT_TRUE(closed.contains("ok")) << closed.dump();
    EXPECT_EQ(closed["ok"]["z_no"], 1);
    EXPECT_EQ(closed["ok"]["counted_cash"], 802.0);
    EXPECT_EQ(closed["ok"]["over_short"], 0.0);
    // A count that was not sent stays null, which keeps "not counted" apart from a count of 0.
    EXPECT_TRUE(closed["ok"]["counted_card"].is_null());
    EXPECT_EQ(closed["ok"]["counted_meal_card"], 150.0);

    // The three refusals show the order of the checks: none of the calls carries a PIN, yet the
    // unknown day and the blank reason are reported first, and only a call with both in order is
    // asked for approval.
    EXPECT_EQ(err_of(program.invoke("pos_day_reopen", {{"daySessionId", 99}, {"reason", "x"}})),
              "gun oturumu bulunamadi: 99");
    EXPECT_EQ(err_of(program.invoke("pos_day_reopen", {{"daySessionId", day1}, {"reason", " "}})),
              "gün geri açma gerekçesi zorunlu");
    EXPECT_EQ(err_of(program.invoke("pos_day_reopen", {{"daySessionId", day1}, {"reason", "sayım"}})),
              "POS_ERR:MANAGER_APPROVAL_REQUIRED:bu işlem için yönetici onayı gerekli");
    const auto reopened =
        program.invoke("pos_day_reopen", {{"daySessionId", day1}, {"reason", "sayım"}, {"approverPin", "2468"}});
    ASSERT_TRUE(reopened.contains("ok")) << reopened.dump();
    EXPECT_TRUE(reopened["ok"]["closed_at"].is_null());

    // Exactly at the threshold: a reason and no PIN.
    const auto reclosed = program.invoke("pos_day_close", {{"countedCash", 792}, {"varianceReason", " eksik "}});
    // 792 - 802 = -10.00 equals the threshold without passing it. The day keeps its Z number
    // through the reopening, the reason is stored trimmed, and the meal card count of 150 from the
    // first close is gone because this close sent none.
    ASSERT_TRUE(reclosed.contains("ok")) << reclosed.dump();
    EXPECT_EQ(reclosed["ok"]["z_no"], 1);
    EXPECT_EQ(reclosed["ok"]["over_short"], -10.0);
    EXPECT_EQ(reclosed["ok"]["variance_reason"], "eksik");
    EXPECT_TRUE(reclosed["ok"]["counted_meal_card"].is_null());

    // Day 2: an open shift, then an open bill hold the close back; the carry-over close takes the bill along.
    const auto opened2 = program.invoke("pos_day_open", {{"openingFloat", 0}});
    ASSERT_TRUE(opened2.contains("ok")) << opened2.dump();
    EXPECT_EQ(opened2["ok"]["z_no"], 2);
    // The shift is opened and closed again before the bill is opened, so each refusal below has a
    // single cause.
    ASSERT_TRUE(program.invoke("pos_shift_open", {{"openingFloat", 0}}).contains("ok"));
    EXPECT_EQ(err_of(program.invoke("pos_day_close", {{"countedCash", 0}})),
              "Açık vardiya var — günü kapatmadan önce vardiyayı kapatın");
    ASSERT_TRUE(program.invoke("pos_shift_close", {{"countedCash", 0}}).contains("ok"));
    const auto bill = program.invoke("pos_open_session", {{"tableId", 5}, {"guestCount", 2}});
    ASSERT_TRUE(bill.contains("ok")) << bill.dump();
    // The bill keeps this id across the carry-over; day 3 adds the item and takes the payment with
    // it.
    const auto session = bill["ok"]["local_id"];
    EXPECT_EQ(err_of(program.invoke("pos_day_close", {{"countedCash", 0}})),
              "Açık masa adisyonu var — günü kapatmadan önce adisyonları kapatın");
    // Carrying over needs a manager even with no cash difference: 0 expected, 0 counted.
    EXPECT_EQ(err_of(program.invoke("pos_day_close_carry", {{"countedCash", 0}})),
              "POS_ERR:MANAGER_APPROVAL_REQUIRED:bu işlem için yönetici onayı gerekli");
    const auto carried = program.invoke("pos_day_close_carry", {{"countedCash", 0}, {"approverPin", "2468"}});
    ASSERT_TRUE(carried.contains("ok")) << carried.dump();
    EXPECT_EQ(carried["ok"]["z_no"], 2);
    EXPECT_EQ(carried["ok"]["expected_cash"], 0.0);

    ASSERT_TRUE(program.invoke("pos_day_open", {{"openingFloat", 0}}).contains("ok"));
    // day1 + 1 is day 2, as the ids run on. Its reopening has a reason and a valid PIN, and is
    // refused only because day 3 is open.
    EXPECT_EQ(err_of(program.invoke("pos_day_reopen",
                                    {{"daySessionId", day1 + 1}, {"reason", "x"}, {"approverPin", "2468"}})),
              "başka bir açık gün var — önce onu kapatın");

    // The carried bill is paid in day 3 and counts there.
    const auto item = program.invoke("pos_quick_item_add",
                                     {{"sessionId", session}, {"name", "Çay"}, {"unitPrice", 12.5}, {"qty", 2}});
    // An error starting with "Siparis kaydedildi" is accepted too: the order was saved, and the
    // payment below needs no more than that. Closing the bill is treated the same way.
    ASSERT_TRUE(item.contains("ok") || item.value("err", "").starts_with("Siparis kaydedildi")) << item.dump();
    const auto paid =
        program.invoke("pos_close_session", {{"sessionId", session}, {"serviceCharge", 0}, {"paymentMethod", "nakit"}});
    ASSERT_TRUE(paid.contains("ok") || paid.value("err", "").starts_with("Adisyon kapatildi")) << paid.dump();
    // Two teas at 12.50 make 25 on a float of 0. Counting exactly 25 needs no reason, and the sum
    // shows that the bill counts in the day it was paid, not the one it was opened in.
    const auto third = program.invoke("pos_day_close", {{"countedCash", 25}});
    ASSERT_TRUE(third.contains("ok")) << third.dump();
    EXPECT_EQ(third["ok"]["z_no"], 3);
    EXPECT_EQ(third["ok"]["expected_cash"], 25.0);

    ASSERT_TRUE(program.stop(SIGTERM).has_value());
    auto db = tavolin::store::open_pos_db(program.data_dir() / "sorvata_pos.db");
    ASSERT_TRUE(db) << db.error().full();
    auto text = [&](const std::string& sql) {
        auto v = db->with_unit([&](tavolin::store::Connection& c) { return c.query_value<std::string>(sql); });
        EXPECT_TRUE(v && *v) << sql;
        return v && *v ? **v : std::string("<none>");
    };
    // The re-close replaced the first close's record: one row per day, unsent, with the new figures.
    EXPECT_EQ(text("SELECT group_concat(operation || '|' || idempotency_key || '|' || (synced_at IS NULL) || '|' || "
                   "attempts, ' ') FROM (SELECT * FROM sync_queue WHERE entity_type = 'day' ORDER BY id)"),
              "day.close|day:1|1|0 day.close|day:2|1|0 day.close|day:3|1|0");
    const json payload = json::parse(text("SELECT payload_json FROM sync_queue WHERE idempotency_key = 'day:1'"));
    EXPECT_EQ(payload["counted_cash"], 792.0);
    EXPECT_EQ(payload["variance_reason"], "eksik");
    // A difference exactly at the threshold needed no approval, so no approver is recorded.
    EXPECT_TRUE(payload["variance_approved_by_name"].is_null());
    // COALESCE matters here, since joining a NULL with || would make the whole text NULL. Both
    // columns were filled by the first close and are empty after the second.
    EXPECT_EQ(text("SELECT COALESCE(denominations_json, 'NULL') || '|' || COALESCE(counted_meal_card_cents, 'NULL') "
                   "FROM day_sessions WHERE id = 1"),
              "NULL|NULL");
    EXPECT_EQ(text("SELECT group_concat(action || '|' || COALESCE(ref, '-') || '|' || new_value, ' / ') FROM "
                   "(SELECT * FROM pos_audit_log WHERE action IN ('reopen_day', 'day_close_carry') ORDER BY local_id)"),
              "reopen_day|Gün Z-1|open / day_close_carry|-|1 açık adisyon sonraki güne devredildi");
    // Appending '' turns the count into text, which text() reads.
    EXPECT_EQ(text("SELECT COUNT(*) || '' FROM sessions WHERE status = 'open'"), "0");
}

}  // namespace
