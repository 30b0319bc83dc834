/*
 * Writes, lists, changes and removes rows of cash_movements for the day that is open. An add runs
 * through validation, the key lookup, the open day, the login and the shift before its insert; the
 * checked variant puts the screen's bound and permission in front of that. Edit and delete share
 * one gate, which reads the old row and lets through only an operator's own movement of the open
 * day with no live expense behind it. That old row then feeds the audit text. No function here
 * begins a transaction, so grouping the statements is up to the caller.
 */
#include "core/pos/day/cash_movements.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "core/config/logging.hpp"
#include "core/pos/day/shifts.hpp"
#include "core/pos/staff/audit.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/day_records.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace tavolin::day {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::day";

}  // namespace

namespace {

// Inclusive bound: exactly 1,000,000 passes, 1,000,000.01 is refused.
constexpr double kMaxMovement = 1'000'000.0;

// NaN already fails the comparison with zero; the finite test is what keeps positive infinity out.
bool positive(double amount) { return std::isfinite(amount) && amount > 0; }

Status check_positive(double amount) {
    if (!positive(amount)) return fail("tutar pozitif olmali");
    return {};
}

// The columns an audit entry and the edit gate need, copied before the row is changed or deleted.
struct StoredMovement {
    std::string kind;
    double amount = 0;
    std::string reason;
    std::optional<std::string> note;
    std::int64_t day_session_id = 0;
};

// Three outcomes: an error when the query fails, an empty optional when no row has the id,
// otherwise the row. The caller decides what a missing row means.
Result<std::optional<StoredMovement>> stored_movement(Connection& conn, std::int64_t id) {
    auto rows = conn.query_rows<std::string, double, std::string, std::optional<std::string>, std::int64_t>(
        "SELECT kind, amount, reason, note, day_session_id FROM cash_movements WHERE local_id = ?1", id);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return std::optional<StoredMovement>{};
    // Bound by reference so the strings can be moved out of the result instead of copied.
    auto& [kind, amount, reason, note, day] = rows->front();
    return StoredMovement{std::move(kind), amount, std::move(reason), std::move(note), day};
}

// The row as it was, when the day screen may change it.
Result<StoredMovement> editable_movement(Connection& conn, std::int64_t id) {
    auto row = stored_movement(conn, id);
    if (!row) return fail(std::move(row.error()));
    if (!*row) return fail(fmt::format("kasa hareketi bulunamadı (#{})", id));
    auto open = store::open_day_session(conn);
    if (!open) return fail(std::move(open.error()));
    if (!*open) return fail("gün kapalı — kasa hareketi düzenlenemez");
    // Having some day open is not enough, it must be the movement's own: a row of day 7 is refused
    // while day 8 is open.
    if ((*row)->day_session_id != (*open)->id) {
        return fail(
            "yalnız BUGÜNÜN açık gününe ait kasa hareketleri düzenlenebilir/silinebilir — kapalı bir günün hareketi "
            "dondurulmuştur (Z-raporuyla uyuşmazlık riski)");
    }
    // The operator's reason lists double as the filter for special rows. A stored reason such as
    // 'cross_day_correction' is in neither list, so the check fails and the row stays untouched.
    // Adding such a reason to a list would also open its rows to editing here.
    if (!check_cash_reason((*row)->kind, (*row)->reason)) {
        return fail(fmt::format(
            "'{}' özel bir düzeltme kaydıdır (cross-gün düzeltme/iade) — bu ekrandan düzenlenemez/silinemez; kendi "
            "düzeltme akışını kullanın",
            (*row)->reason));
    }
    // Only a live expense blocks the change; one with deleted_at set no longer counts. With
    // several linked, the lowest id is the one named in the message.
    auto expense = conn.query_value<std::int64_t>(
        "SELECT local_id FROM expenses WHERE cash_movement_id = ?1 AND deleted_at IS NULL ORDER BY local_id LIMIT 1",
        id);
    if (!expense) return fail(std::move(expense.error()));
    if (*expense) {
        return fail(
            fmt::format("POS_ERR:EXPENSE_LINKED:Bu kasa çıkışı bir gider kaydına bağlı (gider #{}) — buradan "
                        "düzenlenemez/silinemez; Gider sayfasından iptal edin (kasa da geri alınır)",
                        **expense));
    }
    return std::move(**row);
}

std::optional<std::int64_t> approver(Connection& conn) {
    auto who = staff::current_cashier(conn);
    // A failed lookup and nobody logged in both give null, so the audit row is still attempted,
    // just without an approver.
    if (!who || !*who) return std::nullopt;
    return (*who)->id;
}

}  // namespace

