/*
 * Opens and closes cash shifts, with a close split into a plan that only reads and a write that
 * stores it. close_shift_store runs both under one hold, so no payment can slip in between
 * reckoning and update; if the plan asks for a manager, it leaves the hold, verifies the PIN and
 * starts over with a fresh plan. The handover uses the same two steps with its own writes around
 * them. Cash is reckoned in lira and turned into cents just before storing.
 */
#include "core/pos/day/shifts.hpp"

#include <fmt/format.h>

#include <cmath>
#include <string_view>
#include <utility>
#include <variant>

#include "core/pos/reports/cash_reckoning.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/staff/login.hpp"
#include "core/pos/store/day_records.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/pos_settings.hpp"
#include "core/pos/store/record_rows.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace tavolin::day {

Result<Shift> open_shift_store(Connection& conn, double opening_float, const std::optional<std::string>& note,
                               SysTime now) {
    if (opening_float < 0) return fail("acilis kasasi negatif olamaz");
    auto day = store::open_day_session(conn);
    if (!day) return fail(std::move(day.error()));
    if (!*day) return fail("Vardiya açmak için önce günü açın (açık gün yok)");
    auto current = open_shift(conn);
    if (!current) return fail(std::move(current.error()));
    // The unique index would stop a second open row anyway; this check gives the cashier a
    // readable refusal first.
    if (*current) return fail("Zaten açık bir vardiya var — önce mevcut vardiyayı kapatın");
    if (auto s = staff::require_cashier_login(conn); !s) return fail(std::move(s.error()));

    if (auto s = conn.execute("INSERT INTO shifts (day_session_id, staff_id, opened_at, opening_float_cents, note) "
                              "VALUES (?1, ?2, ?3, ?4, ?5)",
                              (*day)->id, store::load_active_staff_id(conn), format_rfc3339(now),
                              to_cents(opening_float), trimmed_or_none(note));
        !s) {
        return fail(std::move(s.error()));
    }
    // last_insert_rowid reports the connection's latest insert, so no other insert may come
    // between.
    return shift_by_id(conn, conn.last_insert_rowid());
}

Result<ShiftClosePlan> plan_shift_close(Connection& conn, const ShiftCloseInput& in) {
    if (in.counted_cash < 0) return fail("sayilan nakit negatif olamaz");
    if (!in.force) {
        auto open_bills = conn.query_value<std::int64_t>("SELECT COUNT(*) FROM sessions WHERE status = 'open'");
        if (!open_bills) return fail(std::move(open_bills.error()));
        if (const auto n = open_bills->value_or(0); n > 0) {
            return fail(fmt::format(
                "{} açık masa adisyonu var — vardiyayı kapatmadan önce kapatın (ya da bilinçli devret)", n));
        }
    }
    auto current = open_shift(conn);
    if (!current) return fail(std::move(current.error()));
    if (!*current) return fail("açık vardiya yok — kapatılacak vardiya bulunamadı");
    if (auto s = staff::require_cashier_login(conn); !s) return fail(std::move(s.error()));

    auto parts = reports::cash_parts_between(conn, (*current)->opened_at, std::nullopt);
    if (!parts) return fail(std::move(parts.error()));
    const double expected = reports::expected_cash((*current)->opening_float, *parts);
    auto settings = store::load_pos_settings(conn);
    if (!settings) return fail(std::move(settings.error()));
    const double threshold = settings->cash_variance_threshold;

    const double counted = round2(in.counted_cash);
    ShiftClosePlan plan;
    plan.variance = reports::cash_variance(counted, expected);
    if (reports::variance_present(plan.variance)) {
        plan.reason = trimmed_or_none(in.variance_reason);
        if (!plan.reason) return fail(fmt::format("Kasa farkı {} TL — gerekçe zorunlu", money_text(plan.variance)));
        // With a threshold of 5, a gap of 5.00 needs only a reason, as it is not above 5.001,
        // while 5.01 needs a manager. The margin absorbs floating point error, and a threshold of
        // zero or less turns approval off.
        if (threshold > 0 && std::fabs(plan.variance) > threshold + 0.001) {
            if (!in.approver_pin) {
                return fail(fmt::format(
                    "POS_ERR:MANAGER_APPROVAL_REQUIRED:Kasa farkı {} TL eşiği aşıyor — yönetici onayı gerekli",
                    money_text(plan.variance)));
            }
            plan.needs_approval = true;
        }
    }
    plan.counted_cents = to_cents(counted);
    plan.expected_cents = to_cents(expected);
    plan.note = trimmed_or_none(in.note);
    // The update overwrites the note column, so without this fallback a close with no note would
    // erase the one from the opening.
    if (!plan.note) plan.note = (*current)->note;
    // Moves the shift out of current, so it has to come after the last read of it.
    plan.shift = std::move(**current);
    return plan;
}

Result<Shift> write_shift_close(Connection& conn, const ShiftClosePlan& plan, std::optional<std::int64_t> approver,
                                SysTime now) {
    // Bound as a value or NULL rather than an optional: g++ 12 sees the optional's value as maybe uninitialised.
    const std::int64_t approved_by = plan.needs_approval && approver ? *approver : 0;
    // When this is false, the CASE below has no ELSE and stores NULL, so the 0 above never reaches
    // the table. An approver is dropped the same way when a fresh plan no longer needs one.
    const bool has_approver = plan.needs_approval && approver.has_value();
    // Cents are subtracted as integers: 173550 - 174050 stores -500. The row is matched by id
    // alone, so the plan must come from the same hold.
    if (auto s =
            conn.execute("UPDATE shifts SET closed_at = ?2, counted_cash_cents = ?3, expected_cash_cents = ?4, "
                         "over_short_cents = ?5, note = ?6, variance_reason = ?7, "
                         "approved_by_staff_id = CASE WHEN ?9 THEN ?8 END WHERE id = ?1",
                         plan.shift.id, format_rfc3339(now), plan.counted_cents, plan.expected_cents,
                         plan.counted_cents - plan.expected_cents, plan.note, plan.reason, approved_by, has_approver);
        !s) {
        return fail(std::move(s.error()));
    }
    return shift_by_id(conn, plan.shift.id);
}

Result<Shift> close_shift_store(const store::StoreHandle& store, const ShiftCloseInput& input, const Clock& clock) {
    struct NeedsPin {};
    std::optional<std::int64_t> approver;
    while (true) {
        auto step = store.with_unit([&](Connection& conn) -> Result<std::variant<Shift, NeedsPin>> {
            auto plan = plan_shift_close(conn, input);
            if (!plan) return fail(std::move(plan.error()));
            // The first pass stops here if a manager is needed; the second has approver set and
            // ends with the closed shift or an error.
            if (plan->needs_approval && !approver) return NeedsPin{};
            auto closed = write_shift_close(conn, *plan, approver, clock.now());
            if (!closed) return fail(std::move(closed.error()));
            return std::move(*closed);
        });
        if (!step) return fail(std::move(step.error()));
        if (auto* closed = std::get_if<Shift>(&*step)) return std::move(*closed);
        // plan_shift_close refuses an over-threshold close without a PIN, so approver_pin has a
        // value here.
        auto manager = staff::verify_manager_pin_unlocked(store, *input.approver_pin, clock);
        if (!manager) return fail(std::move(manager.error()));
        approver = manager->id;
    }
}

}  // namespace tavolin::day
