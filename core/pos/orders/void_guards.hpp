#pragma once

// The two checks every refund, void and order change shares: may this cashier void at all, and does this amount
// need a manager's approval. They run under the caller's hold of the connection lock, before anything is written.

#include <cstdint>
#include <optional>
#include <string>

#include "core/pos/store/sqlite.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"

namespace tavolin::orders {

// The head office's cap_void, then the logged-in cashier's void permission (the refund/void capability check).
Status require_void_permission(store::Connection& conn);

// No approval (none) when the void_alert_threshold setting cannot be read, is not above 0 or is at least |amount|;
// otherwise the manager approval with the PIN decides: none for a manager already logged in, the approving
// manager's id, or its refusal.
Result<std::optional<std::int64_t>> require_approval_over_void_threshold(store::Connection& conn, double amount,
                                                                         const std::optional<std::string>& approver_pin,
                                                                         const Clock& clock);

}  // namespace tavolin::orders
