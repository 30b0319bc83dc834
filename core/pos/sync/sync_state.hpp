#pragma once

// The health of the cloud sync as the user interface shows it, built from the outbox and the sync markers in meta.

#include <cstdint>
#include <optional>
#include <string>

#include "core/pos/store/sqlite.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/util/error.hpp"

namespace tavolin::sync {

struct SyncState {
    std::int64_t pending = 0;            // unsent rows, whatever their attempts or error
    std::int64_t dead = 0;               // unsent, out of attempts, financial
    std::int64_t dead_other = 0;         // unsent, out of attempts, not financial
    std::int64_t pending_financial = 0;  // unsent, financial
    bool online = false;
    std::optional<std::string> last_sync_at{};
    std::optional<std::string> last_error{};
    std::int64_t blocked = 0;  // unsent rows the server refused for lack of a head-office permission
    std::optional<std::string> blocked_reason{};
    std::optional<std::string> last_error_code{};
    std::optional<std::int64_t> clock_skew_seconds{};

    friend bool operator==(const SyncState&, const SyncState&) = default;
};

// The JSON form, members in the order above (kept by an ordered JSON type; nlohmann::json sorts them by name).
template <class BasicJson>
void to_json(BasicJson& j, const SyncState& s) {
    j = BasicJson::object();
    auto opt = [](const auto& v) -> BasicJson { return v ? BasicJson(*v) : BasicJson(nullptr); };
    j["pending"] = s.pending;
    j["dead"] = s.dead;
    j["dead_other"] = s.dead_other;
    j["pending_financial"] = s.pending_financial;
    j["online"] = s.online;
    j["last_sync_at"] = opt(s.last_sync_at);
    j["last_error"] = opt(s.last_error);
    j["blocked"] = s.blocked;
    j["blocked_reason"] = opt(s.blocked_reason);
    j["last_error_code"] = opt(s.last_error_code);
    j["clock_skew_seconds"] = opt(s.clock_skew_seconds);
}

// Counts and reads under one hold of the store lock, so the numbers come from one state of the outbox. Missing or
// malformed meta values never fail; a database error does, and changes nothing. Needs ensure_outbox_columns.
Result<SyncState> read_sync_status(const store::StoreHandle& store);

// The status as callers see it: while a pass runs over the store, the one it last published (after its start, its
// push and its end), without waiting for the store; otherwise read_sync_status.
Result<SyncState> sync_status(const store::StoreHandle& store);

// The single counts of sync_status, for a caller that holds the lock.
Result<std::int64_t> count_unsynced(store::Connection& conn);
Result<std::int64_t> count_dead_financial(store::Connection& conn);
Result<std::int64_t> count_dead_other(store::Connection& conn);

// Gives the dead rows a fresh start: attempts 0 and no error on every unsent row with at least `threshold`
// attempts. Sent rows, and denied rows that are not dead, keep what they have.
Status requeue_dead_outbox(store::Connection& conn, std::int64_t threshold);

}  // namespace tavolin::sync
