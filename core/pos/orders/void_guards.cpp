/*
 * Decides whether a void or refund may go on: a capability check, and a manager's approval for
 * amounts above a configured limit.
 */
#include "core/pos/orders/void_guards.hpp"

#include <cmath>
#include <utility>

#include "core/pos/staff/guards.hpp"
#include "core/pos/store/pos_settings.hpp"

namespace tavolin::orders {

Status require_void_permission(store::Connection& conn) {
    return staff::require_capability(conn, staff::CapabilityKind::void_);
}

Result<std::optional<std::int64_t>> require_approval_over_void_threshold(store::Connection& conn, double amount,
                                                                         const std::optional<std::string>& approver_pin,
                                                                         const Clock& clock) {
    auto settings = store::load_pos_settings(conn);
    if (!settings) return std::optional<std::int64_t>{};
    const double threshold = settings->void_alert_threshold;
    // The size of the amount counts, not its sign. At a threshold of 500, −600 needs approval and
    // exactly 500 does not; a NaN amount compares false and so needs it too.
    if (!(threshold > 0) || threshold >= std::fabs(amount)) return std::optional<std::int64_t>{};
    auto approved = staff::require_manager_approval(conn, approver_pin, clock);
    if (!approved) return fail(std::move(approved.error()));
    return approved->approved_by;
}

}  // namespace tavolin::orders
