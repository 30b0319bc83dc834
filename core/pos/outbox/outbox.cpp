/*
 * Keeps the queue of changes waiting to be sent to the cloud, in the table sync_queue. Writers add
 * or replace rows through outbox_enqueue and the two upserts; a sender reads them with
 * pending_outbox_batch, can hold them against withdrawal with OutboxHold, and records the outcome
 * with one of the mark functions. A row is unsent while synced_at is NULL, and attempts and
 * last_error decide its place in the batch. ensure_outbox_columns has to run first, because it
 * creates the in_flight column, the index the batch read names, and the counters with their
 * triggers.
 */
#include "core/pos/outbox/outbox.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/pos/outbox/outbox_sql.hpp"
#include "core/pos/store/disk_sync.hpp"

namespace tavolin::outbox {
namespace {

// The counters of the unsent rows follow every insert, delete and change of synced_at or operation. Attempts and
// last_error do not move them, so the push's bookkeeping fires no trigger.
std::string counter_triggers_sql() {
    // The test for financial operations becomes part of the trigger text. The triggers are
    // therefore dropped and created anew on each run, or a changed prefix list would leave the old
    // test in force.
    const std::string fin_new = financial_sql("NEW.operation");
    const std::string fin_old = financial_sql("OLD.operation");
    // SQLite comparisons give 0 or 1, so they can be added and subtracted. When a row is sent,
    // pending changes by −1 + 0; when an unsent row changes from an ordinary to a financial
    // operation, pending changes by −1 + 1 and pending_financial by −0 + 1.
    return fmt::format(
        R"sql(
DROP TRIGGER IF EXISTS sync_queue_counts_insert;
DROP TRIGGER IF EXISTS sync_queue_counts_delete;
DROP TRIGGER IF EXISTS sync_queue_counts_update;
CREATE TRIGGER sync_queue_counts_insert AFTER INSERT ON sync_queue WHEN NEW.synced_at IS NULL BEGIN
    UPDATE sync_queue_counts SET pending = pending + 1, pending_financial = pending_financial + ({0}) WHERE id = 1;
END;
CREATE TRIGGER sync_queue_counts_delete AFTER DELETE ON sync_queue WHEN OLD.synced_at IS NULL BEGIN
    UPDATE sync_queue_counts SET pending = pending - 1, pending_financial = pending_financial - ({1}) WHERE id = 1;
END;
CREATE TRIGGER sync_queue_counts_update AFTER UPDATE OF synced_at, operation ON sync_queue
WHEN OLD.synced_at IS NULL OR NEW.synced_at IS NULL BEGIN
    UPDATE sync_queue_counts
    SET pending = pending - (OLD.synced_at IS NULL) + (NEW.synced_at IS NULL),
        pending_financial = pending_financial - (OLD.synced_at IS NULL AND ({1})) + (NEW.synced_at IS NULL AND ({0}))
    WHERE id = 1;
END;
)sql",
        fin_new, fin_old);
}

Result<bool> has_column(Connection& conn, std::string_view table, std::string_view column) {
    auto n =
        conn.query_value<std::int64_t>("SELECT COUNT(*) FROM pragma_table_info(?1) WHERE name = ?2", table, column);
    if (!n) return fail(std::move(n.error()));
    return n->value_or(0) > 0;
}

Status ensure_steps(Connection& conn) {
    auto in_flight = has_column(conn, "sync_queue", "in_flight");
    if (!in_flight) return fail(std::move(in_flight.error()));
    // SQLite's ADD COLUMN has no IF NOT EXISTS, and adding the column a second time would be an
    // error.
    if (!*in_flight) {
        if (auto s = conn.exec("ALTER TABLE sync_queue ADD COLUMN in_flight INTEGER NOT NULL DEFAULT 0"); !s) return s;
    }
    // No push outlives the process that ran it.
    if (auto s = conn.exec("UPDATE sync_queue SET in_flight = 0 WHERE in_flight <> 0"); !s) return s;

    // The denied index is NOCASE so that LIKE 'yetki:%' (case-blind for ASCII, as SQLite's LIKE is) can use it.
    // The unsent indexes let every read of a sync pass follow the rows still to send, never the sent history: a
    // bill's or an order's unsent rows, one operation's in queue order, the oldest; the sent index and the print
    // log's serve the prunes. The voided and the edited orders by time, and the expenses by change time, let the
    // backfill and the expenses push read only what they may have to send.
    if (auto s = conn.exec(R"sql(
CREATE INDEX IF NOT EXISTS idx_sync_dead ON sync_queue (attempts, operation) WHERE synced_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_sync_denied ON sync_queue (last_error COLLATE NOCASE) WHERE synced_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_sync_unsent_entity ON sync_queue (entity_type, entity_local_id, operation)
    WHERE synced_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_sync_unsent_operation ON sync_queue (operation) WHERE synced_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_sync_unsent_created ON sync_queue (created_at) WHERE synced_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_sync_sent ON sync_queue (synced_at) WHERE synced_at IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_print_log_created ON print_log (created_at);
CREATE INDEX IF NOT EXISTS idx_orders_void_created ON orders (created_at) WHERE status = 'void';
CREATE INDEX IF NOT EXISTS idx_orders_edited_created ON orders (created_at) WHERE updated_rev > 0;
CREATE INDEX IF NOT EXISTS idx_expenses_changed ON expenses (COALESCE(updated_at, created_at));
CREATE TABLE IF NOT EXISTS sync_queue_counts (
    id                INTEGER PRIMARY KEY CHECK (id = 1),
    pending           INTEGER NOT NULL,
    pending_financial INTEGER NOT NULL
);
)sql");
        !s) {
        return s;
    }
    // Comes after the counts table exists and before the recount, so the recount settles the
    // numbers that the triggers then carry on from.
    if (auto s = conn.exec(counter_triggers_sql()); !s) return s;
    // Recounted at every start: a file restored from a backup, or written by a build without the triggers, is
    // right again from here on.
    return conn.exec(
        fmt::format("INSERT OR REPLACE INTO sync_queue_counts (id, pending, pending_financial) "
                    "SELECT 1, COUNT(*), COALESCE(SUM({}), 0) FROM sync_queue WHERE synced_at IS NULL",
                    financial_sql("operation")));
}

// The insert that every writer falls back to; a key already in the table is skipped silently.
Status insert_row(Connection& conn, std::string_view entity_type, std::int64_t entity_local_id,
                  std::string_view operation, std::string_view payload_json, std::string_view idempotency_key,
                  const std::string& now) {
    // OR IGNORE passes over NOT NULL and CHECK violations as well as a repeated key, so success
    // does not prove that a row was added.
    auto stmt = conn.prepare(
        "INSERT OR IGNORE INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, "
        "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind_all(entity_type, entity_local_id, operation, payload_json, idempotency_key, now); !b) {
        return b;
    }
    return stmt->run();
}

// Runs one prepared update per reference, in order, stopping at the first error.
template <class... Extra>
Status update_each(Connection& conn, std::string_view sql, std::span<const OutboxRef> rows, const Extra&... extra) {
    // The statement must take the id, key and creation time as ?1 to ?3; extra values follow from
    // ?4. A reference that matches no row is not an error: a row replaced since it was read has a
    // new creation time, and an answer to its old content must pass it by.
    if (rows.empty()) return {};
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    for (const OutboxRef& ref : rows) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        stmt->reset();
        if (auto b = stmt->bind_all(ref.id, ref.idempotency_key, ref.created_at, extra...); !b) return b;
        if (auto s = stmt->run(); !s) return s;
    }
    return {};
}

