/*
 * Closes the open day while bills are still open, carrying them into the next day, and takes back
 * a close made today. Both operations run as a callback of staff::with_verified_manager, which
 * passes in the manager verified from the PIN, if there is one. The callback has three outcomes: a
 * day when the work is done, an error when it is refused, and an empty optional when a manager's
 * approval is still lacking. Nothing is written before the checks and approvals have passed.
 */
#include "core/pos/day/carry_and_reopen.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/config/logging.hpp"
#include "core/pos/day/day_close.hpp"
#include "core/pos/staff/audit.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/staff/login.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"

namespace tavolin::day {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::day";

// Passed to rule_on_variance as the wording for a missing reason, so that the message speaks of
// carrying over.
std::string carry_reason_required(double variance) {
    return fmt::format("Kasa farkı {} TL — devrederken gerekçe (açıklama) zorunlu", money_text(variance));
}

// Whether the close happened on today's business date.
bool closed_today(const std::string& closed_at, SysTime now) {
    // Both dates are taken in the business time zone, so a close near midnight is not judged by
    // its UTC date. A stamp that does not parse counts as not today, which refuses the reopening.
    auto at = parse_rfc3339(closed_at);
    if (!at) return false;
    return store::day_string_in_tz(*at, store::business_tz()) == store::today_in_business_tz(now);
}

// The day must be closed, since closed_at is dereferenced unchecked; reopen_day returns an open
// day before it gets here. The tests run from the widest to the narrowest: another open day, a
// later day, then the date of the close.
Status reopen_checks(Connection& conn, const store::DaySession& day, SysTime now) {
    auto open = store::open_day_session(conn);
    if (!open) return fail(std::move(open.error()));
    if (*open) return fail("başka bir açık gün var — önce onu kapatın");
    // Both halves are needed. With this day closed at 18:00, a day opened at 19:00 is caught by
    // the first, and one opened at 17:00 but closed at 20:00 only by the second. The comparison is
    // strict, so an equal stamp does not block.
    auto later = conn.query_value<std::int64_t>(
        "SELECT EXISTS (SELECT 1 FROM day_sessions WHERE id <> ?1 AND (opened_at > ?2 "
        "OR (closed_at IS NOT NULL AND closed_at > ?2)))",
        day.id, *day.closed_at);
    if (!later) return fail(std::move(later.error()));
    if (later->value_or(0) != 0) {
        return fail("bu gün en son kapanan gün değil — sonraki Z'ler önce geri açılmalı (mükerrer sayım riski)");
    }
    if (!closed_today(*day.closed_at, now)) {
        return fail("yalnız BUGÜN kapanan gün geri açılabilir (geçmiş günün Z'si düzeltme kaydı gerektirir)");
    }
    return {};
}

Result<store::DaySession> write_reopen(Connection& conn, const store::DaySession& day, const std::string& reason,
                                       std::optional<std::int64_t> approved_by, SysTime now) {
    // The update and its audit row share one transaction, and a failed audit insert returns before
    // the commit, so a reopening is not committed without its reason. Immediate mode takes
    // SQLite's write lock at the start instead of at the first write.
    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    // A null closed_at is what makes the day open again. The Z snapshot is cleared along with it
    // because it describes a close that no longer holds; z_no stays.
    if (auto s = conn.execute("UPDATE day_sessions SET closed_at = NULL, z_snapshot_json = NULL WHERE id = ?1", day.id);
        !s) {
        return fail(std::move(s.error()));
    }
    if (auto a = staff::insert_audit_log(conn, "reopen_day", fmt::format("Gün Z-{}", day.z_no), day.id,
                                         std::string("closed"), std::string("open"), reason, approved_by, now);
        !a) {
        return fail(std::move(a.error()));
    }
    if (auto c = tx->commit(); !c) return fail(std::move(c.error()));
    // Read back after the commit, because `day` still holds the old closing time.
    return store::day_session_by_id(conn, day.id);
}

}  // namespace

