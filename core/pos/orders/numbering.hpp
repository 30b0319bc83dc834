#pragma once

// The identities every order carries: its number from the tenant's counter, its local reference, the counter
// queue number of the business day and the idempotency key of its creation in the outbox. All run on the
// caller's connection under the caller's hold on the store lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::orders {

using store::Connection;

// The namespace of the version-5 keys made from client request ids. Fixed for good: changing it would stop a
// repeated request from mapping to the key already queued.
inline constexpr std::string_view order_request_namespace = "6cbe3e6d-a77a-4b7d-8cb3-de84c9f507d0";

// The tenant's next order number inside the caller's transaction: a caller that rolls back gives it back. A
// tenant's first number is 1.
Result<std::int64_t> next_order_no(Connection& conn, std::int64_t tenant_id);

// The same in a transaction of its own, committed before the number is returned: the number stays taken even if
// the caller's later work fails.
Result<std::int64_t> next_order_no_committed(Connection& conn, std::int64_t tenant_id);

// "<prefix>-<number>", the number zero-padded to at least four digits: POS-0007, POS-12345.
std::string format_order_ref(std::string_view prefix, std::int64_t order_no);

// The next counter queue number of the business day `day` ("%Y-%m-%d"); 1 for the day's first counter order.
Result<std::int64_t> next_queue_no(Connection& conn, std::string_view day);

// The idempotency key of an order's creation: the version-5 UUID of a non-empty client request id (the same id
// always gives the same key), a new random UUID otherwise. Lowercase hyphenated text.
std::string order_uid_for_request(const std::optional<std::string>& client_request_id);

// Stores the key of the order's creation row; an order that does not exist changes nothing.
Status set_order_create_idem_key(Connection& conn, std::int64_t order_local_id, std::string_view key);

// The stored key of the order's creation row; none for a missing order or one written before keys were kept.
Result<std::optional<std::string>> order_create_idem_key(Connection& conn, std::int64_t order_local_id);

}  // namespace tavolin::orders
