/*
 * Books refunds and cash corrections that refer to a closed day into the day now open, leaving the
 * closed day's own record as it is. Each public function normalises the key and hands a unit to
 * with_verified_manager, which supplies the connection and any verified manager. The unit answers
 * a replay first, then validates, loads the open and the reference day, asks for approval and only
 * then writes. A refund is a cross_day_refunds row, plus a drawer movement when paid in cash; a
 * correction is a drawer movement alone. The audit row follows the write, and its failure is only
 * logged.
 */
#include "core/pos/day/cross_day.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "core/config/logging.hpp"
#include "core/pos/day/cash_movements.hpp"
#include "core/pos/day/shifts.hpp"
#include "core/pos/staff/audit.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/staff/login.hpp"
#include "core/pos/store/day_records.hpp"
#include "core/pos/store/meta.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace tavolin::day {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::day";

}  // namespace

namespace {

// Exclusive bound, unlike the day screen's: 999,999.99 passes and exactly 1,000,000 is refused.
constexpr double kCrossDayLimit = 1'000'000.0;

// Builds the note stored with the row. Z number 12, "iadesi" and the note " masa 4 " give "Z-12
// gün iadesi: masa 4"; a missing or blank note drops the colon and what follows. correction_replay
// matches the start of this text, so the wording here and there must change together.
std::string reference_text(std::int64_t z_no, std::string_view what, const std::optional<std::string>& note) {
    const std::string trimmed = note ? trim(*note) : std::string();
    if (trimmed.empty()) return fmt::format("Z-{} gün {}", z_no, what);
    return fmt::format("Z-{} gün {}: {}", z_no, what, trimmed);
}

// Used as the audit row's old value: it names the reference day by both its Z number and its row
// id.
std::string day_reference(const store::DaySession& day) { return fmt::format("Z-{} (gün {})", day.z_no, day.id); }

// The closed reference day, or the command's refusal.
Result<store::DaySession> closed_reference_day(Connection& conn, std::int64_t id, std::string_view still_open) {
    auto day = store::day_session_by_id(conn, id);
    if (!day) return fail(std::move(day.error()));
    // A day without closed_at is still running and takes ordinary entries, so the caller's own
    // refusal text is returned.
    if (!day->closed_at) return fail(std::string(still_open));
    return std::move(*day);
}

// Keeps a failed lookup apart from having no open shift: the first is an error, the second an
// empty optional that is stored as null.
Result<std::optional<std::int64_t>> open_shift_id(Connection& conn) {
    auto shift = open_shift(conn);
    if (!shift) return fail(std::move(shift.error()));
    return *shift ? std::optional((*shift)->id) : std::nullopt;
}

// A stored refund under the key: its id when it is the same refund, a refusal when it is another.
Result<std::optional<std::int64_t>> refund_replay(Connection& conn, const std::string& key,
                                                  const CrossDayRefundInput& in) {
    auto rows = conn.query_rows<std::int64_t, std::int64_t, double, std::string, bool>(
        "SELECT local_id, ref_day_id, amount, item_name, is_cash FROM cross_day_refunds WHERE idem_uid = ?1", key);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return std::optional<std::int64_t>{};
    const auto& [id, ref_day, amount, item, is_cash] = rows->front();
    // Stored values were rounded and trimmed on the way in, so the input gets the same treatment
    // before comparing: a retry with 12.504 matches the stored 12.50. The note is not compared, so
    // a retry that differs only there still counts as the same refund.
    if (ref_day != in.ref_day_id || to_cents(amount) != to_cents(round2(in.amount)) || item != trim(in.item_name) ||
        is_cash != in.is_cash) {
        return fail(std::string(kIdemConflict));
    }
    return std::optional(id);
}

// Carries what the audit row needs out of the unit. On a replay only `id` and `replay` are set, so
// the other fields must not be used then.
struct Refund {
    std::int64_t id = 0;
    std::string item;
    std::string old_value;
    std::string new_value;
    std::string reference;
    std::optional<std::int64_t> approved_by;
    bool replay = false;
};

// Has three kinds of result: an error, a finished refund, or an empty optional when
// approval_in_unit gave no approval. Nothing is written before the approval, so leaving with the
// empty optional has no trace to undo.
Result<std::optional<Refund>> refund_unit(Connection& conn, const CrossDayRefundInput& in,
                                          const std::optional<std::string>& key,
                                          const std::optional<staff::Staff>& verified, const Clock& clock) {
    // Answered before every other check, so a retry gets its id without a new approval and even
    // when no day is open any more.
    if (key) {
        auto replay = refund_replay(conn, *key, in);
        if (!replay) return fail(std::move(replay.error()));
        if (*replay) {
            Refund again;
            again.id = **replay;
            again.replay = true;
            return again;
        }
    }
    const std::string item = trim(in.item_name);
    if (item.empty()) return fail("iade kalemi adı boş olamaz");
    if (!std::isfinite(in.amount) || in.amount <= 0) return fail("iade tutarı pozitif olmalı");
    if (in.amount >= kCrossDayLimit) return fail("iade tutarı çok büyük");
    // Two days are in play: the open one receives the refund and its cash, the closed one is only
    // referred to.
    auto open = store::open_day_session(conn);
    if (!open) return fail(std::move(open.error()));
    if (!*open) return fail("gün kapalı — iade bugüne yazılamaz; önce günü açın");
    auto ref =
        closed_reference_day(conn, in.ref_day_id, "referans gün hâlâ açık — cross-gün iade yalnız kapalı gün içindir");
    if (!ref) return fail(std::move(ref.error()));
    auto approval = staff::approval_in_unit(conn, in.approver_pin, verified, clock);
    if (!approval) return fail(std::move(approval.error()));
    // Passed up as it is, without an error, for with_verified_manager to handle.
    if (!*approval) return std::optional<Refund>{};

    const double amount = round2(in.amount);
    const auto staff_id = store::load_active_staff_id(conn);
    const std::string reference = reference_text(ref->z_no, "iadesi", in.note);
    std::optional<std::int64_t> shift_id;
    // A card refund leaves the drawer alone, so it needs neither a shift nor a movement.
    if (in.is_cash) {
        auto shift = open_shift_id(conn);
        if (!shift) return fail(std::move(shift.error()));
        shift_id = *shift;
    }
    // One timestamp for both rows, so the refund and its cash movement carry the same created_at.
    const std::string now = format_rfc3339(clock.now());
    const auto approved_by = (*approval)->approved_by;

    // The refund row and its drawer movement must appear together; otherwise the drawer reckoning
    // would disagree with the refunds. Immediate mode takes SQLite's write lock at the start
    // instead of at the first insert.
    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    if (auto s = conn.execute(
            "INSERT INTO cross_day_refunds (ref_day_id, day_session_id, item_name, amount, is_cash, note, staff_id, "
            "approved_by, created_at, is_tip, idem_uid) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
            in.ref_day_id, (*open)->id, item, amount, in.is_cash, reference, staff_id, approved_by, now, in.is_tip,
            key);
        !s) {
        return fail(std::move(s.error()));
    }
    // Taken before the movement insert below, which would change the last rowid to the movement's.
    const std::int64_t id = conn.last_insert_rowid();
    if (in.is_cash) {
        // The refund row holds the plain key, the movement a prefixed one: "abc" becomes
        // "cross-day-refund-abc". That keeps it apart from an ordinary movement or a correction
        // that uses the same caller key.
        const std::optional<std::string> movement_key = key ? std::optional("cross-day-refund-" + *key) : std::nullopt;
        // 'cross_day_refund' is outside the operator's reason lists, which is what stops the day
        // screen from editing or deleting this row.
        if (auto s = conn.execute(
                "INSERT INTO cash_movements (kind, amount, reason, note, staff_id, day_session_id, shift_id, "
                "created_at, idem_uid) VALUES ('paid_out', ?1, 'cross_day_refund', ?2, ?3, ?4, ?5, ?6, ?7)",
                amount, reference, staff_id, (*open)->id, shift_id, now, movement_key);
            !s) {
            return fail(std::move(s.error()));
        }
    }
    if (auto s = tx->commit(); !s) return fail(std::move(s.error()));
    return Refund{id,
                  item,
                  day_reference(*ref),
                  fmt::format("-{} TL iade → bugün ({})", money_text(amount), in.is_cash ? "nakit" : "kart"),
                  reference,
                  approved_by};
}

// A stored correction under the key: its movement's id when it is the same correction, a refusal when another.
Result<std::optional<std::int64_t>> correction_replay(Connection& conn, const std::string& movement_key,
                                                      const CrossDayCorrectionInput& in) {
    auto rows = conn.query_rows<std::int64_t, std::string, double, std::string, std::optional<std::string>>(
        "SELECT local_id, kind, amount, reason, note FROM cash_movements WHERE idem_uid = ?1", movement_key);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return std::optional<std::int64_t>{};
    const auto& [id, kind, amount, reason, note] = rows->front();
    // The movement keeps the reference day only in its note.
    auto ref = store::day_session_by_id(conn, in.ref_day_id);
    // If the reference day cannot be loaded or the row has no note, this is false and the key is
    // refused as a conflict. The word after the number closes the prefix, so "Z-1 gün" does not
    // match a note that starts with "Z-12 gün".
    const bool same_day = ref && note && note->starts_with(fmt::format("Z-{} gün düzeltmesi", ref->z_no));
    // The table stores no sign, so the direction is compared through the kind and the size through
    // the absolute amount.
    const std::string_view want_kind = in.amount_signed > 0 ? kPaidIn : kPaidOut;
    if (reason != "cross_day_correction" || kind != want_kind ||
        to_cents(amount) != to_cents(round2(std::fabs(in.amount_signed))) || !same_day) {
        return fail(std::string(kIdemConflict));
    }
    return std::optional(id);
}

// The counterpart of Refund without an item; again only `id` and `replay` are set on a replay.
struct Correction {
    std::int64_t id = 0;
    std::string old_value;
    std::string new_value;
    std::string reference;
    std::optional<std::int64_t> approved_by;
    bool replay = false;
};

// Follows the order of refund_unit, but takes the key already prefixed, because the movement is
// the only row that stores it.
Result<std::optional<Correction>> correction_unit(Connection& conn, const CrossDayCorrectionInput& in,
                                                  const std::optional<std::string>& movement_key,
                                                  const std::optional<staff::Staff>& verified, const Clock& clock) {
    if (movement_key) {
        auto replay = correction_replay(conn, *movement_key, in);
        if (!replay) return fail(std::move(replay.error()));
        if (*replay) {
            Correction again;
            again.id = **replay;
            again.replay = true;
            return again;
        }
    }
    // Zero has no direction to book. Negative amounts are valid here, unlike in a refund.
    if (!std::isfinite(in.amount_signed) || in.amount_signed == 0) return fail("düzeltme tutarı sıfır olamaz");
    // The bound applies to the size in both directions, so -1,000,000 is refused just as 1,000,000
    // is.
    if (std::fabs(in.amount_signed) >= kCrossDayLimit) return fail("düzeltme tutarı çok büyük");
    if (auto s = staff::require_cashier_login(conn); !s) return fail(std::move(s.error()));
    auto open = store::open_day_session(conn);
    if (!open) return fail(std::move(open.error()));
    if (!*open) return fail("gün kapalı — düzeltme bugüne yazılamaz; önce günü açın");
    auto ref = closed_reference_day(conn, in.ref_day_id,
                                    "referans gün hâlâ açık — cross-gün düzeltme yalnız kapalı gün içindir");
    if (!ref) return fail(std::move(ref.error()));
    auto approval = staff::approval_in_unit(conn, in.approver_pin, verified, clock);
    if (!approval) return fail(std::move(approval.error()));
    if (!*approval) return std::optional<Correction>{};

    // The sign turns into the kind and the amount is stored positive: -25.5 becomes paid_out
    // 25.50, and 25.5 becomes paid_in 25.50.
    const bool money_in = in.amount_signed > 0;
    const double amount = round2(std::fabs(in.amount_signed));
    const auto staff_id = store::load_active_staff_id(conn);
    auto shift = open_shift_id(conn);
    if (!shift) return fail(std::move(shift.error()));
    const std::string reference = reference_text(ref->z_no, "düzeltmesi", in.note);
    // A single insert is atomic by itself, so there is no explicit transaction as in refund_unit.
    if (auto s = conn.execute(
            "INSERT INTO cash_movements (kind, amount, reason, note, staff_id, day_session_id, shift_id, created_at, "
            "idem_uid) VALUES (?1, ?2, 'cross_day_correction', ?3, ?4, ?5, ?6, ?7, ?8)",
            money_in ? kPaidIn : kPaidOut, amount, reference, staff_id, (*open)->id, *shift,
            format_rfc3339(clock.now()), movement_key);
        !s) {
        return fail(std::move(s.error()));
    }
    return Correction{conn.last_insert_rowid(), day_reference(*ref),
                      fmt::format("{}{} TL → bugün", money_in ? "+" : "-", money_text(amount)), reference,
                      (*approval)->approved_by};
}

}  // namespace