Result<store::DaySession> close_day_carry(const store::StoreHandle& store, const CarryCloseInput& in,
                                          const Clock& clock) {
    return staff::with_verified_manager<store::DaySession>(
        store, in.approver_pin, clock,
        [&](Connection& conn, const std::optional<staff::Staff>& verified) -> Result<std::optional<store::DaySession>> {
            if (auto s = staff::require_staff_permission(conn, "close_day", "gün kapatma"); !s) {
                return fail(std::move(s.error()));
            }
            auto approval = staff::approval_in_unit(conn, in.approver_pin, verified, clock);
            if (!approval) return fail(std::move(approval.error()));
            if (!*approval) return std::optional<store::DaySession>{};
            // Counted before the close and used only for the audit text; a count of 0 does not
            // stop the close.
            auto bills = conn.query_value<std::int64_t>("SELECT COUNT(*) FROM sessions WHERE status = 'open'");
            if (!bills) return fail(std::move(bills.error()));
            const std::int64_t carried = bills->value_or(0);
            auto open = store::open_day_session(conn);
            if (!open) return fail(std::move(open.error()));
            if (!*open) return fail("acik gun yok — kapatilacak gun bulunamadi");
            // Rounded once, so that the variance is ruled on and the close is recorded with the
            // same figure.
            const double counted = round2(in.counted_cash);
            auto ruling = rule_on_variance(conn, **open, counted, in.note, in.approver_pin, carry_reason_required);
            if (!ruling) return fail(std::move(ruling.error()));
            std::optional<std::int64_t> variance_approver;
            // A second, stricter gate: the approval above may have been given without a verified
            // manager, but a variance that needs approval requires one, and that person is
            // recorded with the close.
            if (ruling->needs_approval) {
                if (!verified) return std::optional<store::DaySession>{};
                variance_approver = verified->id;
            }
            // Read once, so the close and its audit row carry the same time.
            const SysTime now = clock.now();
            auto closed =
                close_day_store(conn, counted, in.note, true, ruling->reason, variance_approver, CloseCounts{}, now);
            if (!closed) return fail(std::move(closed.error()));

            // With three open bills this reads "3 açık adisyon sonraki güne devredildi"; the
            // variance and its reason are appended only when the ruling gave a reason.
            std::string carried_text = fmt::format("{} açık adisyon sonraki güne devredildi", carried);
            if (ruling->reason) {
                carried_text +=
                    fmt::format(" (fark {} TL, gerekçe: {})", money_text(ruling->variance), *ruling->reason);
            }
            // The approver of the close itself comes first. If that approval names no one and
            // manager 7 approved the variance, the audit row names 7.
            const auto approver = (*approval)->approved_by ? (*approval)->approved_by : variance_approver;
            // By now the day is closed, so a failed audit row is only logged and the closed day is
            // still returned, unlike in write_reopen, where it stops the commit.
            if (auto a =
                    staff::insert_audit_log(conn, "day_close_carry", std::nullopt, closed->id,
                                            fmt::format("Z-{}", closed->z_no), carried_text, in.note, approver, now);
                !a) {
                if (ruling->reason) {
                    log::warn(kLogTarget, "day_close_carry (varyans) audit_log yazılamadı: {:#}", a.error());
                } else {
                    log::warn(kLogTarget, "day_close_carry audit_log yazılamadı: {:#}", a.error());
                }
            }
            return std::optional<store::DaySession>(std::move(*closed));
        });
}

Result<store::DaySession> reopen_day(const store::StoreHandle& store, const ReopenInput& in, const Clock& clock) {
    return staff::with_verified_manager<store::DaySession>(
        store, in.approver_pin, clock,
        [&](Connection& conn, const std::optional<staff::Staff>& verified) -> Result<std::optional<store::DaySession>> {
            auto day = store::day_session_by_id(conn, in.day_session_id);
            if (!day) return fail(std::move(day.error()));
            // A day that is already open is returned as it is, before a reason or approval is
            // asked for, so a repeated call succeeds and adds no second audit row.
            if (!day->closed_at) return std::optional<store::DaySession>(std::move(*day));
            const SysTime now = clock.now();
            // Comes before the reason and the approval, so a day that cannot be reopened is
            // refused without asking for either.
            if (auto s = reopen_checks(conn, *day, now); !s) return fail(std::move(s.error()));
            // The trimmed text is both what is tested and what is stored, so a reason of spaces
            // alone is refused.
            const std::string reason = trim(in.reason);
            if (reason.empty()) return fail("gün geri açma gerekçesi zorunlu");
            auto approval = staff::approval_in_unit(conn, in.approver_pin, verified, clock);
            if (!approval) return fail(std::move(approval.error()));
            if (!*approval) return std::optional<store::DaySession>{};
            auto reopened = write_reopen(conn, *day, reason, (*approval)->approved_by, now);
            if (!reopened) return fail(std::move(reopened.error()));
            return std::optional<store::DaySession>(std::move(*reopened));
        });
}

}  // namespace tavolin::day
