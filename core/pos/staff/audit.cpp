/*
 * Records sensitive actions in pos_audit_log, reads them back for display, and queues an outbox
 * message when an amount reaches the configured threshold. Writing a log row and raising an alert
 * are separate calls: neither triggers the other, and they share only the connection and the staff
 * table. The log row takes its acting member from the login state, while the alert names the staff
 * id its caller passes. Insert and list errors go back to the caller, whereas the alert path
 * absorbs its own.
 */
#include "core/pos/staff/audit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/config/logging.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/pos_settings.hpp"
#include "core/util/ids.hpp"
#include "core/util/money.hpp"

namespace tavolin::staff {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::staff";

}  // namespace

std::string staff_name_or_empty(store::Connection& conn, std::optional<std::int64_t> staff_id) {
    if (!staff_id) return {};
    auto name = conn.query_value<std::string>("SELECT name FROM staff WHERE id = ?1", *staff_id);
    // The read result and the row inside it are tested separately, and both cases collapse into an
    // empty name, so an alert still goes out when its member cannot be named.
    if (!name || !*name) return {};
    return std::move(**name);
}

namespace {

// Sums the orders of the current business day that are void or come from 'bedelsiz'. An order that
// is both counts once, because the two conditions share one OR.
double day_total(store::Connection& conn, SysTime now) {
    const std::string day = store::business_day(conn, now);
    std::string start;
    std::string end;
    // Without a window both bounds stay empty; no text sorts below an empty upper bound, so only
    // rows that carry the day itself are counted.
    if (auto window = store::business_day_window(day)) {
        start = window->first;
        end = window->second;
    }
    // Rows with no day fall back to created_at in a half-open window, so an order stamped exactly
    // at the end belongs to the next day. COALESCE is needed because SUM over no rows is NULL.
    auto total = conn.query_value<double>(
        "SELECT COALESCE(SUM(total), 0) FROM orders WHERE (status = 'void' OR source = 'bedelsiz') "
        "AND (day = ?1 OR (day IS NULL AND created_at >= ?2 AND created_at < ?3))",
        day, start, end);
    if (!total || !*total) return 0;
    return **total;
}

}  // namespace

