/*
 * Changes the waiter, guest count or note of an open bill with one UPDATE on the caller's
 * connection and answers with the view read back afterwards. Waiter and note go through
 * update_open_bill, where the UPDATE's own status condition decides whether the bill is open. The
 * guest count reads the view first instead, because its audit row needs the old count. Values are
 * checked before the UPDATE, so a refused one leaves the bill as it was.
 */
#include "core/pos/tables/attributes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/pos/staff/audit.hpp"
#include "core/pos/staff/staff.hpp"
#include "core/util/field_text.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"

namespace tavolin::tables {
namespace {

Error no_open_bill(std::int64_t session_local_id) {
    return Error(fmt::format("açık adisyon bulunamadı: {}", session_local_id));
}

std::optional<std::string> trimmed_or_null(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string t = trim(*text);
    if (t.empty()) return std::nullopt;
    return t;
}

// Runs an update conditioned on the bill being open; no changed row means there is no open bill of that id.
template <class... Args>
Result<orders::SessionView> update_open_bill(store::Connection& conn, std::int64_t session_local_id, SysTime now,
                                             std::string_view sql, const Args&... args) {
    if (auto s = conn.execute(sql, args...); !s) return fail(std::move(s.error()));
    // SQLite counts the rows an UPDATE matches even when the new value equals the old, so
    // assigning the same waiter twice still succeeds.
    if (conn.changes() == 0) return fail(no_open_bill(session_local_id));
    return orders::session_view(conn, session_local_id, now);
}

}  // namespace

Result<orders::SessionView> assign_session_waiter(store::Connection& conn, std::int64_t session_local_id,
                                                  std::optional<std::int64_t> staff_id, SysTime now) {
    // The bill's own refusal comes first; then a waiter that names no member is refused.
    auto open = conn.query_value<std::int64_t>("SELECT 1 FROM sessions WHERE local_id = ?1 AND status = 'open'",
                                               session_local_id);
    if (!open) return fail(std::move(open.error()));
    // With no open bill the staff lookup is skipped, and the UPDATE below, matching no row, gives
    // the error. Without a staff id, NULL clears the waiter.
    if (staff_id && *open) {
        if (auto who = staff::staff_row(conn, *staff_id); !who) return fail(std::move(who.error()));
    }
    return update_open_bill(conn, session_local_id, now,
                            "UPDATE sessions SET waiter_staff_id = ?1 WHERE local_id = ?2 AND status = 'open'",
                            staff_id, session_local_id);
}

Result<orders::SessionView> update_session_guests(store::Connection& conn, std::int64_t session_local_id,
                                                  std::int64_t guest_count, SysTime now) {
    // Counts out of range are pulled in, not refused: 150 becomes 99 and -4 becomes 0. The audit
    // row records this clamped value.
    const std::int64_t clamped = std::clamp<std::int64_t>(guest_count, 0, kMaxGuests);
    auto before = orders::session_view(conn, session_local_id, now);
    if (!before) return fail(std::move(before.error()));
    // The UPDATE below has no status condition, so this check is what keeps a bill that is no
    // longer open unchanged.
    if (before->status != "open") return fail("yalnız açık adisyonun kişi sayısı değiştirilebilir");
    if (auto s = conn.execute("UPDATE sessions SET guest_count = ?1 WHERE local_id = ?2", clamped, session_local_id);
        !s) {
        return fail(std::move(s.error()));
    }
    auto audited = staff::insert_audit_log(conn, "session.guests_updated", std::string("session"), session_local_id,
                                           std::to_string(before->guest_count), std::to_string(clamped), std::nullopt,
                                           std::nullopt, now);
    if (!audited) return fail(std::move(audited.error()));
    return orders::session_view(conn, session_local_id, now);
}

Result<orders::SessionView> set_session_note(store::Connection& conn, std::int64_t session_local_id,
                                             const std::optional<std::string>& note,
                                             const std::optional<std::string>& remind_at, SysTime now) {
    // Note and reminder are both overwritten on every successful call: a caller changing only the
    // note must pass the current reminder again, or it becomes NULL.
    const auto text = trimmed_or_null(note);
    if (text) {
        if (auto refused = text_refusal("Adisyon notu", *text, TextKind::note)) return fail(std::move(*refused));
    }
    // Only a time is kept as the reminder, so that every reader of it reads a time.
    const auto remind = trimmed_or_null(remind_at);
    // The length is tested first, so parse_rfc3339 sees at most 40 bytes. What gets stored is the
    // trimmed input, not a reformatted time.
    if (remind && (remind->size() > 40 || !parse_rfc3339(*remind))) {
        return fail("hatırlatma zamanı geçersiz: tarih ve saat seçin (örn. 2026-03-01T09:30:00+00:00)");
    }
    return update_open_bill(
        conn, session_local_id, now,
        "UPDATE sessions SET note = ?1, note_remind_at = ?2 WHERE local_id = ?3 AND status = 'open'", text, remind,
        session_local_id);
}

}  // namespace tavolin::tables
