/*
 * Builds the sync status from three sources under one connection: the counter row for the unsent
 * totals, index-bound counts over `sync_queue` for dead and denied rows, and the markers in meta
 * that the end of a pass writes. A database error in the counts ends the read, while a missing
 * marker just leaves its field at none or offline. `sync_status` first tries the copy a running
 * pass published and turns to the store when there is none.
 */
#include "core/pos/sync/sync_state.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/pos/outbox/outbox.hpp"
#include "core/pos/outbox/outbox_sql.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/sync/sync_flight.hpp"

namespace tavolin::sync {
namespace {

using store::Connection;

// The statements name their index: without statistics the planner would walk idx_sync_pending, that is every
// unsent row, on each poll of the user interface.
const std::string& dead_sql(bool financial) {
    // Each text is formatted on its first use and kept for the life of the process. SQLite refuses
    // to prepare a statement whose named index is missing or unusable, so renaming `idx_sync_dead`
    // breaks these counts with an error, not with a slow scan.
    static const std::string fin = fmt::format(
        "SELECT COUNT(*) FROM sync_queue INDEXED BY idx_sync_dead WHERE synced_at IS NULL AND attempts >= ?1 AND {}",
        outbox::financial_sql("operation"));
    static const std::string other = fmt::format(
        "SELECT COUNT(*) FROM sync_queue INDEXED BY idx_sync_dead WHERE synced_at IS NULL AND attempts >= ?1 "
        "AND NOT {}",
        outbox::financial_sql("operation"));
    return financial ? fin : other;
}

Result<std::int64_t> count(Connection& conn, std::string_view sql, std::int64_t threshold) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind(1, threshold); !b) return fail(std::move(b.error()));
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return 0;
    return stmt->get<std::int64_t>(0);
}

struct Counters {
    std::int64_t pending = 0;
    std::int64_t pending_financial = 0;
};

// Kept by the triggers that ensure_outbox_columns installs.
Result<Counters> read_counters(Connection& conn) {
    auto stmt = conn.prepare("SELECT pending, pending_financial FROM sync_queue_counts WHERE id = 1");
    if (!stmt) return fail(std::move(stmt.error()));
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return fail("sync_queue_counts has no row: ensure_outbox_columns was not run");
    auto pending = stmt->get<std::int64_t>(0);
    auto financial = stmt->get<std::int64_t>(1);
    if (!pending) return fail(std::move(pending.error()));
    if (!financial) return fail(std::move(financial.error()));
    return Counters{*pending, *financial};
}

// The end of a clean pass stores "" to clear an error, so an empty text and a missing key must
// both read as no error.
std::optional<std::string> non_empty(std::optional<std::string> v) {
    if (v && v->empty()) return std::nullopt;
    return v;
}

Result<SyncState> read_status(Connection& conn) {
    SyncState s;
    auto counters = read_counters(conn);
    if (!counters) return fail(std::move(counters.error()));
    // Dead and denied rows are unsent too, so they are part of `pending`; adding the counts
    // together would count rows twice.
    s.pending = counters->pending;
    s.pending_financial = counters->pending_financial;

    auto dead = count_dead_financial(conn);
    if (!dead) return fail(std::move(dead.error()));
    s.dead = *dead;
    auto dead_other = count_dead_other(conn);
    if (!dead_other) return fail(std::move(dead_other.error()));
    s.dead_other = *dead_other;

    {
        auto stmt = conn.prepare(
            "SELECT COUNT(*), MAX(id) FROM sync_queue INDEXED BY idx_sync_denied "
            "WHERE synced_at IS NULL AND last_error LIKE 'yetki:%'");
        if (!stmt) return fail(std::move(stmt.error()));
        auto row = stmt->step();
        if (!row) return fail(std::move(row.error()));
        auto blocked = stmt->get<std::int64_t>(0);
        if (!blocked) return fail(std::move(blocked.error()));
        s.blocked = *blocked;
        auto newest = stmt->get<std::optional<std::int64_t>>(1);
        if (!newest) return fail(std::move(newest.error()));
        // MAX over no rows is NULL, so with nothing denied there is no reason to look up.
        // Otherwise the row with the highest id supplies the text: `substr` counts from 1 and
        // "yetki:" has 6 characters, so "yetki:stok" gives "stok".
        if (*newest) {
            auto reason =
                conn.query_value<std::string>("SELECT substr(last_error, 7) FROM sync_queue WHERE id = ?1", **newest);
            if (!reason) return fail(std::move(reason.error()));
            s.blocked_reason = std::move(*reason);
        }
    }

    // A meta read that fails counts as a missing key.
    s.online = store::meta_get(conn, "sync_online") == "1";
    s.last_sync_at = store::meta_get(conn, "last_sync_at");
    s.last_error = non_empty(store::meta_get(conn, "last_error"));
    s.last_error_code = non_empty(store::meta_get(conn, "last_error_code"));
    if (auto skew = store::meta_get(conn, "clock_skew_seconds")) s.clock_skew_seconds = store::parse_i64_decimal(*skew);
    return s;
}

}  // namespace

Result<SyncState> read_sync_status(const store::StoreHandle& store) {
    return store.with_unit([](Connection& conn) { return read_status(conn); });
}

Result<SyncState> sync_status(const store::StoreHandle& store) {
    // A pass that has entered but not yet published gives none here, so such a call still reads
    // the store and may wait for its lock.
    if (auto running = running_pass_status(store)) return *running;
    return read_sync_status(store);
}

Result<std::int64_t> count_unsynced(Connection& conn) {
    auto counters = read_counters(conn);
    if (!counters) return fail(std::move(counters.error()));
    return counters->pending;
}

Result<std::int64_t> count_dead_financial(Connection& conn) {
    return count(conn, dead_sql(true), outbox::kDeadAttempts);
}

Result<std::int64_t> count_dead_other(Connection& conn) { return count(conn, dead_sql(false), outbox::kDeadAttempts); }

// Resetting the attempts takes the rows out of the dead counts and leaves them unsent. With a
// threshold of 5, a row at 5 attempts goes back to 0 and one at 4 keeps both its attempts and its
// error.
Status requeue_dead_outbox(Connection& conn, std::int64_t threshold) {
    return conn.execute(
        "UPDATE sync_queue INDEXED BY idx_sync_dead SET attempts = 0, last_error = NULL "
        "WHERE synced_at IS NULL AND attempts >= ?1",
        threshold);
}

}  // namespace tavolin::sync