Status check_cash_reason(std::string_view kind, std::string_view reason) {
    // A span lets two arrays of different lengths share the one search below.
    std::span<const std::string_view> reasons;
    if (kind == kPaidIn) {
        reasons = kPaidInReasons;
    } else if (kind == kPaidOut) {
        reasons = kPaidOutReasons;
    } else {
        return fail(fmt::format("gecersiz hareket tipi: {}", kind));
    }
    // The match is exact, with no trimming or case folding. 'diger' passes for both kinds, while
    // 'kasa_takviye' passes for paid_in only.
    if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) {
        return fail(fmt::format("gecersiz gerekce: '{}'", reason));
    }
    return {};
}

Status check_movement_amount(double amount) {
    if (auto s = check_positive(amount); !s) return s;
    if (amount > kMaxMovement) return fail("kasa hareketi tutarı çok büyük (en fazla 1.000.000 TL)");
    return {};
}

std::optional<std::string> idem_key(const std::optional<std::string>& key) {
    if (!key) return std::nullopt;
    std::string trimmed = trim(*key);
    // A key of nothing but spaces counts as no key: the add then skips the duplicate lookup and
    // stores null in idem_uid.
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

Result<std::int64_t> add_cash_movement(Connection& conn, std::string_view kind, std::string_view reason, double amount,
                                       const std::optional<std::string>& note,
                                       const std::optional<std::string>& idem_uid, SysTime now) {
    if (auto s = check_cash_reason(kind, reason); !s) return fail(std::move(s.error()));
    // Only the sign and finiteness are checked here; the upper bound belongs to
    // add_cash_movement_checked, so a direct caller is not held to it.
    if (auto s = check_positive(amount); !s) return fail(std::move(s.error()));
    const double rounded = round2(amount);
    const auto key = idem_key(idem_uid);
    // Comes before the day and login checks, so a retry sent after a logout still gets the id of
    // the row it wrote the first time.
    if (key) {
        auto stored = conn.query_rows<std::int64_t, std::string, double, std::string>(
            "SELECT local_id, kind, amount, reason FROM cash_movements WHERE idem_uid = ?1", *key);
        if (!stored) return fail(std::move(stored.error()));
        if (!stored->empty()) {
            const auto& [id, stored_kind, stored_amount, stored_reason] = stored->front();
            // A retry of the same entry answers its row; another entry under the same key is no success.
            if (stored_kind != kind || to_cents(stored_amount) != to_cents(rounded) || stored_reason != reason) {
                return fail(std::string(kIdemConflict));
            }
            return id;
        }
    }
    auto open = store::open_day_session(conn);
    if (!open) return fail(std::move(open.error()));
    if (!*open) return fail("gun kapali — kasa hareketi eklenemez");
    if (auto s = staff::require_cashier_login(conn); !s) return fail(std::move(s.error()));
    const auto staff_id = store::load_active_staff_id(conn);
    auto shift = open_shift(conn);
    if (!shift) return fail(std::move(shift.error()));
    // An open shift is optional: without one the movement is stored with a null shift_id.
    std::optional<std::int64_t> shift_id;
    if (*shift) shift_id = (*shift)->id;
    // The rounded amount is what gets stored, so a later retry with the same raw amount rounds to
    // the same cents and matches.
    if (auto s = conn.execute(
            "INSERT INTO cash_movements (kind, amount, reason, note, staff_id, day_session_id, shift_id, created_at, "
            "idem_uid) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
            kind, rounded, reason, note, staff_id, (*open)->id, shift_id, format_rfc3339(now), key);
        !s) {
        return fail(std::move(s.error()));
    }
    // Must be read before anything else inserts on this connection, or it would name that other
    // row.
    return conn.last_insert_rowid();
}

// Takes amount before reason, the reverse of add_cash_movement. Kind and reason are both string
// views, so check the order when switching between the two.
Result<std::int64_t> add_cash_movement_checked(Connection& conn, std::string_view kind, double amount,
                                               std::string_view reason, const std::optional<std::string>& note,
                                               const std::optional<std::string>& idem_uid, SysTime now) {
    if (auto s = check_movement_amount(amount); !s) return fail(std::move(s.error()));
    // Only money leaving the drawer needs the capability. An unknown kind passes this test and is
    // then refused by check_cash_reason in the writer.
    if (kind == kPaidOut) {
        if (auto s = staff::require_capability(conn, staff::CapabilityKind::void_); !s) {
            return fail(std::move(s.error()));
        }
    }
    return add_cash_movement(conn, kind, reason, amount, note, idem_uid, now);
}

void to_json(nlohmann::ordered_json& j, const CashMovement& m) {
    j = nlohmann::ordered_json::object();
    j["local_id"] = m.local_id;
    j["kind"] = m.kind;
    j["amount"] = m.amount;
    j["reason"] = m.reason;
    j["note"] = store::or_null(m.note);
    j["staff_id"] = store::or_null(m.staff_id);
    j["staff_name"] = m.staff_name;
    j["created_at"] = m.created_at;
}

Result<std::vector<CashMovement>> open_day_movements(Connection& conn) {
    auto open = store::open_day_session(conn);
    if (!open) return fail(std::move(open.error()));
    if (!*open) return std::vector<CashMovement>{};
    // The left join keeps movements whose staff_id is null or matches no staff row; COALESCE turns
    // their missing name into an empty string.
    auto rows = conn.query_rows<std::int64_t, std::string, double, std::string, std::optional<std::string>,
                                std::optional<std::int64_t>, std::string, std::string>(
        "SELECT m.local_id, m.kind, m.amount, m.reason, m.note, m.staff_id, COALESCE(s.name, ''), m.created_at "
        "FROM cash_movements m LEFT JOIN staff s ON s.id = m.staff_id WHERE m.day_session_id = ?1 "
        "ORDER BY m.local_id DESC",
        (*open)->id);
    if (!rows) return fail(std::move(rows.error()));
    std::vector<CashMovement> out;
    out.reserve(rows->size());
    for (auto& [id, kind, amount, reason, note, staff_id, name, created_at] : *rows) {
        out.push_back({id, std::move(kind), amount, std::move(reason), std::move(note), staff_id, std::move(name),
                       std::move(created_at)});
    }
    return out;
}

// Serves as both the old and the new value in the audit log, so the two sides of an edit read
// alike.
std::string movement_summary(std::string_view kind, double amount, std::string_view reason,
                             const std::optional<std::string>& note) {
    return fmt::format("{}{} TL · {} · {}", kind == kPaidOut ? "-" : "+", money_text(amount), reason,
                       note ? std::string_view(*note) : std::string_view("—"));
}

// Two reasons travel in the edit: `reason` is the movement's new category from the fixed list,
// `edit_reason` is the manager's free text, which goes only to the audit log.
Status edit_cash_movement(Connection& conn, const MovementEdit& edit, SysTime now) {
    if (auto s = check_movement_amount(edit.amount); !s) return s;
    if (auto s = staff::require_manager_session(conn); !s) return s;
    const std::string reason = trim(edit.edit_reason);
    if (reason.empty()) return fail("düzeltme gerekçesi zorunlu");
    if (auto s = check_cash_reason(edit.kind, edit.reason); !s) return s;
    if (auto s = check_positive(edit.amount); !s) return s;
    // Has to run before the UPDATE, since the audit entry needs the values that statement
    // overwrites.
    auto old = editable_movement(conn, edit.local_id);
    if (!old) return fail(std::move(old.error()));
    const double rounded = round2(edit.amount);
    // Day, shift, staff member, created_at and idem_uid are left alone, so the edited row stays in
    // the same day and keeps its place in time.
    if (auto s = conn.execute("UPDATE cash_movements SET kind = ?1, amount = ?2, reason = ?3, note = ?4 "
                              "WHERE local_id = ?5",
                              edit.kind, rounded, edit.reason, edit.note, edit.local_id);
        !s) {
        return s;
    }
    auto audit = staff::insert_audit_log(conn, "cash_movement_edit", std::nullopt, edit.local_id,
                                         movement_summary(old->kind, old->amount, old->reason, old->note),
                                         movement_summary(edit.kind, rounded, edit.reason, edit.note), reason,
                                         approver(conn), now);
    // The update has already run by now, so a failed audit insert is logged and the edit still
    // reports success.
    if (!audit) log::warn(kLogTarget, "cash_movement_edit audit_log yazılamadı: {}", audit.error().full());
    return {};
}

Status delete_cash_movement(Connection& conn, std::int64_t local_id, std::string_view delete_reason, SysTime now) {
    if (auto s = staff::require_manager_session(conn); !s) return s;
    const std::string reason = trim(delete_reason);
    if (reason.empty()) return fail("silme gerekçesi zorunlu");
    // The same gate as for an edit; afterwards the copy in `old` is the only source for the audit
    // text, as the row is gone.
    auto old = editable_movement(conn, local_id);
    if (!old) return fail(std::move(old.error()));
    if (auto s = conn.execute("DELETE FROM cash_movements WHERE local_id = ?1", local_id); !s) return s;
    // The new value is null because nothing replaces the deleted row.
    auto audit = staff::insert_audit_log(conn, "cash_movement_delete", std::nullopt, local_id,
                                         movement_summary(old->kind, old->amount, old->reason, old->note), std::nullopt,
                                         reason, approver(conn), now);
    if (!audit) log::warn(kLogTarget, "cash_movement_delete audit_log yazılamadı: {}", audit.error().full());
    return {};
}

}  // namespace tavolin::day
