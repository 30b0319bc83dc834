/*
 * Exercises closing a day from the count of the drawer to the stored result: the day row, the
 * fiscal event, the queued record and the audit log. The table tests share one path: reset the
 * days, open one with a float, close it, then compare either last_day() or the error text with a
 * single expected string. The remaining tests follow one close, or two in a row, through
 * numbering, closing instant, snapshot, rollback and rounding. A day must be open and a permitted
 * person logged in before a close can succeed.
 */
#include "core/pos/day/day_close.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/pos/day/day_close_outbox.hpp"
#include "core/pos/day/day_open.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/reports/end_of_day_report.hpp"
#include "core/util/money.hpp"
#include "tests/core/pos/day/close_fixture.hpp"

namespace tavolin::day {
namespace {

using store::testing::at;
using Json = nlohmann::json;

using testing::DayClose;
using testing::kSale;

// The variance is the count minus the expected cash, in whole kuruş. Any variance needs a reason;
// one strictly above a non-zero threshold also needs a manager's PIN. The sign does not matter for
// the limit: 89.99 against 100.00 is -10.01 and exceeds 10, while 90 is exactly -10.00 and does
// not.
TEST_F(DayClose, VarianceRules) {
    struct Case {
        const char* what;
        double threshold;
        double counted;  // against an expected 100.00
        std::optional<std::string> reason, pin;
        // last_day() reads: closed flag, counted, expected and variance in kuruş, reason,
        // approver, denominations, card count, meal card count. A dash stands for NULL.
        std::string outcome;  // the error, or last_day()
    };
    // In the first case 100.001 rounds to 10000 kuruş, so the variance is 0 and the PIN given is
    // not recorded as an approval. Reasons are trimmed before the check, so two spaces count as
    // none and " eksik " is stored as "eksik".
    const Case cases[] = {
        {"a matching drawer needs nothing", 10, 100.001, std::nullopt, "9999", "1,10000,10000,0,-,-,-,-,-"},
        {"a variance of -4.56 needs a reason", 0, 95.44, std::nullopt, std::nullopt,
         "Kasa farkı -4.56 TL — gerekçe zorunlu"},
        {"a blank reason is none", 0, 95.44, "  ", std::nullopt, "Kasa farkı -4.56 TL — gerekçe zorunlu"},
        {"threshold 0 never asks for a PIN", 0, 95.44, " eksik ", std::nullopt, "1,9544,10000,-456,eksik,-,-,-,-"},
        {"exactly at threshold 10: a reason only", 10, 90, "eksik", std::nullopt, "1,9000,10000,-1000,eksik,-,-,-,-"},
        {"10.01 over threshold 10 needs a manager, without a code", 10, 89.99, "eksik", std::nullopt,
         "Kasa farkı -10.01 TL eşiği aşıyor — yönetici onayı gerekli"},
        {"a cashier's PIN is no manager's", 10, 89.99, "eksik", "1111", "POS_ERR:WRONG_PIN:yönetici PIN'i hatalı"},
        {"the manager's PIN approves", 10, 89.99, "eksik", "9999", "1,8999,10000,-1001,eksik,M,-,-,-"},
        {"a PIN within the threshold is ignored", 10, 105, "fazla", "9999", "1,10500,10000,500,fazla,-,-,-,-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_days();
        put("cash_variance_threshold", std::to_string(c.threshold));
        open_with_float();
        auto closed = close({.counted_cash = c.counted, .variance_reason = c.reason, .approver_pin = c.pin});
        EXPECT_EQ(closed ? last_day() : closed.error().full(), c.outcome);
        // A refusal must leave the day open for another try, with nothing reported to the fiscal
        // log or the queue.
        if (!closed) {
            EXPECT_EQ(count("SELECT COUNT(*) FROM day_sessions WHERE closed_at IS NULL"), 1);
            EXPECT_EQ(count("SELECT COUNT(*) FROM fiscal_events"), 0);
            EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'day.close'"), 0);
        }
    }
}

TEST_F(DayClose, DenominationsAndSlipCounts) {
    using Lines = std::vector<DenominationLine>;
    struct Case {
        const char* what;
        std::optional<Lines> lines;
        // Given in lira and stored in kuruş: 150 becomes 15000.
        std::optional<double> card, meal_card;
        std::string outcome;
    };
    // The first case adds up to 200*3 + 100*2 + 0.5*4 = 802.00, which is 80200 kuruş and 70200
    // over the float. With an empty list the plain count of 12.34 is used again: 1234 - 10000 =
    // -8766. A slip count of 0 is a real count and is stored as 0, unlike a missing one, which
    // stays NULL.
    const Case cases[] = {
        {"the lines' sum is the count whatever countedCash says", Lines{{200, 3}, {100, 2}, {0.5, 4}}, std::nullopt,
         std::nullopt, "1,80200,10000,70200,sayım,-,[[200.0,3],[100.0,2],[0.5,4]],-,-"},
        {"a count of 0 is a line", Lines{{5, 0}, {20, 1}}, std::nullopt, std::nullopt,
         "1,2000,10000,-8000,sayım,-,[[5.0,0],[20.0,1]],-,-"},
        {"value 0", Lines{{0, 1}}, std::nullopt, std::nullopt, "gecersiz kupur satiri"},
        {"a negative value", Lines{{10, 1}, {-5, 1}}, std::nullopt, std::nullopt, "gecersiz kupur satiri"},
        {"a negative count", Lines{{5, -1}}, std::nullopt, std::nullopt, "gecersiz kupur satiri"},
        {"an empty list is none", Lines{}, std::nullopt, std::nullopt, "1,1234,10000,-8766,sayım,-,-,-,-"},
        {"a meal card count alone", std::nullopt, std::nullopt, 150, "1,1234,10000,-8766,sayım,-,-,-,15000"},
        {"a card count of 0 is stored", std::nullopt, 0, std::nullopt, "1,1234,10000,-8766,sayım,-,-,0,-"},
        {"a negative card count", std::nullopt, -1, 5, "sayılan kart/yemek kartı tutarı negatif olamaz"},
        {"a negative meal card count", std::nullopt, 5, -0.01, "sayılan kart/yemek kartı tutarı negatif olamaz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_days();
        open_with_float();
        // 12.34 is deliberately unlike any sum of lines above, so the outcome shows which of the
        // two amounts was used. The reason is there because none of the accepted cases matches the
        // float.
        auto closed = close({.counted_cash = 12.34,
                             .denominations = c.lines,
                             .variance_reason = "sayım",
                             .counted_card = c.card,
                             .counted_meal_card = c.meal_card});
        EXPECT_EQ(closed ? last_day() : closed.error().full(), c.outcome);
    }
}

TEST_F(DayClose, RefusalsInOrderWriteNothing) {
    struct Case {
        const char* what;
        std::string setup;
        std::string error;
    };
    const Case cases[] = {
        {"no open day", "DELETE FROM day_sessions", "acik gun yok"},
        {"the cashier may not close the day", "UPDATE staff SET can_close_day = 0 WHERE role = 'kasiyer'",
         "Bu işlem için kasiyer izniniz kapalı (gün kapatma) — yönetici gerekli"},
        {"nobody logged in", "DELETE FROM meta WHERE key = 'active_staff_id'",
         "POS_ERR:LOGIN_REQUIRED:Önce kasiyer girişi yapın (aktif kasiyer yok)"},
        {"an open shift", "INSERT INTO shifts (day_session_id, opened_at) VALUES (1, '2026-03-01T08:05:00+00:00')",
         "Açık vardiya var — günü kapatmadan önce vardiyayı kapatın"},
        {"an open table bill",
         "INSERT INTO sessions (table_id, table_no, opened_at) VALUES (1, '1', '2026-03-01T09:00:00+00:00')",
         "Açık masa adisyonu var — günü kapatmadan önce adisyonları kapatın"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_days();
        open_with_float();
        // Runs after the day is opened, so each case spoils one condition of a close that would
        // otherwise match: 100 counted against a 100 float.
        sql(c.setup);
        auto closed = close({.counted_cash = 100});
        EXPECT_EQ(closed ? "closed" : closed.error().full(), c.error);
        // Counts closed days rather than open ones, because the first case has deleted the day
        // altogether.
        EXPECT_EQ(count("SELECT COUNT(*) FROM day_sessions WHERE closed_at IS NOT NULL"), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM fiscal_events"), 0);
    }
}

// A close is stamped with the clock unless the day holds a later stamp; then it takes the latest
// stamp plus one microsecond. Otherwise the day would end before its own sales, and they would
// fall into the next day's window.
TEST_F(DayClose, ZOneThenZTwoWithNotesAndTheClosingInstantAfterEveryStamp) {
    auto first = day::open_day(conn(), 100, std::string("sabah"), clock_.now());
    ASSERT_TRUE(first) << first.error().full();
    // The clock was set back: a sale and a movement stamped after it.
    order({.total = 20, .created_at = "2026-03-01T11:00:00+00:00"});
    // The latest stamp of the day: 11:30:00.250 while the clock stands at 10:00, so the close
    // lands on 11:30:00.250001.
    movement("paid_in", 5, "2026-03-01T11:30:00.250+00:00");
    // The count matches 100 + 20 + 5. A blank closing note does not replace the opening one, so
    // "sabah" survives.
    auto closed = close({.counted_cash = 125, .note = "   "});
    ASSERT_TRUE(closed) << closed.error().full();
    EXPECT_EQ(closed->z_no, 1);
    EXPECT_EQ(closed->closed_at, "2026-03-01T11:30:00.250001+00:00");
    EXPECT_EQ(closed->note, "sabah");
    EXPECT_EQ(closed->expected_cash, 125.0);
    EXPECT_EQ(closed->over_short, 0.0);

    // The next day opens at the last close, not at the clock.
    auto second = day::open_day(conn(), 0, std::nullopt, clock_.now());
    ASSERT_TRUE(second) << second.error().full();
    EXPECT_EQ(second->z_no, 2);
    EXPECT_EQ(second->opened_at, "2026-03-01T11:30:00.250001+00:00");
    // From 10:00 to 13:00, which is past the last stamp, so this time the clock itself is the
    // closing instant.
    clock_.advance(std::chrono::hours(3));
    // Expected cash is 0 although the sale and the movement are still stored: both are stamped
    // before this day's opening at 11:30:00.250001. A leak from the first day would give a
    // variance, and the close would be refused for want of a reason.
    auto again = close({.counted_cash = 0, .note = " akşam "});
    ASSERT_TRUE(again) << again.error().full();
    EXPECT_EQ(again->z_no, 2);
    EXPECT_EQ(again->closed_at, "2026-03-01T13:00:00+00:00");
    EXPECT_EQ(again->note, "akşam");
    // One z_report event per close, grouped by its day.
    EXPECT_EQ(text("SELECT group_concat(group_uid, ' ') FROM fiscal_events WHERE kind = 'z_report' ORDER BY id"),
              "z-d1 z-d2");
}

TEST_F(DayClose, TheSnapshotAndTheFiscalPayloadCarryTheFigures) {
    open_with_float();
    order({.total = 40, .created_at = kSale});
    ASSERT_TRUE(close({.counted_cash = 140}));
    auto snapshot = text("SELECT z_snapshot_json FROM day_sessions");
    ASSERT_TRUE(snapshot);
    // Reading the stored text back through the report's own parser shows that a closed day can be
    // shown again later from its snapshot.
    auto report = reports::de_end_of_day_report(*snapshot);
    ASSERT_TRUE(report) << report.error().full();
    EXPECT_EQ(report->cash_revenue, 40.0);
    // The fiscal payload holds amounts in lira, like the report, not in kuruş like the columns of
    // day_sessions.
    const auto payload = Json::parse(text("SELECT payload_json FROM fiscal_events WHERE kind = 'z_report'").value());
    EXPECT_EQ(payload["kind"], "z_report");
    EXPECT_EQ(payload["z_no"], 1);
    EXPECT_EQ(payload["cash_sales"], 40.0);
    EXPECT_EQ(payload["expected_cash"], 140.0);
    EXPECT_EQ(payload["counted_cash"], 140.0);
    EXPECT_EQ(payload["over_short"], 0.0);
    EXPECT_EQ(payload["opening_float"], 100.0);
    EXPECT_EQ(payload["business_invariant_ok"], true);
}

TEST_F(DayClose, AFailingFiscalWriteRollsTheWholeCloseBack) {
    open_with_float();
    // Refuses the z_report event alone, so the close gets as far as its fiscal write and fails
    // there.
    sql("CREATE TRIGGER refuse_z BEFORE INSERT ON fiscal_events WHEN NEW.kind = 'z_report' "
        "BEGIN SELECT RAISE(ABORT, 'mali kayit yazilamadi'); END");
    auto closed = close({.counted_cash = 1,
                         .denominations = std::vector<DenominationLine>{{1, 1}},
                         .variance_reason = "eksik",
                         .counted_card = 5});
    ASSERT_FALSE(closed);
    // The trigger's own message has to reach the caller; the rest of the error text is left open.
    EXPECT_NE(closed.error().full().find("mali kayit yazilamadi"), std::string::npos) << closed.error().full();
    // The leading 0 means still open, and the dashes show that the count, the reason, the
    // denominations and the card slips were undone together with the failed event.
    EXPECT_EQ(last_day(), "0,-,-,-,-,-,-,-,-");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'day.close'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pos_audit_log"), 0);
}

TEST_F(DayClose, AFailingDistributionCheckStillClosesWithOneAuditRow) {
    open_with_float();
    // A paid counter order without lines: its 50.00 reaches no business.
    sql("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, source, total, "
        "subtotal, created_at, payment_method, queue_no) "
        "VALUES (0, 0, 1, 'R1', 'sent', 'pos', 50, 50, ?1, 'kart', 1)",
        kSale);
    // The 50.00 was paid by card, so the drawer still holds just the float and the close needs no
    // reason.
    auto closed = close({.counted_cash = 100});
    ASSERT_TRUE(closed) << closed.error().full();
    // The audit row compares, in kuruş, the 50.00 that was sold (5000) with the part that reached
    // a business (0). The mismatch is recorded and flagged in the fiscal payload but does not stop
    // the close.
    EXPECT_EQ(text("SELECT action || '|' || ref || '|' || old_value || '|' || new_value FROM pos_audit_log"),
              "business_invariant_failed|Z-1|5000|0");
    const auto payload = Json::parse(text("SELECT payload_json FROM fiscal_events WHERE kind = 'z_report'").value());
    EXPECT_EQ(payload["business_invariant_ok"], false);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'day.close'"), 1);
}

// Each sale is rounded to kuruş by itself and the integers are added, so the day's cash equals the
// sum of its receipts. Adding the doubles first and rounding once could differ by a kuruş.
TEST_F(DayClose, CashInKurusAddsUpTheStoredAmounts) {
    open_with_float(0);
    const double amounts[] = {0.10, 0.10, 0.10, 33.33, 33.33, 33.33, 1.005, 19.99};
    for (double a : amounts) order({.total = a, .created_at = kSale});
    std::int64_t cents = 0;
    // The expected total comes from to_cents instead of being written out, because 1.005 has no
    // exact binary form and its rounding is that function's decision.
    for (double a : amounts) cents += to_cents(a);
    // The sales come to a little over 121, so this count is short and needs a reason.
    auto closed = close({.counted_cash = 121, .variance_reason = "eksik"});
    ASSERT_TRUE(closed) << closed.error().full();
    EXPECT_EQ(count("SELECT expected_cash_cents FROM day_sessions"), cents);
    EXPECT_EQ(count("SELECT over_short_cents FROM day_sessions"), 12100 - cents);
    auto report = reports::de_end_of_day_report(text("SELECT z_snapshot_json FROM day_sessions").value());
    ASSERT_TRUE(report) << report.error().full();
    // The report holds lira as a double; rounding to the nearest kuruş removes the binary error
    // before the comparison, where a plain cast would cut it off.
    EXPECT_EQ(static_cast<std::int64_t>(std::llround(report->cash_revenue * 100)), cents);
}

}  // namespace
}  // namespace tavolin::day
