/*
 * Finds recent changes to orders and bills that have neither a queue row nor an acknowledgement,
 * and queues them for the cloud again. Closed bills have a path of their own, which rebuilds the
 * full close payload; the other kinds run through a table of selections that return records,
 * bodies and acknowledgement names. Both derive the idempotency key from the change itself, so a
 * repeated run produces the same key for the same change. The caller supplies the connection and
 * the current time, which fixes the start of the window.
 */
#include "core/pos/sync/backfill.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

#include "core/pos/bills/order_payload.hpp"
#include "core/pos/closing/close_outbox.hpp"
#include "core/pos/closing/payments.hpp"
#include "core/pos/orders/records.hpp"
#include "core/pos/orders/session_view.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/util/ids.hpp"
#include "core/util/json.hpp"
#include "core/util/money.hpp"

namespace tavolin::sync {

namespace {

using json::Json;
using store::Connection;

// One change to queue again: the record, the extra part of its key, the body without its key, and the name of its
// acknowledgement.
struct Change {
    std::int64_t local_id = 0;
    // Tells changes of the same record and operation apart: a payment or closing time, a revision
    // number, or empty for a void.
    std::string extra;
    Json body;
    // Must be the text that the selection looks up in sync_acks, or the change would be selected
    // again after its queue row has gone.
    std::string ack;
};

// One row of the table below. The entity type and operation are written to the queue and must
// equal those tested in the selection's NOT EXISTS, otherwise a queued change would not be
// recognised.
struct StateKind {
    const char* entity_type;
    const char* operation;
    Result<std::vector<Change>> (*select)(Connection& conn, const std::string& window);
};

// The order selections go through an index of their time column: for voids and edits one that holds only such
// orders, for payments the payment time's, which holds a week of a year's orders. The "+" keeps the planner from
// walking all orders by id for the ORDER BY, or by bill for the bill test.

// ---- 1. order voids, of table bills only: staff and complimentary orders carry bill 0 ----

Result<std::vector<Change>> select_voids(Connection& conn, const std::string& window) {
    // INDEXED BY makes SQLite reject the statement when the index is missing or cannot serve the
    // WHERE terms, so the index and these conditions must change together. An order.status row can
    // carry other statuses, hence the LIKE on the payload; it expects compact JSON without a space
    // after the colon. The window is measured on the order's creation, not on the void.
    auto rows = conn.query_rows<std::int64_t>(
        "SELECT o.local_id FROM orders o INDEXED BY idx_orders_void_created "
        "WHERE o.status = 'void' AND +o.session_local_id > 0 AND o.created_at >= ?1 "
        "AND NOT EXISTS (SELECT 1 FROM sync_queue q WHERE q.entity_type = 'order' AND q.entity_local_id = o.local_id "
        "AND q.operation = 'order.status' AND q.payload_json LIKE '%\"status\":\"void\"%') "
        "AND NOT EXISTS (SELECT 1 FROM sync_acks a WHERE a.entity_type = 'order' AND a.entity_local_id = o.local_id "
        "AND a.operation = 'order.status.void') ORDER BY +o.local_id",
        window);
    if (!rows) return fail(std::move(rows.error()));
    std::vector<Change> out;
    for (const auto& [id] : *rows) {
        out.push_back(
            {id, "", Json{{"order_local_id", id}, {"status", "void"}, {"queue_status", "void"}}, "order.status.void"});
    }
    return out;
}

// ---- 2. pay-later payments ----

Result<std::vector<Change>> select_mark_paid(Connection& conn, const std::string& window) {
    // One queue row or acknowledgement for the payment, whatever its time, is enough to leave the
    // order out.
    auto rows = conn.query_rows<std::int64_t, std::string, std::optional<std::string>>(
        "SELECT o.local_id, o.paid_at, o.day FROM orders o WHERE o.paid_at IS NOT NULL AND o.paid_at >= ?1 "
        "AND NOT EXISTS (SELECT 1 FROM sync_queue q WHERE q.entity_type = 'order' AND q.entity_local_id = o.local_id "
        "AND q.operation = 'order.mark_paid') "
        "AND NOT EXISTS (SELECT 1 FROM sync_acks a WHERE a.entity_type = 'order' AND a.entity_local_id = o.local_id "
        "AND a.operation = 'order.mark_paid') ORDER BY +o.local_id",
        window);
    if (!rows) return fail(std::move(rows.error()));
    std::vector<Change> out;
    // paid_at goes into the key, so a payment recorded at another time has a different one. A
    // missing day is sent as null.
    for (auto& [id, paid_at, day] : *rows) {
        out.push_back(
            {id, paid_at, Json{{"order_local_id", id}, {"day", store::or_null<Json>(day)}}, "order.mark_paid"});
    }
    return out;
}

// ---- 3. write-offs ----

Result<std::vector<Change>> select_write_offs(Connection& conn, const std::string& window) {
    // The LEFT JOIN keeps write-offs whose approver is unset or no longer in staff; the name is
    // then null.
    auto rows =
        conn.query_rows<std::int64_t, std::string, double, std::optional<std::string>, std::optional<std::string>>(
            "SELECT s.local_id, s.closed_at, s.total, s.write_off_reason, st.name FROM sessions s "
            "LEFT JOIN staff st ON st.id = s.written_off_approved_by "
            "WHERE s.status = 'written_off' AND s.closed_at IS NOT NULL AND s.closed_at >= ?1 "
            "AND NOT EXISTS (SELECT 1 FROM sync_queue q WHERE q.entity_type = 'session' "
            "AND q.entity_local_id = s.local_id AND q.operation = 'session.write_off') "
            "AND NOT EXISTS (SELECT 1 FROM sync_acks a WHERE a.entity_type = 'session' "
            "AND a.entity_local_id = s.local_id AND a.operation = 'session.write_off') ORDER BY s.local_id",
            window);
    if (!rows) return fail(std::move(rows.error()));
    std::vector<Change> out;
    for (auto& [id, closed_at, total, reason, approver] : *rows) {
        // An unreadable sum counts as nothing collected: the whole total is then reported as the loss.
        auto paid = closing::session_paid_sum(conn, id);
        const double collected = paid ? *paid : 0.0;
        // A total of 500 with 120 collected gives a loss of 380. Where more was collected than the
        // total, the loss is 0 and not negative. Sums that are not finite are sent as null, as
        // JSON has no number for them.
        out.push_back({id, closed_at,
                       Json{{"local_session_id", id},
                            {"reason", reason.value_or("")},
                            {"total", store::finite_or_null<Json>(total)},
                            {"collected", store::finite_or_null<Json>(collected)},
                            {"loss", store::finite_or_null<Json>(round2(std::max(total - collected, 0.0)))},
                            {"approved_by_name", store::or_null<Json>(approver)}},
                       "session.write_off"});
    }
    return out;
}

// ---- 4. merges: the target is the bill that any order moved from the merged one now belongs to ----

Result<std::vector<Change>> select_merges(Connection& conn, const std::string& window) {
    // The subselect takes one order that remembers this bill as its origin and reads the bill it
    // belongs to now; LIMIT 1 suffices because only that bill's id is needed.
    auto rows = conn.query_rows<std::int64_t, std::string, std::optional<std::int64_t>>(
        "SELECT s.local_id, s.closed_at, (SELECT o.session_local_id FROM orders o "
        "WHERE o.merged_from_session_id = s.local_id LIMIT 1) FROM sessions s "
        "WHERE s.status = 'merged' AND s.closed_at IS NOT NULL AND s.closed_at >= ?1 "
        "AND NOT EXISTS (SELECT 1 FROM sync_queue q WHERE q.entity_type = 'session' "
        "AND q.entity_local_id = s.local_id AND q.operation = 'session.merge') "
        "AND NOT EXISTS (SELECT 1 FROM sync_acks a WHERE a.entity_type = 'session' "
        "AND a.entity_local_id = s.local_id AND a.operation = 'session.merge') ORDER BY s.local_id",
        window);
    if (!rows) return fail(std::move(rows.error()));
    std::vector<Change> out;
    for (auto& [id, closed_at, target] : *rows) {
        // With no moved order the target cannot be known, so nothing is queued. The bill is looked
        // at again by later calls while it is inside the window.
        if (!target) continue;
        out.push_back(
            {id, closed_at, Json{{"local_session_id", id}, {"target_local_session_id", *target}}, "session.merge"});
    }
    return out;
}

// ---- 5. order edits: the body as the order now stands, at its current revision ----

Result<std::vector<Change>> select_edits(Connection& conn, const std::string& window) {
    // Only an unsent row stands for the current revision: a sent one may be of an earlier edit.
    auto rows = conn.query_rows<std::int64_t, std::int64_t>(
        "SELECT o.local_id, o.updated_rev FROM orders o INDEXED BY idx_orders_edited_created "
        "WHERE o.updated_rev > 0 AND o.created_at >= ?1 "
        "AND NOT EXISTS (SELECT 1 FROM sync_queue q WHERE q.entity_type = 'order' AND q.entity_local_id = o.local_id "
        "AND q.operation = 'order.update' AND q.synced_at IS NULL) "
        "AND NOT EXISTS (SELECT 1 FROM sync_acks a WHERE a.entity_type = 'order' AND a.entity_local_id = o.local_id "
        "AND a.operation = 'order.update.rev' || o.updated_rev) ORDER BY +o.local_id",
        window);
    if (!rows) return fail(std::move(rows.error()));
    std::vector<Change> out;
    // The acknowledgement is kept per revision: with "order.update.rev2" recorded and the order
    // now at 3, the order is selected and queued under "order.update.rev3". Intermediate revisions
    // are not queued separately, since the body carries the order as it stands.
    for (const auto& [id, rev] : *rows) {
        // The full order is read in a second statement for each selected id, with the column list
        // that read_order_row expects.
        auto stmt = conn.prepare(fmt::format("SELECT {} FROM orders WHERE local_id = ?1", orders::kOrderColumns));
        if (!stmt) return fail(std::move(stmt.error()));
        if (auto b = stmt->bind(1, id); !b) return fail(std::move(b.error()));
        auto found = stmt->step();
        if (!found) return fail(std::move(found.error()));
        if (!*found) continue;
        auto order = orders::read_order_row(*stmt);
        if (!order) return fail(std::move(order.error()));
        // The key is set with the others' when the change is queued.
        out.push_back({id, std::to_string(rev), bills::order_update_payload(*order, "", rev),
                       fmt::format("order.update.rev{}", rev)});
    }
    return out;
}

// ---- 6. transfers and 7. reopens of bills still open ----

Result<std::vector<Change>> select_revised_sessions(Connection& conn, const std::string& window,
                                                    std::string_view rev_column, std::string_view operation,
                                                    bool with_table) {
    // The column name is formatted into the text because SQL cannot bind one; it comes from the
    // two fixed callers below, while window and operation are bound. In SQLite || binds tighter
    // than =, so the acknowledgement is compared with the whole text, such as
    // "session.transfer.rev2". As with edits, a sent queue row does not count, because it may be
    // of an earlier revision.
    auto rows = conn.query_rows<std::int64_t, std::int64_t, std::int64_t>(
        fmt::format("SELECT s.local_id, s.{0}, s.table_id FROM sessions s "
                    "WHERE s.{0} > 0 AND s.status = 'open' AND s.opened_at >= ?1 "
                    "AND NOT EXISTS (SELECT 1 FROM sync_queue q WHERE q.entity_type = 'session' "
                    "AND q.entity_local_id = s.local_id AND q.operation = ?2 AND q.synced_at IS NULL) "
                    "AND NOT EXISTS (SELECT 1 FROM sync_acks a WHERE a.entity_type = 'session' "
                    "AND a.entity_local_id = s.local_id AND a.operation = ?2 || '.rev' || s.{0}) "
                    "ORDER BY s.local_id",
                    rev_column),
        window, operation);
    if (!rows) return fail(std::move(rows.error()));
    std::vector<Change> out;
    for (const auto& [id, rev, table] : *rows) {
        Json body{{"local_session_id", id}, {"rev", rev}};
        // The table the bill is on now, so several transfers in a row are reported as one move to
        // the last table.
        if (with_table) body["table_id"] = table;
        out.push_back({id, std::to_string(rev), std::move(body), fmt::format("{}.rev{}", operation, rev)});
    }
    return out;
}

// Bills no longer open are left out by the shared selection, and the window is measured on their
// opening.
Result<std::vector<Change>> select_transfers(Connection& conn, const std::string& window) {
    return select_revised_sessions(conn, window, "transfer_rev", "session.transfer", true);
}

// The body is only the bill and its revision; a bill reopened a second time has a higher revision
// and so a new key.
Result<std::vector<Change>> select_reopens(Connection& conn, const std::string& window) {
    return select_revised_sessions(conn, window, "reopen_rev", "session.reopen", false);
}

// The kinds are queued in this order within a call, and by ascending record id within a kind.
constexpr StateKind kStateKinds[] = {
    {"order", "order.status", select_voids},
    {"order", "order.mark_paid", select_mark_paid},
    {"session", "session.write_off", select_write_offs},
    {"session", "session.merge", select_merges},
    {"order", "order.update", select_edits},
    {"session", "session.transfer", select_transfers},
    {"session", "session.reopen", select_reopens},
};

}  // namespace

// The selections compare this with stored times as text, so it has to be in the same RFC 3339 form
// as those columns.
std::string backfill_window_start(SysTime now) { return format_rfc3339(now - kBackfillWindow); }

// A version 5 UUID is a hash of namespace and name, so equal input gives an equal key on every
// run. Revision 3 of order 42 hashes "order.update:42:3", and a void of the same order
// "order.status:42:". Changing the format would give changes already queued a second key.
std::string backfill_key(std::string_view operation, std::int64_t local_id, std::string_view extra) {
    return uuid_v5(kBackfillNamespace, fmt::format("{}:{}:{}", operation, local_id, extra));
}

// Only a failed selection fails the call; trouble with one bill skips that bill and the rest go
// on. The result counts the rows queued, not the bills found.
Result<std::int64_t> backfill_missing_close_outbox(Connection& conn, SysTime now) {
    const std::string window = backfill_window_start(now);
    auto bills = conn.query_rows<std::int64_t>(
        "SELECT s.local_id FROM sessions s "
        "WHERE s.status = 'closed' AND s.closed_at IS NOT NULL AND s.closed_at >= ?1 "
        "AND NOT EXISTS (SELECT 1 FROM sync_queue q WHERE q.entity_type = 'session' "
        "AND q.entity_local_id = s.local_id AND q.operation = 'session.close') "
        "AND NOT EXISTS (SELECT 1 FROM sync_acks a WHERE a.entity_type = 'session' "
        "AND a.entity_local_id = s.local_id AND a.operation = 'session.close') ORDER BY s.local_id",
        window);
    if (!bills) return fail(std::move(bills.error()));
    std::int64_t queued = 0;
    for (const auto& [id] : *bills) {
        // A bill that cannot be read whole is left for the next pass rather than sent with a count or payments
        // missing.
        auto view = orders::session_view(conn, id, now);
        if (!view) continue;
        // With the closing time in the key, a bill closed again at another time does not share the
        // key of its first close.
        const std::string key = backfill_key("session.close", id, view->closed_at.value_or(""));
        auto payload = closing::session_close_sync_payload(conn, *view, key);
        if (!payload) continue;
        auto settled = closing::attach_settled_day(conn, id, *payload);
        if (!settled) continue;
        // No acknowledgement is written here, unlike for the state changes: the queue row itself
        // keeps the bill out of the next selection.
        if (outbox::outbox_enqueue(conn, "session", id, "session.close", *settled, key, now)) ++queued;
    }
    return queued;
}

// A selection that fails ends the call with its error, and the kinds after it are not tried. Rows
// queued before that are not undone here; whether they stay is up to the caller's transaction.
Result<std::int64_t> backfill_missing_state_outbox(Connection& conn, SysTime now) {
    const std::string window = backfill_window_start(now);
    std::int64_t queued = 0;
    for (const StateKind& kind : kStateKinds) {
        auto changes = kind.select(conn, window);
        if (!changes) return fail(std::move(changes.error()));
        for (Change& change : *changes) {
            const std::string key = backfill_key(kind.operation, change.local_id, change.extra);
            // Set before the body is serialised, so the payload carries the same key as its queue
            // row.
            change.body["idempotency_key"] = key;
            if (!outbox::outbox_enqueue(conn, kind.entity_type, change.local_id, kind.operation,
                                        json::write_compact_sorted(change.body), key, now)) {
                // Nothing was added, so no acknowledgement is recorded either; one written here
                // would hide a change that may not be queued.
                continue;
            }
            ++queued;
            // A failed acknowledgement only costs a repeated selection: the key is the same, the queue ignores it.
            (void)outbox::record_sync_ack(conn, kind.entity_type, change.local_id, change.ack, now);
        }
    }
    return queued;
}

}  // namespace tavolin::sync