// Matches by id alone, unlike the mark functions, so a row whose key or payload was replaced while
// it was held is still released.
Status set_in_flight(Connection& conn, std::span<const OutboxRef> rows, bool held) {
    if (rows.empty()) return {};
    auto stmt = conn.prepare("UPDATE sync_queue SET in_flight = ?2 WHERE id = ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    for (const OutboxRef& ref : rows) {
        stmt->reset();
        if (auto b = stmt->bind_all(ref.id, held); !b) return b;
        if (auto s = stmt->run(); !s) return s;
    }
    return {};
}

}  // namespace

// Builds a bracketed condition of one comparison per prefix, joined by OR. The brackets let
// callers put it into a larger expression or a SUM. The column name goes in as SQL text, so it has
// to be a name fixed in the code, not input.
std::string financial_sql(std::string_view column) {
    std::string out = "(";
    for (std::string_view prefix : kFinancialPrefixes) {
        // A length above 1 means that something already follows the opening bracket, so the first
        // prefix gets no OR in front.
        if (out.size() > 1) out += " OR ";
        // substr counts characters; the prefixes are ASCII, so a match is a byte-for-byte match. '=' compares
        // with the BINARY collation: case matters.
        out += fmt::format("substr({}, 1, {}) = '{}'", column, prefix.size(), prefix);
    }
    out += ")";
    return out;
}

