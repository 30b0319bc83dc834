#pragma once

// The outbox: the one channel through which local changes reach the cloud. Every writer runs its statements on
// the connection it is given, so inside an open transaction the change and its outbox row commit or roll back
// together. None of them opens a transaction of its own, logs, or drops a change silently.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/store/sqlite.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/util/error.hpp"
#include "core/util/json.hpp"
#include "core/util/time.hpp"

namespace tavolin::outbox {

using store::Connection;

// At this many failed attempts an unsent row is dead: the push stops retrying it.
inline constexpr std::int64_t kDeadAttempts = 50;
// The most rows one batch of an operation holds.
inline constexpr std::int64_t kBatchLimit = 200;

// Operations that move money or the business day; their backlog is shown apart from the rest.
inline constexpr std::array<std::string_view, 5> kFinancialPrefixes = {"order.", "session.", "day.", "refund.",
                                                                       "expense."};

// Byte for byte: "Order.create" is not financial.
bool has_financial_prefix(std::string_view operation);

// One sync_queue row.
struct OutboxRow {
    std::int64_t id = 0;
    std::string entity_type;
    std::int64_t entity_local_id = 0;
    std::string operation;
    std::string payload_json;
    std::string idempotency_key;
    std::int64_t attempts = 0;
    std::optional<std::string> last_error;
    std::string created_at;
    std::optional<std::string> synced_at;

    friend bool operator==(const OutboxRow&, const OutboxRow&) = default;
};

// A row as it was read for sending. The markers touch the row only while all three still hold: a rewrite gives
// the row a new created_at (and, for outbox_upsert, a new key), so a newer body is never marked with the verdict
// on an older one.
struct OutboxRef {
    std::int64_t id = 0;
    std::string idempotency_key;
    std::string created_at;

