#pragma once

// Voiding a whole order that was already sent: an order of an open table bill, or a counter order. All its lines
// go void, its stock comes back (or is booked as waste when the goods were prepared), the bill's totals follow,
// and the cloud learns the new status from an "order.status" outbox row written in the same transaction.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/pos/orders/session_view.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::bills {

using store::Connection;

struct VoidOrderRequest {
    std::int64_t order_local_id = 0;
    std::string reason;
    std::optional<std::string> approver_pin;
};

// The void under the caller's hold of the connection lock, outside any transaction. Checks in this order, the
// first refusal returned as is and nothing written but a PIN check's own count: the void permission, the login,
// the reason, the approval over the void threshold (a missing order counts 0), the order, its day, its bill, its
// refunds. Then one transaction writes the void, its stock, the bill's totals (refused below what was already
// collected on an open bill), the order's reason and approver and the outbox row; the alert of a large void
// follows the commit. The answer is the bill after the void, or an empty view naming the order's
// session_local_id when the order has no bill. Voiding a void order again moves no stock and raises no alert.
Result<orders::SessionView> void_order(Connection& conn, const VoidOrderRequest& request, const Clock& clock);

// The "void_sale" fiscal event of a counter sale at its stored total, split over businesses by its live lines, so
// written while they still stand; nothing else changes. In the caller's transaction.
Status record_void_sale(Connection& conn, std::int64_t order_local_id, const std::optional<std::string>& reason,
                        std::optional<std::int64_t> voided_by_staff_id, SysTime now,
                        std::optional<std::int64_t> converted_to_session_id = std::nullopt);

// A counter sale taken back: its "void_sale" fiscal event, split over businesses as the sale was (so written
// while its lines are still live), then orders::void_counter_order. In the caller's transaction. A sale moved onto
// a table bill names that bill in its event, so the ledger counts the goods once, as the bill's sale.
Status void_counter_sale(Connection& conn, std::int64_t order_local_id, const std::optional<std::string>& reason,
                         std::optional<std::int64_t> voided_by_staff_id,
                         std::optional<std::int64_t> approved_by_staff_id,
                         SysTime now = std::chrono::system_clock::now(),
                         std::optional<std::int64_t> converted_to_session_id = std::nullopt);

// Queues the order's "order.status" row under a new random key: {idempotency_key, order_local_id, queue_status,
// status}, members in name order. In the caller's transaction.
Status enqueue_order_status(Connection& conn, std::int64_t order_local_id, std::string_view queue_status,
                            std::string_view status, SysTime now = std::chrono::system_clock::now());
// The same under the caller's key, so that writing it again adds no second row.
Status enqueue_order_status_keyed(Connection& conn, std::int64_t order_local_id, std::string_view queue_status,
                                  std::string_view status, std::string_view key,
                                  SysTime now = std::chrono::system_clock::now());

}  // namespace tavolin::bills