// The same test as financial_sql, for an operation held in memory. Both walk kFinancialPrefixes
// and compare case-sensitively; a change to one way of matching has to be made in the other, or
// the counters and the code would disagree.
bool has_financial_prefix(std::string_view operation) {
    for (std::string_view prefix : kFinancialPrefixes) {
        if (operation.starts_with(prefix)) return true;
    }
    return false;
}

Status ensure_outbox_columns(Connection& conn) {
    // A savepoint works inside a caller's transaction and alone: all of it or none.
    if (auto s = conn.exec("SAVEPOINT ensure_outbox_columns"); !s) return s;
    // The error is kept instead of returned at once, because the savepoint still has to be closed.
    Status result = ensure_steps(conn);
    if (!result) {
        (void)conn.exec("ROLLBACK TO ensure_outbox_columns");
    }
    // ROLLBACK TO undoes the work but leaves the savepoint open, so RELEASE is needed on both
    // paths. Its own failure is reported only if the steps succeeded; otherwise the first error is
    // the one that explains what happened.
    if (auto s = conn.exec("RELEASE ensure_outbox_columns"); !s && result) return s;
    return result;
}

// Adds a row and replaces nothing: when the key is already queued, the earlier row keeps its
// payload and creation time.
Status outbox_enqueue(Connection& conn, std::string_view entity_type, std::int64_t entity_local_id,
                      std::string_view operation, std::string_view payload_json, std::string_view idempotency_key,
                      SysTime now) {
    return insert_row(conn, entity_type, entity_local_id, operation, payload_json, idempotency_key,
                      format_rfc3339(now));
}

// Keeps the newest state of one entity and operation in the queue. An unsent row is overwritten
// and starts afresh, with no error and 0 attempts, so one that was denied or dead is live again.
// The new key and time also keep a late answer to the old payload from marking the new one as
// sent.
Status outbox_upsert(Connection& conn, std::string_view entity_type, std::int64_t entity_local_id,
                     std::string_view operation, std::string_view payload_json, std::string_view idempotency_key,
                     SysTime now) {
    const std::string at = format_rfc3339(now);
    {
        auto stmt = conn.prepare(
            "UPDATE sync_queue SET payload_json = ?4, idempotency_key = ?5, created_at = ?6, synced_at = NULL, "
            "last_error = NULL, attempts = 0 "
            "WHERE entity_type = ?1 AND entity_local_id = ?2 AND operation = ?3 AND synced_at IS NULL");
        if (!stmt) return fail(std::move(stmt.error()));
        if (auto b = stmt->bind_all(entity_type, entity_local_id, operation, payload_json, idempotency_key, at); !b) {
            return b;
        }
        if (auto s = stmt->run(); !s) return s;
    }
    // changes() reports the most recent write on the connection, so no other write may come
    // between the update and this line. 0 means there was no unsent row to replace.
    if (conn.changes() > 0) return {};
    return insert_row(conn, entity_type, entity_local_id, operation, payload_json, idempotency_key, at);
}

// Finds the row by its key alone, whether it was sent or not; setting synced_at back to NULL
// queues a sent row again. As the key stays the same, the new creation time is what tells the new
// content from the old in the mark functions.
Status outbox_upsert_by_key(Connection& conn, std::string_view entity_type, std::int64_t entity_local_id,
                            std::string_view operation, std::string_view payload_json, std::string_view idempotency_key,
                            SysTime now) {
    const std::string at = format_rfc3339(now);
    {
        auto stmt = conn.prepare(
            "UPDATE sync_queue SET payload_json = ?2, created_at = ?3, synced_at = NULL, last_error = NULL, "
            "attempts = 0 WHERE idempotency_key = ?1");
        if (!stmt) return fail(std::move(stmt.error()));
        if (auto b = stmt->bind_all(idempotency_key, payload_json, at); !b) return b;
        if (auto s = stmt->run(); !s) return s;
    }
    if (conn.changes() > 0) return {};
    return insert_row(conn, entity_type, entity_local_id, operation, payload_json, idempotency_key, at);
}