    friend bool operator==(const OutboxRef&, const OutboxRef&) = default;
};

// One row of a batch: its reference and its payload (an empty object when the stored text is not JSON).
struct OutboxBatchRow {
    OutboxRef ref;
    json::Json payload;
};

// Brings the table to what this module relies on beyond the base schema; idempotent, run once after the database
// is opened and before any push:
// - the in-flight mark (`in_flight`, 0 or 1) that a push sets on the rows it is sending; marks left by a process
//   that stopped mid-push are cleared here;
// - partial indexes for the dead and the denied rows, for the unsent rows by entity, by operation and by age, for
//   the sent rows by the time they were sent, and the print log's by age (the prunes); the voided and the edited
//   orders by time (the backfill) and the expenses by change time (their push);
// - `sync_queue_counts`, the number of unsent and of unsent financial rows, kept by triggers and recounted here,
//   so that the status the user interface polls does not walk the whole backlog. Nothing writes sync_queue with
//   INSERT OR REPLACE: the rows such a statement deletes fire no trigger.
Status ensure_outbox_columns(Connection& conn);

// Inserts a new unsent row. A key that is already in the table, sent or not, leaves the table unchanged and is
// not an error.
Status outbox_enqueue(Connection& conn, std::string_view entity_type, std::int64_t entity_local_id,
                      std::string_view operation, std::string_view payload_json, std::string_view idempotency_key,
                      SysTime now = std::chrono::system_clock::now());

// Collapses successive changes of one record into its one unsent row: that row takes the new payload and key,
// keeps its id (its place in the push order) and forgets earlier failures. With no unsent row of the record
// (entity type, local id, operation) a row is inserted as outbox_enqueue does. Sent rows are never touched.
Status outbox_upsert(Connection& conn, std::string_view entity_type, std::int64_t entity_local_id,
                     std::string_view operation, std::string_view payload_json, std::string_view idempotency_key,
                     SysTime now = std::chrono::system_clock::now());

// Rewrites and re-arms the row that holds the key, sent or not (its entity and operation stay as stored), or
// inserts it.
Status outbox_upsert_by_key(Connection& conn, std::string_view entity_type, std::int64_t entity_local_id,
                            std::string_view operation, std::string_view payload_json, std::string_view idempotency_key,
                            SysTime now = std::chrono::system_clock::now());

// Withdraws a change the cloud has not received yet: deletes the unsent rows of (entity type, local id,
// operation) and gives how many went. Refused, deleting nothing, while a push is sending one of them: the cloud
// may be receiving it at this moment.
Result<std::int64_t> outbox_withdraw_unsent(Connection& conn, std::string_view entity_type,
                                            std::int64_t entity_local_id, std::string_view operation);

// The unsent rows of one operation, at most kBatchLimit: first those neither dead nor denied, then the denied, then
// the dead, each group oldest first. Refused rows are offered again on every pass while there is room, but a
// full batch of them never holds a newer change back.
Result<std::vector<OutboxBatchRow>> pending_outbox_batch(Connection& conn, std::string_view operation);

// Marks the rows as sent. A reference whose row was sent already, rewritten or removed since it was read is
// skipped; the first database error stops the marking and is returned, the rows before it stay marked.
Status mark_outbox_synced(Connection& conn, std::span<const OutboxRef> rows,
                          SysTime now = std::chrono::system_clock::now());

// Records a permission denial ("yetki:" and the message) on the rows; they stay unsent with their attempt count,
// so they go out again once the head office grants the permission. Skips references as mark_outbox_synced does.
Status mark_outbox_denied(Connection& conn, std::span<const OutboxRef> rows, std::string_view message);

// Records the server's refusal of the rows ("sunucu reddi: " and the reason) with the dead-row attempt count: they
// stay unsent and go out again only in a domain batch, after every healthy row. Skips references as
// mark_outbox_synced does.
Status mark_outbox_refused(Connection& conn, std::span<const OutboxRef> rows, std::string_view reason);

// The text shown for a denial code of the server (compared exactly).
std::string permission_denied_message(std::string_view code);

// Records that the cloud confirmed a state change; one row per (entity type, local id, operation), the latest
// time wins.
Status record_sync_ack(Connection& conn, std::string_view entity_type, std::int64_t entity_local_id,
                       std::string_view operation, SysTime now = std::chrono::system_clock::now());

// The text of member `name` of an object; the empty text when the value is no object, the member is missing or
// is no text.
std::string json_str(const json::Json& value, std::string_view name);

// The outbox rows of a batch by the uid of their payload.
using UidIndex = std::map<std::string, std::vector<OutboxRef>>;

// The batch's rows by the `uid` their payload carries, each list in batch order. Rows without a non-empty text
// `uid` belong to no list.
UidIndex collect_uids(std::span<const OutboxBatchRow> batch);

// The rows listed under the uid; none for a uid the index does not hold.
std::span<const OutboxRef> uid_rows(const UidIndex& index, const std::string& uid);

// The payloads of a batch, in batch order, as a request sends them.
json::Json batch_payloads(std::span<const OutboxBatchRow> batch);

// ---- the in-flight mark ----
//
// A push marks the rows it is about to send, lets go of the store lock for the exchange, and releases the mark
// when it has written the outcome. While marked, a row cannot be withdrawn.

Status hold_outbox_rows(Connection& conn, std::span<const OutboxRef> rows);
Status release_outbox_rows(Connection& conn, std::span<const OutboxRef> rows);
// For the start of a pass: no earlier push is still sending.
Status release_all_outbox_rows(Connection& conn);

// Holds rows for the length of one exchange and releases them when it ends, also when the task that sends them
// is dropped half-way. The release takes the store lock: end the hold while not holding it.
class OutboxHold {
public:
    static Result<OutboxHold> take(const store::StoreHandle& store, std::vector<OutboxRef> rows);

    OutboxHold(OutboxHold&& other) noexcept;
    OutboxHold& operator=(OutboxHold&&) = delete;
    OutboxHold(const OutboxHold&) = delete;
    OutboxHold& operator=(const OutboxHold&) = delete;
    ~OutboxHold();

    [[nodiscard]] const std::vector<OutboxRef>& rows() const { return rows_; }
    // Releases now and reports the outcome; the destructor does the same and can only drop a failure.
    Status release();

private:
    OutboxHold(store::StoreHandle store, std::vector<OutboxRef> rows)
        : store_(std::move(store)), rows_(std::move(rows)) {}

    std::optional<store::StoreHandle> store_;
    std::vector<OutboxRef> rows_;
};

// Reads one whole row, for checks and tools; none when the id is not in the table.
Result<std::optional<OutboxRow>> outbox_row(Connection& conn, std::int64_t id);

}  // namespace tavolin::outbox
