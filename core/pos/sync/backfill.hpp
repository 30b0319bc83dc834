#pragma once

// Finds the state changes of bills and orders of the last seven days that the cloud neither received nor was sent
// (their outbox row was never written, or a write after the command's commit failed) and queues them again. A
// re-queued change always gets the same key, so queuing it twice, or the cloud seeing it twice, is harmless.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::sync {

inline constexpr std::chrono::seconds kBackfillWindow{604'800};

// The namespace of the backfill keys. Fixed for good: a change would give a change queued again a second key, and
// the cloud would take it twice. Distinct from the namespace of order uids, so no backfill key is an order's key.
inline constexpr std::string_view kBackfillNamespace = "f23044bd-b65b-4e92-ae26-ee4780e5809b";

// `now` minus the window, as RFC 3339 text: the stored times are compared with it as text.
std::string backfill_window_start(SysTime now);

// The version-5 UUID of "operation:local id:extra" in kBackfillNamespace.
std::string backfill_key(std::string_view operation, std::int64_t local_id, std::string_view extra);

// Closed bills without a "session.close" row or acknowledgement, queued with the body of a live close (settled day
// included). Gives the number of rows queued. A bill that cannot be read or queued is left for the next pass; a
// failing selection is the error. Runs on the caller's connection, under the caller's store lock.
Result<std::int64_t> backfill_missing_close_outbox(store::Connection& conn,
                                                   SysTime now = std::chrono::system_clock::now());

// Seven kinds of state change, in this order: order voids, pay-later payments, write-offs, merges, order edits,
// transfers, reopens. Each one queued is acknowledged at once, so it is queued at most once. Gives the number of
// rows queued; a failing selection ends the backfill with its error, the kinds after it wait for the next pass.
Result<std::int64_t> backfill_missing_state_outbox(store::Connection& conn,
                                                   SysTime now = std::chrono::system_clock::now());

}  // namespace tavolin::sync