Result<std::int64_t> outbox_withdraw_unsent(Connection& conn, std::string_view entity_type,
                                            std::int64_t entity_local_id, std::string_view operation) {
    // The check and the delete are two statements, so the caller's transaction or lock has to keep
    // a sender from taking hold of a row in between.
    auto held = conn.query_value<std::int64_t>(
        "SELECT COUNT(*) FROM sync_queue WHERE entity_type = ?1 AND entity_local_id = ?2 AND operation = ?3 "
        "AND synced_at IS NULL AND in_flight <> 0",
        entity_type, entity_local_id, operation);
    if (!held) return fail(std::move(held.error()));
    // One held row refuses the whole withdrawal and nothing is deleted: its content may already be
    // on the way, and removing it here would not call it back.
    if (held->value_or(0) > 0) {
        return fail("Bu kayıt şu an buluta gönderiliyor — geri alınamadı; birkaç saniye bekleyip tekrar deneyin.");
    }
    if (auto s =
            conn.execute("DELETE FROM sync_queue WHERE entity_type = ?1 AND entity_local_id = ?2 AND operation = ?3 "
                         "AND synced_at IS NULL",
                         entity_type, entity_local_id, operation);
        !s) {
        return fail(std::move(s.error()));
    }
    // The number of rows removed. 0 means that nothing unsent was there, which includes a change
    // that has already been sent.
    return conn.changes();
}

Result<std::vector<OutboxBatchRow>> pending_outbox_batch(Connection& conn, std::string_view operation) {
    // The live rows first, then the denied, then the dead: one read per kind along the operation's unsent rows in id
    // order, so that no sort over the backlog is needed.
    auto stmt = conn.prepare(
        "SELECT id, idempotency_key, created_at, payload_json FROM sync_queue INDEXED BY idx_sync_unsent_operation "
        "WHERE operation = ?1 AND synced_at IS NULL "
        "AND (CASE WHEN attempts >= ?3 THEN 2 WHEN last_error LIKE 'yetki:%' THEN 1 ELSE 0 END) = ?4 "
        "ORDER BY id LIMIT ?2");
    if (!stmt) return fail(std::move(stmt.error()));

    // Holds the payload as text until the reading is over.
    struct Raw {
        OutboxRef ref;
        std::string payload;
    };
    std::vector<Raw> raw;
    // Kind 0 is live, 1 denied, 2 dead. Each pass asks only for the room left: after 3 live rows,
    // the denied pass may return at most kBatchLimit − 3. The CASE gives a row exactly one kind, a
    // dead row with a denial text being dead, so no row comes twice, and stuck rows cannot crowd
    // out live ones.
    for (int kind = 0; kind <= 2 && static_cast<std::int64_t>(raw.size()) < kBatchLimit; ++kind) {
        stmt->reset();
        if (auto b =
                stmt->bind_all(operation, kBatchLimit - static_cast<std::int64_t>(raw.size()), kDeadAttempts, kind);
            !b) {
            return fail(std::move(b.error()));
        }
        for (;;) {
            auto row = stmt->step();
            if (!row) return fail(std::move(row.error()));
            if (!*row) break;
            auto id = stmt->get<std::int64_t>(0);
            auto key = stmt->get<std::string>(1);
            auto created = stmt->get<std::string>(2);
            auto payload = stmt->get<std::string>(3);
            // All four reads are checked before any value is moved out, since taking the value of
            // a failed one is not allowed.
            if (!id) return fail(std::move(id.error()));
            if (!key) return fail(std::move(key.error()));
            if (!created) return fail(std::move(created.error()));
            if (!payload) return fail(std::move(payload.error()));
            raw.push_back({{*id, std::move(*key), std::move(*created)}, std::move(*payload)});
        }
    }

    // Parsed only once every row is read: a bad payload must not cost the rows after it.
    std::vector<OutboxBatchRow> batch;
    batch.reserve(raw.size());
    for (Raw& r : raw) {
        auto parsed = json::parse_last_wins(r.payload);
        // A payload that does not parse becomes an empty object and its row stays in the batch, so
        // the reference is still there to be marked.
        batch.push_back({std::move(r.ref), parsed ? std::move(*parsed) : json::Json::object()});
    }
    return batch;
}

