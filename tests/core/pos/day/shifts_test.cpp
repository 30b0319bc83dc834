/*
 * Tests the life of a shift: opening it, closing it with a cash count, and looking up stored
 * shifts. The fixture registers a cashier and a manager and logs the cashier in, while each test
 * opens the day itself, because a shift cannot be opened without one. Closing works out the
 * expected cash, compares it with the count and applies the rules for reasons and manager
 * approval. Results are read back from the shifts table, so both the returned value and the stored
 * row are covered.
 */
#include "core/pos/day/shifts.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/core/pos/day/day_fixture.hpp"

namespace tavolin::day {
namespace {

using Json = nlohmann::ordered_json;
using store::testing::at;

const SysTime kOpenAt = at("2026-03-01T10:00:00Z");
// Half an hour after kOpenAt, so an order with this time falls inside the shift.
const std::string kSale = "2026-03-01T10:30:00+00:00";

class Shifts : public testing::DayStore {
protected:
    void SetUp() override {
        DayStore::SetUp();
        cashier_ = add("Ayşe", "kasiyer", "1111");
        manager_ = add("Mehmet", "yonetici", "9999");
        log_in(cashier_, kOpenAt);
    }
    // On failure this records the error and returns a blank Shift, so the checks that follow in
    // the test may fail too.
    Shift open(double opening_float, std::optional<std::string> note = std::nullopt) {
        auto s = open_shift_store(conn(), opening_float, note, kOpenAt);
        EXPECT_TRUE(s) << s.error().full();
        return s.value_or(Shift{});
    }
    Result<Shift> close(ShiftCloseInput input) {
        release();
        return close_shift_store(*handle_, input, clock_);
    }
    std::int64_t shift_rows() { return count("SELECT COUNT(*) FROM shifts"); }
    // Puts the newest shift on one line so a whole row can be compared at once. In SQLite joining
    // with NULL gives NULL, so the three columns that may be empty on a closed shift are replaced
    // with "-".
    std::string closed_row() {
        return text(
                   "SELECT (closed_at IS NOT NULL) || ',' || counted_cash_cents || ',' || expected_cash_cents || ',' "
                   "|| "
                   "over_short_cents || ',' || COALESCE(note, '-') || ',' || COALESCE(variance_reason, '-') || ',' || "
                   "COALESCE(approved_by_staff_id, '-') FROM shifts ORDER BY id DESC LIMIT 1")
            .value_or("<none>");
    }