Result<std::int64_t> insert_audit_log(store::Connection& conn, std::string_view action,
                                      const std::optional<std::string>& ref, std::optional<std::int64_t> entity_id,
                                      const std::optional<std::string>& old_value,
                                      const std::optional<std::string>& new_value,
                                      const std::optional<std::string>& reason, std::optional<std::int64_t> approved_by,
                                      SysTime now) {
    // The acting member is read here, at insertion time, so an operation that clears the login
    // must log first if the row is to name that member.
    const auto staff_id = store::load_active_staff_id(conn);
    auto s = conn.execute(
        "INSERT INTO pos_audit_log (action, ref, entity_id, old_value, new_value, reason, staff_id, approved_by, "
        "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        action, ref, entity_id, old_value, new_value, reason, staff_id, approved_by, format_rfc3339(now));
    if (!s) return fail(std::move(s.error()));
    // Valid only directly after the insert: another insert on this connection would replace the
    // id.
    return conn.last_insert_rowid();
}

void emit_audit_alert(store::Connection& conn, std::string_view kind, double amount, std::string_view ref,
                      std::optional<std::int64_t> staff_id, SysTime now) {
    auto settings = store::load_pos_settings(conn);
    if (!settings) return;
    const double threshold = settings->void_alert_threshold;
    // Written as a negated comparison so that a NaN threshold also switches alerts off. Reaching
    // the threshold is enough: with 500, an amount of 500 alerts and 499.99 does not. A NaN amount
    // fails the second comparison and therefore goes on to alert.
    if (!(threshold > 0) || amount < threshold) return;

    // The same key goes into the payload and to the enqueue call, so the queued row and its
    // message body carry one identity.
    const std::string key = new_uuid();
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["idempotency_key"] = key;
    payload["kind"] = kind;
    // JSON has no NaN or infinity, so such an amount is sent as null.
    payload["amount"] = std::isfinite(amount) ? nlohmann::ordered_json(round2(amount)) : nullptr;
    payload["ref"] = ref;
    payload["staff_name"] = staff_name_or_empty(conn, staff_id);
    payload["day_total"] = round2(day_total(conn, now));
    payload["created_at"] = format_rfc3339(now);
    // The function returns nothing, so a failed enqueue cannot undo or refuse the operation that
    // raised the alert.
    if (auto s = outbox::outbox_enqueue(conn, "audit_alert", 0, "pos.audit_alert", payload.dump(), key, now); !s) {
        log::warn(kLogTarget, "audit_alert (void/ikram eşik uyarısı) outbox'a yazılamadı: {:#}", s.error());
    }
}

nlohmann::ordered_json to_json(const AuditLogEntry& e) {
    // Absent values become explicit nulls, so every key is present in each entry.
    auto opt = [](const auto& v) -> nlohmann::ordered_json {
        if (!v) return nullptr;
        return *v;
    };
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["local_id"] = e.local_id;
    j["action"] = e.action;
    j["reference"] = opt(e.reference);
    j["old_value"] = opt(e.old_value);
    j["new_value"] = opt(e.new_value);
    j["reason"] = opt(e.reason);
    j["staff_id"] = opt(e.staff_id);
    j["staff_name"] = opt(e.staff_name);
    j["approved_by"] = opt(e.approved_by);
    j["approver_name"] = opt(e.approver_name);
    j["created_at"] = e.created_at;
    return j;
}

std::int64_t audit_list_limit(std::optional<std::int64_t> limit) {
    if (!limit) return 100;
    // For example 0 and -5 become 1, and 9999 becomes 500.
    return std::clamp<std::int64_t>(*limit, 1, 500);
}

// Orders by local_id rather than created_at, so a changed device clock does not reorder the list.
// The left joins keep entries whose member row is gone. The count is bound as given, and SQLite
// reads a negative LIMIT as no limit; audit_list_limit yields a bounded value.
Result<std::vector<AuditLogEntry>> list_audit_log(store::Connection& conn, std::int64_t count) {
    auto st = conn.prepare(
        "SELECT a.local_id, a.action, a.ref, a.old_value, a.new_value, a.reason, a.staff_id, s.name, "
        "a.approved_by, m.name, a.created_at FROM pos_audit_log a "
        "LEFT JOIN staff s ON s.id = a.staff_id LEFT JOIN staff m ON m.id = a.approved_by "
        "ORDER BY a.local_id DESC LIMIT ?1");
    if (!st) return fail(std::move(st.error()));
    if (auto b = st->bind(1, count); !b) return fail(std::move(b.error()));
    std::vector<AuditLogEntry> out;
    for (;;) {
        auto row = st->step();
        if (!row) return fail(std::move(row.error()));
        if (!*row) return out;
        AuditLogEntry e;
        // Starts as success, so `!failed` below means that an error has been stored.
        Status failed;
        // Reads one column into a field, taking the type from the field, so optional fields can
        // receive NULL. After the first error the remaining calls do nothing, which lets one check
        // after the last column cover the whole row. The column numbers must follow the SELECT
        // order.
        auto take = [&](auto& field, int column) {
            using T = std::remove_cvref_t<decltype(field)>;
            if (!failed) return;
            auto v = st->get<T>(column);
            if (!v) {
                failed = fail(std::move(v.error()));
                return;
            }
            field = std::move(*v);
        };
        take(e.local_id, 0);
        take(e.action, 1);
        take(e.reference, 2);
        take(e.old_value, 3);
        take(e.new_value, 4);
        take(e.reason, 5);
        take(e.staff_id, 6);
        take(e.staff_name, 7);
        take(e.approved_by, 8);
        take(e.approver_name, 9);
        take(e.created_at, 10);
        if (!failed) return fail(std::move(failed.error()));
        out.push_back(std::move(e));
    }
}

}  // namespace tavolin::staff