// Touches only rows that are still unsent, so a repeated acknowledgement leaves the first sending
// time in place.
Status mark_outbox_synced(Connection& conn, std::span<const OutboxRef> rows, SysTime now) {
    if (rows.empty()) return {};
    return update_each(conn,
                       "UPDATE sync_queue SET synced_at = ?4 WHERE id = ?1 AND idempotency_key = ?2 "
                       "AND created_at = ?3 AND synced_at IS NULL",
                       rows, format_rfc3339(now));
}

// The "yetki:" prefix is what the batch read looks for to place the row behind the live ones.
// Attempts are left alone, and the row stays unsent, so it is offered again when there is room.
Status mark_outbox_denied(Connection& conn, std::span<const OutboxRef> rows, std::string_view message) {
    if (rows.empty()) return {};
    return update_each(conn,
                       "UPDATE sync_queue SET last_error = ?4 WHERE id = ?1 AND idempotency_key = ?2 "
                       "AND created_at = ?3 AND synced_at IS NULL",
                       rows, fmt::format("yetki:{}", message));
}

// Sets attempts straight to the dead limit, which moves the row to the last group of the batch
// without waiting for repeated failures. It remains unsent and counted as pending; an upsert that
// replaces it brings it back to life.
Status mark_outbox_refused(Connection& conn, std::span<const OutboxRef> rows, std::string_view reason) {
    if (rows.empty()) return {};
    return update_each(conn,
                       "UPDATE sync_queue SET attempts = ?4, last_error = ?5 WHERE id = ?1 AND idempotency_key = ?2 "
                       "AND created_at = ?3 AND synced_at IS NULL",
                       rows, kDeadAttempts, fmt::format("sunucu reddi: {}", reason));
}

// Any code other than the two known ones, an empty one included, gets the general text.
std::string permission_denied_message(std::string_view code) {
    if (code == "cap_stock_denied") return "stok yetkisi kapalı — işletme panelinden açın";
    if (code == "cap_menu_edit_denied") return "menü düzenleme yetkisi kapalı — işletme panelinden açın";
    return "sunucu bu değişikliği yetki nedeniyle reddetti";
}

Status record_sync_ack(Connection& conn, std::string_view entity_type, std::int64_t entity_local_id,
                       std::string_view operation, SysTime now) {
    // Keeps one row per entity and operation, holding the time of the latest call. The conflict
    // clause depends on a unique constraint over exactly these three columns; without one SQLite
    // rejects the statement.
    auto stmt = conn.prepare(
        "INSERT INTO sync_acks (entity_type, entity_local_id, operation, acked_at) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT (entity_type, entity_local_id, operation) DO UPDATE SET acked_at = excluded.acked_at");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind_all(entity_type, entity_local_id, operation, format_rfc3339(now)); !b) return b;
    return stmt->run();
}

