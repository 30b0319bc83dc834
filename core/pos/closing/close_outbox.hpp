#pragma once

// The outbox row that tells the cloud a table bill was settled: its totals, its payments by method and the
// business day it was settled for. Written inside the close's own transaction.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/pos/orders/session_view.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::closing {

using store::Connection;

// The "session.close" payload of the closed bill (keys in ascending order).
Result<std::string> session_close_sync_payload(Connection& conn, const orders::SessionView& view,
                                               std::string_view idempotency_key);

// The payload with `settled_day` and `closed_at` of the bill's row (null where the column is NULL).
Result<std::string> attach_settled_day(Connection& conn, std::int64_t session_local_id, std::string_view payload_json);

// Queues a new "session.close" row for the bill under a new random key; each call writes one row.
Status enqueue_session_close(Connection& conn, std::int64_t session_local_id, SysTime now);
// The same for a bill the caller has just read as it now stands.
Status enqueue_session_close(Connection& conn, const orders::SessionView& closed, SysTime now);

}  // namespace tavolin::closing