    std::int64_t cashier_ = 0;
    std::int64_t manager_ = 0;
};

TEST_F(Shifts, OpenStoresTheCashierFloatAndANullBlankNote) {
    const auto day = open_day();
    const Shift s = open(0, "  \t ");
    // The note made only of spaces and a tab is stored as null, and the staff id comes from the
    // login, not from the caller.
    EXPECT_EQ(Json(s).dump(), R"({"id":1,"day_session_id":)" + std::to_string(day) + R"(,"staff_id":)" +
                                  std::to_string(cashier_) +
                                  R"(,"opened_at":"2026-03-01T10:00:00+00:00","closed_at":null,"opening_float":0.0,)"
                                  R"("counted_cash":null,"expected_cash":null,"over_short":null,"note":null,)"
                                  R"("variance_reason":null,"approved_by_staff_id":null})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM shifts WHERE opening_float_cents = 0 AND note IS NULL"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);
}

TEST_F(Shifts, OpenRefusalsInOrderWriteNothing) {
    struct Case {
        const char* what;
        double opening_float;
        bool day_open, shift_open, logged_in;
        std::string error;
    };
    // Each case also breaks at least one later rule where there is one, so the message shows which
    // check comes first. The negative float, for example, also has no day, an open shift and no
    // login, yet only the float is reported.
    const Case cases[] = {
        {"negative float before any read", -0.01, false, true, false, "acilis kasasi negatif olamaz"},
        {"no day before the open shift", 10, false, true, false, "Vardiya açmak için önce günü açın (açık gün yok)"},
        {"a shift already open", 10, true, true, false, "Zaten açık bir vardiya var — önce mevcut vardiyayı kapatın"},
        {"no login while cashiers exist", 10, true, false, false,
         "POS_ERR:LOGIN_REQUIRED:Önce kasiyer girişi yapın (aktif kasiyer yok)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sql("DELETE FROM shifts");
        sql("DELETE FROM day_sessions");
        // The fixture's SetUp logged the cashier in, so this login has to go before the case sets
        // its own state.
        sql("DELETE FROM meta WHERE key = 'active_staff_id'");
        if (c.day_open) open_day();
        // Written straight into the table, because open_shift_store would refuse to open a shift
        // without a day or a login.
        if (c.shift_open) sql("INSERT INTO shifts (day_session_id, opened_at) VALUES (7, '2026-03-01T08:00:00Z')");
        if (c.logged_in) log_in(cashier_, kOpenAt);
        // Some cases start with one shift already there, so the count is compared with this value
        // and not with zero.
        const auto before = shift_rows();
        auto s = open_shift_store(conn(), c.opening_float, std::nullopt, kOpenAt);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().full(), c.error);
        EXPECT_EQ(shift_rows(), before);
    }
}

TEST_F(Shifts, CloseStoresTheReckoningInKurusAndKeepsTheOpeningNote) {
    open_day();
    open(800, "sabah");
    order({.total = 49.40, .created_at = kSale});
    auto closed = close({.counted_cash = 850, .note = "  ", .variance_reason = " sayım fazlası "});
    ASSERT_TRUE(closed) << closed.error().full();
    // Expected is 800 + 49.40 = 849.40, and 850 - 849.40 leaves 60 kuruş over. The blank closing
    // note does not overwrite "sabah", and the reason is stored without its outer spaces.
    EXPECT_EQ(closed_row(), "1,85000,84940,60,sabah,sayım fazlası,-");
    EXPECT_DOUBLE_EQ(closed->over_short.value_or(0), 0.6);
    EXPECT_DOUBLE_EQ(closed->expected_cash.value_or(0), 849.40);
    EXPECT_EQ(closed->staff_id, cashier_);
}

TEST_F(Shifts, VarianceRules) {
    struct Case {
        const char* what;
        double threshold;
        double counted;  // against an expected 100.00
        std::optional<std::string> reason, pin;
        std::string outcome;  // the error, or the stored row: closed, cents, note, reason, approver
    };
    // Amounts are compared after rounding to kuruş: 100.004 becomes 10000, which is no variance at
    // all. The limit is strict, so at a threshold of 5 a count of 95 is exactly 500 short and
    // needs only a reason, while 94.99 is 501 short and needs a manager. A threshold of 0 switches
    // approval off, so even 60.00 short passes with a reason.
    const Case cases[] = {
        {"no variance: a reason and a PIN sent are not stored", 5, 100.004, "gerekçe", "9999", "1,10000,10000,0,-,-,-"},
        {"a kuruş short needs a reason", 0, 99.99, std::nullopt, std::nullopt, "Kasa farkı -0.01 TL — gerekçe zorunlu"},
        {"a blank reason is no reason", 0, 100.01, " \n", std::nullopt, "Kasa farkı 0.01 TL — gerekçe zorunlu"},
        {"threshold 0 never asks for a PIN", 0, 40, "eksik", std::nullopt, "1,4000,10000,-6000,-,eksik,-"},
        {"exactly at the threshold: a reason only", 5, 95, "eksik", std::nullopt, "1,9500,10000,-500,-,eksik,-"},
        {"a kuruş over the threshold needs a manager", 5, 94.99, "eksik", std::nullopt,
         "POS_ERR:MANAGER_APPROVAL_REQUIRED:Kasa farkı -5.01 TL eşiği aşıyor — yönetici onayı gerekli"},
        {"a cashier's PIN is no manager's", 5, 94.99, "eksik", "1111", "POS_ERR:WRONG_PIN:yönetici PIN'i hatalı"},
        {"the manager's PIN approves", 5, 105.01, "fazla", "9999", "1,10501,10000,501,-,fazla,M"},
        {"the counted cash is rounded once: 99.995 is 100.00", 0, 99.995, std::nullopt, std::nullopt,
         "1,10000,10000,0,-,-,-"},
        {"negative counted cash", 0, -1, std::nullopt, std::nullopt, "sayilan nakit negatif olamaz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case from empty tables, since the shift left open by a refused case would
        // block the next opening.
        sql("DELETE FROM shifts");
        sql("DELETE FROM day_sessions");
        put("cash_variance_threshold", std::to_string(c.threshold));
        log_in(cashier_, kOpenAt);
        open_day();
        open(100);
        auto closed = close({.counted_cash = c.counted, .variance_reason = c.reason, .approver_pin = c.pin});
        // "M" stands for the approving manager's id.
        std::string want = c.outcome;
        // Cuts off only the M and keeps the comma before it, since the manager's id is known only
        // at run time.
        if (want.ends_with(",M")) want = want.substr(0, want.size() - 1) + std::to_string(manager_);
        EXPECT_EQ(closed ? closed_row() : closed.error().full(), want);
        // A refused close has to leave the shift open, so that it can be tried again with the
        // missing reason or PIN.
        if (!closed) {
            EXPECT_EQ(count("SELECT COUNT(*) FROM shifts WHERE closed_at IS NULL"), 1);
        }
    }
}

TEST_F(Shifts, OpenBillsHoldTheCloseBackUnlessForcedEvenWithNoShift) {
    open_day();
    open_bill();
    open_bill();
    // No shift exists yet, but the bills are what gets reported, so they are checked first.
    // Forcing skips just that check, and the same call then fails for want of a shift.
    auto refused = close({.counted_cash = 0});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(),
              "2 açık masa adisyonu var — vardiyayı kapatmadan önce kapatın (ya da bilinçli devret)");

    auto no_shift = close({.counted_cash = 0, .force = true});
    ASSERT_FALSE(no_shift);
    EXPECT_EQ(no_shift.error().full(), "açık vardiya yok — kapatılacak vardiya bulunamadı");

    // The float and the count are both zero, so no variance rule applies and the result depends on
    // force alone.
    open(0);
    auto forced = close({.counted_cash = 0, .force = true});
    ASSERT_TRUE(forced) << forced.error().full();
    EXPECT_TRUE(forced->closed_at);
}

TEST_F(Shifts, AFailedMovementsQueryStopsTheCloseWritingNothing) {
    open_day();
    open(50);
    sql("DROP TABLE cash_movements");
    // The count equals the float, so only the dropped table can stop this close. The empty
    // counted_cash_cents checked below shows that no part of the row was written.
    auto closed = close({.counted_cash = 50});
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().full(), "no such table: cash_movements");
    EXPECT_EQ(count("SELECT COUNT(*) FROM shifts WHERE closed_at IS NULL AND counted_cash_cents IS NULL"), 1);
}

TEST_F(Shifts, ListsADaysShiftsOldestFirst) {
    const auto day = open_day();
    // The row of day 99 sits between the two wanted ones, so it shows up if the list is not
    // limited to the day. Plain letters are enough as times here, since the rows are only listed.
    sql("INSERT INTO shifts (day_session_id, opened_at, closed_at) VALUES (?1, 'a', 'b'), (99, 'c', 'd'), "
        "(?1, 'e', NULL)",
        day);
    auto shifts = day_shifts(conn(), day);
    ASSERT_TRUE(shifts) << shifts.error().full();
    ASSERT_EQ(shifts->size(), 2u);
    EXPECT_EQ((*shifts)[0].opened_at, "a");
    EXPECT_EQ((*shifts)[1].opened_at, "e");
    // An unknown id is an error that names the id, not an empty shift.
    auto missing = shift_by_id(conn(), 42);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full(), "vardiya bulunamadi: 42");
}

}  // namespace
}  // namespace tavolin::day