// A value that is not an object, a missing name, a value that is not text and an empty text all
// give the same empty string, so callers cannot tell them apart.
std::string json_str(const json::Json& value, std::string_view name) {
    if (!value.is_object()) return {};
    auto it = value.find(name);
    if (it == value.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// Groups the references of a batch by the uid in their payloads, so that an answer naming a uid
// can be traced to its rows. If rows 4 and 9 both carry uid "a", the entry for "a" holds both, in
// batch order.
UidIndex collect_uids(std::span<const OutboxBatchRow> batch) {
    UidIndex by_uid;
    for (const OutboxBatchRow& row : batch) {
        std::string uid = json_str(row.payload, "uid");
        // Rows without a uid, those with an unreadable payload among them, are left out of the
        // index; an answer by uid cannot reach them.
        if (uid.empty()) continue;
        by_uid[std::move(uid)].push_back(row.ref);
    }
    return by_uid;
}

// The span points into the index, so the index must outlive it and stay unchanged while it is
// used. An unknown uid gives an empty span, which the mark functions accept as nothing to do.
std::span<const OutboxRef> uid_rows(const UidIndex& index, const std::string& uid) {
    const auto found = index.find(uid);
    if (found == index.end()) return {};
    return found->second;
}

// Keeps the order of the batch, one element per row, so position n in the array belongs to row n.
json::Json batch_payloads(std::span<const OutboxBatchRow> batch) {
    json::Json payloads = json::Json::array();
    for (const OutboxBatchRow& row : batch) payloads.push_back(row.payload);
    return payloads;
}

Status hold_outbox_rows(Connection& conn, std::span<const OutboxRef> rows) { return set_in_flight(conn, rows, true); }

Status release_outbox_rows(Connection& conn, std::span<const OutboxRef> rows) {
    return set_in_flight(conn, rows, false);
}

Status release_all_outbox_rows(Connection& conn) {
    return conn.exec("UPDATE sync_queue SET in_flight = 0 WHERE in_flight <> 0");
}

namespace {

// The marks need no disk sync: every start clears them (ensure_outbox_columns). One commit for the batch, not one
// per row: a failed mark leaves none.
Status set_marks(const store::StoreHandle& store, std::span<const OutboxRef> rows, bool held) {
    return store.with_unit([&](Connection& c) {
        return store::transaction_without_disk_sync(
            c, [&](Connection& inner) { return set_in_flight(inner, rows, held); });
    });
}

}  // namespace

Result<OutboxHold> OutboxHold::take(const store::StoreHandle& store, std::vector<OutboxRef> rows) {
    // The marks are written before the hold object exists: if that fails there is nothing to
    // release and the caller gets only the error.
    if (auto s = set_marks(store, rows, true); !s) return fail(std::move(s.error()));
    return OutboxHold(store, std::move(rows));
}

// Moving from an optional leaves it engaged, so the source is emptied explicitly; otherwise the
// destructor of the moved-from object would still act as a holder.
OutboxHold::OutboxHold(OutboxHold&& other) noexcept
    : store_(std::exchange(other.store_, std::nullopt)), rows_(std::move(other.rows_)) {}

// A destructor cannot report a failure, so the status is dropped. Callers that need to know call
// release() themselves first.
OutboxHold::~OutboxHold() { (void)release(); }

Status OutboxHold::release() {
    if (!store_) return {};
    // The store is taken out before the write, so a second call, or the destructor after it, does
    // nothing. This holds after a failed write too: the marks then stay until
    // release_all_outbox_rows or the next start clears them.
    store::StoreHandle store = std::move(*store_);
    store_.reset();
    return set_marks(store, rows_, false);
}

// An id that is not in the queue is a successful empty result, not an error.
Result<std::optional<OutboxRow>> outbox_row(Connection& conn, std::int64_t id) {
    auto stmt = conn.prepare(
        "SELECT id, entity_type, entity_local_id, operation, payload_json, idempotency_key, attempts, last_error, "
        "created_at, synced_at FROM sync_queue WHERE id = ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind(1, id); !b) return fail(std::move(b.error()));
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    if (!*step) return std::optional<OutboxRow>{};

    OutboxRow row;
    Status status;
    // The type of the target field decides how its column is read. After the first failure the
    // remaining calls return at once, so status keeps the first error and one check after the last
    // read is enough.
    auto read = [&]<class T>(int column, T& out) {
        if (!status) return;
        auto v = stmt->get<T>(column);
        if (!v) {
            status = fail(std::move(v.error()));
            return;
        }
        out = std::move(*v);
    };
    read(0, row.id);
    read(1, row.entity_type);
    read(2, row.entity_local_id);
    read(3, row.operation);
    read(4, row.payload_json);
    read(5, row.idempotency_key);
    read(6, row.attempts);
    read(7, row.last_error);
    read(8, row.created_at);
    read(9, row.synced_at);
    if (!status) return fail(std::move(status.error()));
    return std::optional<OutboxRow>(std::move(row));
}

}  // namespace tavolin::outbox
