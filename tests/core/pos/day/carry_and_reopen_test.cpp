/*
 * Checks closing a day while bills are still open, and reopening a day that was closed. Tests
 * prepare rows through SQL and the DayClose helpers, run carry or reopen, and compare the returned
 * day or the error text with what the database then holds. The audit log is part of the result: a
 * success is expected to leave one exact row, and a refused reopen no reopen_day row. Time comes
 * from clocks the tests set and advance, so outcomes that depend on the date in Istanbul are
 * repeatable.
 */
#include "core/pos/day/carry_and_reopen.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/pos/day/day_open.hpp"
#include "core/pos/reports/cash_reckoning.hpp"
#include "tests/core/pos/day/close_fixture.hpp"

namespace tavolin::day {
namespace {

using store::testing::at;
using testing::DayClose;

class CarryAndReopen : public DayClose {
protected:
    // Renders each row as action, ref, old value, new value, reason and approver, with "-" for a
    // NULL. Joining a NULL with || makes the whole row NULL, and group_concat skips those, so
    // without COALESCE such a row would vanish from the text. With no rows group_concat itself
    // gives NULL, which value_or turns into "-".
    std::string audit_rows() {
        return text(
                   "SELECT group_concat(action || '|' || COALESCE(ref, '-') || '|' || COALESCE(old_value, '-') || "
                   "'|' || COALESCE(new_value, '-') || '|' || COALESCE(reason, '-') || '|' || "
                   "COALESCE(approved_by, '-'), ' / ') FROM pos_audit_log")
            .value_or("-");
    }
    // A closed day with its own times.
    void closed_day(std::int64_t z_no, std::string_view opened_at, std::string_view closed_at) {
        // Amounts are stored in cents, so 5000 and -100 read back as 50.0 counted and -1.0 over or
        // short. The snapshot is filled in so that a reopen has something to clear.
        sql("INSERT INTO day_sessions (z_no, opened_at, closed_at, counted_cash_cents, over_short_cents, "
            "z_snapshot_json) VALUES (?1, ?2, ?3, 5000, -100, '{}')",
            z_no, opened_at, closed_at);
    }
};

// A logged-in manager needs no PIN and leaves the approver empty, while a cashier needs the
// manager's PIN and that manager is recorded.
TEST_F(CarryAndReopen, CarryOverCases) {
    struct Case {
        const char* what;
        int open_bills;
        bool manager_logged_in;
        double counted;  // against an expected 100.00
        std::optional<std::string> note, pin;
        std::string outcome;  // the error, or the audit row
    };
    // A counted 102.50 against 100.00 is a difference of 2.50 TL and needs a note that is not
    // blank. The audit text quotes the note trimmed, but the reason column keeps it as typed, with
    // its outer spaces.
    const Case cases[] = {
        {"three open bills and a matching drawer", 3, true, 100, std::nullopt, std::nullopt,
         "day_close_carry|-|Z-1|3 açık adisyon sonraki güne devredildi|-|-"},
        {"no open bill is allowed", 0, true, 100, std::nullopt, std::nullopt,
         "day_close_carry|-|Z-1|0 açık adisyon sonraki güne devredildi|-|-"},
        {"a cashier without a PIN", 1, false, 100, std::nullopt, std::nullopt,
         "POS_ERR:MANAGER_APPROVAL_REQUIRED:bu işlem için yönetici onayı gerekli"},
        {"a cashier with the manager's PIN", 1, false, 100, std::nullopt, "9999",
         "day_close_carry|-|Z-1|1 açık adisyon sonraki güne devredildi|-|M"},
        {"a variance with a blank note", 1, true, 102.5, " ", std::nullopt,
         "Kasa farkı 2.50 TL — devrederken gerekçe (açıklama) zorunlu"},
        {"a variance with a note", 2, true, 102.5, " fazla çıktı ", std::nullopt,
         "day_close_carry|-|Z-1|2 açık adisyon sonraki güne devredildi (fark 2.50 TL, gerekçe: fazla çıktı)| "
         "fazla çıktı |-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case afresh, so the new day is Z-1 again and audit_rows shows this case's
        // row alone.
        reset_days();
        log_in(c.manager_logged_in ? manager_ : cashier_, clock_.now());
        open_with_float();
        for (int i = 0; i < c.open_bills; ++i) open_bill();
        auto closed = carry({.counted_cash = c.counted, .note = c.note, .approver_pin = c.pin});
        std::string want = c.outcome;
        // The manager's id is known only at run time, so the table ends with M where it belongs
        // and the real id is put in here.
        if (want.ends_with("|M")) want = want.substr(0, want.size() - 1) + std::to_string(manager_);
        EXPECT_EQ(closed ? audit_rows() : closed.error().full(), want);
        if (closed) {
            // Carrying over leaves the bills open: with three opened before the close, three must
            // still be open after it.
            EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE status = 'open'"), c.open_bills);
            // Just one successful case has a note, so its trimmed text can be written out here.
            EXPECT_EQ(closed->variance_reason, c.note ? std::optional<std::string>("fazla çıktı") : std::nullopt);
        } else {
            // A refused carry must leave the day open, which is the one row without a closing
            // time.
            EXPECT_EQ(count("SELECT COUNT(*) FROM day_sessions WHERE closed_at IS NULL"), 1);
        }
    }
}

// An open shift blocks the close even for a manager with a matching drawer, unlike an open bill,
// which is carried over.
TEST_F(CarryAndReopen, CarryOverRefusesAnOpenShift) {
    log_in(manager_, clock_.now());
    open_with_float();
    sql("INSERT INTO shifts (day_session_id, opened_at) VALUES (1, '2026-03-01T08:05:00+00:00')");
    auto closed = carry({.counted_cash = 100});
    EXPECT_EQ(closed ? "closed" : closed.error().full(), "Açık vardiya var — günü kapatmadan önce vardiyayı kapatın");
}

// Cash counts for the day on which it is paid, not the day on which the bill was opened. The
// second day starts with 50 and takes 30, so it expects 80, and the first day's cash sales stay 0.
TEST_F(CarryAndReopen, ACarriedBillPaidNextDayCountsThere) {
    log_in(manager_, clock_.now());
    open_with_float();
    open_bill();
    auto closed = carry({.counted_cash = 100});
    ASSERT_TRUE(closed) << closed.error().full();
    // The hour before the next opening and the ten minutes before the payment keep the payment
    // clear of both days' boundaries.
    clock_.advance(std::chrono::hours(1));
    auto next = day::open_day(conn(), 50, std::nullopt, clock_.now());
    ASSERT_TRUE(next) << next.error().full();
    clock_.advance(std::chrono::minutes(10));
    table_payment("nakit", 30, format_rfc3339(clock_.now()));
    sql("UPDATE sessions SET status = 'closed', closed_at = ?1", format_rfc3339(clock_.now()));
    auto first = reports::cash_parts_between(conn(), closed->opened_at, closed->closed_at);
    // The second day is still open, so its range has no end.
    auto second = reports::cash_parts_between(conn(), next->opened_at, std::nullopt);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->cash_sales, 0.0);
    EXPECT_EQ(second->cash_sales, 30.0);
    auto again = close({.counted_cash = 80});
    ASSERT_TRUE(again) << again.error().full();
    EXPECT_EQ(again->expected_cash, 80.0);
}

TEST_F(CarryAndReopen, ReopenRefusalsInOrder) {
    // The clock stands at 10:00Z, 13:00 in Istanbul on 2026-03-01.
    struct Case {
        const char* what;
        // Runs after the Z-7 row is inserted. An UPDATE without a WHERE therefore changes that
        // row, and an added Z-8 becomes a second day beside it.
        std::string setup;
        std::int64_t day_id;
        std::string reason;
        std::optional<std::string> pin;
        std::string error;
    };
    // Each case breaks one condition and keeps the others valid, so the message can be tied to it.
    // Today is judged by the date in Istanbul, three hours ahead of UTC: 20:59 UTC on 28 February
    // is 23:59 there, which is yesterday.
    const Case cases[] = {
        {"an unknown day", "", 99, "x", "9999", "gun oturumu bulunamadi: 99"},
        {"another day is open", "INSERT INTO day_sessions (z_no, opened_at) VALUES (8, '2026-03-01T09:00:00+00:00')", 1,
         "x", "9999", "başka bir açık gün var — önce onu kapatın"},
        {"a later day was closed",
         "INSERT INTO day_sessions (z_no, opened_at, closed_at) VALUES (8, '2026-03-01T08:30:00+00:00', "
         "'2026-03-01T09:00:00+00:00')",
         1, "x", "9999", "bu gün en son kapanan gün değil — sonraki Z'ler önce geri açılmalı (mükerrer sayım riski)"},
        {"closed yesterday at 23:59 in Istanbul", "UPDATE day_sessions SET closed_at = '2026-02-28T20:59:00+00:00'", 1,
         "x", "9999", "yalnız BUGÜN kapanan gün geri açılabilir (geçmiş günün Z'si düzeltme kaydı gerektirir)"},
        {"a blank reason", "", 1, "  ", "9999", "gün geri açma gerekçesi zorunlu"},
        {"a cashier without a PIN", "", 1, "x", std::nullopt,
         "POS_ERR:MANAGER_APPROVAL_REQUIRED:bu işlem için yönetici onayı gerekli"},
        {"a cashier's PIN", "", 1, "x", "1111", "POS_ERR:WRONG_PIN:yönetici PIN'i hatalı"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_days();
        closed_day(7, "2026-03-01T06:00:00+00:00", "2026-03-01T08:00:00+00:00");
        if (!c.setup.empty()) sql(c.setup);
        auto reopened = reopen({.day_session_id = c.day_id, .reason = c.reason, .approver_pin = c.pin});
        EXPECT_EQ(reopened ? "reopened" : reopened.error().full(), c.error);
        // Looks at reopen_day rows only, so it says nothing about other actions a refused attempt
        // might log.
        EXPECT_EQ(count("SELECT COUNT(*) FROM pos_audit_log WHERE action = 'reopen_day'"), 0);
    }
}

TEST_F(CarryAndReopen, ReopenTheLastDayClosedToday) {
    // The ids follow the order of insertion: Z-7 is day 1 and Z-8, closed two hours later, is day
    // 2.
    closed_day(7, "2026-03-01T04:00:00+00:00", "2026-03-01T06:00:00+00:00");
    closed_day(8, "2026-03-01T06:00:00+00:00", "2026-03-01T08:00:00+00:00");
    // Z-7 is not the last one closed.
    auto seven = reopen({.day_session_id = 1, .reason = "düzeltme", .approver_pin = "9999"});
    EXPECT_EQ(seven ? "reopened" : seven.error().full(),
              "bu gün en son kapanan gün değil — sonraki Z'ler önce geri açılmalı (mükerrer sayım riski)");

    auto eight = reopen({.day_session_id = 2, .reason = " düzeltme ", .approver_pin = "9999"});
    ASSERT_TRUE(eight) << eight.error().full();
    // Reopening clears the closing time and the snapshot but keeps the counted cash and the
    // difference from the earlier close.
    EXPECT_FALSE(eight->closed_at);
    EXPECT_EQ(eight->counted_cash, 50.0);
    EXPECT_EQ(eight->over_short, -1.0);
    EXPECT_EQ(text("SELECT COALESCE(z_snapshot_json, 'NULL') FROM day_sessions WHERE id = 2"), "NULL");
    // The reason is stored trimmed here, unlike the carry-over row, which keeps the spaces.
    EXPECT_EQ(audit_rows(), "reopen_day|Gün Z-8|closed|open|düzeltme|" + std::to_string(manager_));

    // The open day comes back as it is, whatever else is asked.
    auto open = reopen({.day_session_id = 2, .reason = ""});
    ASSERT_TRUE(open) << open.error().full();
    EXPECT_EQ(*open, *eight);
    // Still 1, so asking again for a day that is already open writes no second row, and it passed
    // with an empty reason and no PIN.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pos_audit_log"), 1);
}

TEST_F(CarryAndReopen, AReopenAcrossMidnightInIstanbul) {
    // Closed at 23:59 Istanbul; at 00:01 the next business date has begun.
    FakeClock late{at("2026-03-01T20:58:00Z")};
    // The other clock starts at 23:58 in Istanbul and later moves three minutes to 00:01. The same
    // closing time therefore counts as today for the first call and as yesterday for the second.
    closed_day(3, "2026-03-01T06:00:00+00:00", "2026-03-01T20:59:00+00:00");
    release();
    // Calls reopen_day directly so that this test's own clock can be passed in.
    auto before = reopen_day(*handle_, {.day_session_id = 1, .reason = "x", .approver_pin = "9999"}, late);
    ASSERT_TRUE(before) << before.error().full();
    // The first reopen cleared the closing time. Without putting it back, the second call would
    // find an open day and return it before looking at the date.
    sql("UPDATE day_sessions SET closed_at = '2026-03-01T20:59:00+00:00'");
    late.advance(std::chrono::minutes(3));
    release();
    auto after = reopen_day(*handle_, {.day_session_id = 1, .reason = "x", .approver_pin = "9999"}, late);
    EXPECT_EQ(after ? "reopened" : after.error().full(),
              "yalnız BUGÜN kapanan gün geri açılabilir (geçmiş günün Z'si düzeltme kaydı gerektirir)");
}

}  // namespace
}  // namespace tavolin::day