Result<std::int64_t> cross_day_sale_refund(const store::StoreHandle& store, const CrossDayRefundInput& input,
                                           const Clock& clock) {
    const auto key = idem_key(input.idem_uid);
    auto refund = staff::with_verified_manager<Refund>(
        store, input.approver_pin, clock,
        [&](Connection& conn, const std::optional<staff::Staff>& verified) -> Result<std::optional<Refund>> {
            auto done = refund_unit(conn, input, key, verified, clock);
            // Errors, a missing approval and replays leave here, so a retry adds no second audit
            // row.
            if (!done || !*done || (*done)->replay) return done;
            // Runs after the refund's transaction has committed, so a failure here cannot take the
            // refund back.
            auto audit = staff::insert_audit_log(conn, "cross_day_sale_refund", (*done)->item, input.ref_day_id,
                                                 (*done)->old_value, (*done)->new_value, (*done)->reference,
                                                 (*done)->approved_by, clock.now());
            if (!audit) log::warn(kLogTarget, "cross_day_sale_refund audit_log yazılamadı: {}", audit.error().full());
            return done;
        });
    if (!refund) return fail(std::move(refund.error()));
    return refund->id;
}

Result<std::int64_t> cross_day_cash_correction(const store::StoreHandle& store, const CrossDayCorrectionInput& input,
                                               const Clock& clock) {
    const auto key = idem_key(input.idem_uid);
    // The prefix separates corrections from refunds and plain movements, which share the idem_uid
    // column of cash_movements. correction_replay looks up this same prefixed form.
    const std::optional<std::string> movement_key = key ? std::optional("cross-day-correction-" + *key) : std::nullopt;
    auto correction = staff::with_verified_manager<Correction>(
        store, input.approver_pin, clock,
        [&](Connection& conn, const std::optional<staff::Staff>& verified) -> Result<std::optional<Correction>> {
            auto done = correction_unit(conn, input, movement_key, verified, clock);
            if (!done || !*done || (*done)->replay) return done;
            // The target is the reference day's id, not the movement's, so the entry is filed
            // under the day being corrected.
            auto audit = staff::insert_audit_log(conn, "cross_day_cash_correction", std::nullopt, input.ref_day_id,
                                                 (*done)->old_value, (*done)->new_value, (*done)->reference,
                                                 (*done)->approved_by, clock.now());
            if (!audit)
                log::warn(kLogTarget, "cross_day_cash_correction audit_log yazılamadı: {}", audit.error().full());
            return done;
        });
    if (!correction) return fail(std::move(correction.error()));
    // The id of the cash movement, whether written now or found by a replay; for a refund the id
    // is that of the cross_day_refunds row instead.
    return correction->id;
}

}  // namespace tavolin::day
