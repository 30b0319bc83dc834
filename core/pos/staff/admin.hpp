#pragma once

// The manager's changes to the staff table: new members, PIN resets, permissions, limits and the cloud link.
// Every operation runs under the caller's hold of the connection lock, behind the staff-administration guard the
// caller has already passed. Refusals are errors whose text the command returns as its own.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/pos/staff/staff.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/time.hpp"

namespace tavolin::staff {

// A new active member with a trimmed, non-empty name and a four-digit PIN no active member holds. The first
// member of a device is its manager whatever `role` says; later ones must name a cashier or a manager.
Result<Staff> create_staff(store::Connection& conn, std::string_view name, std::string_view pin, std::string_view role,
                           SysTime now);

// A new PIN for the row, under the same form and uniqueness rules as creation; the reset is written to the audit
// log (`staff_pin_reset`, the member's name as reference).
Status reset_staff_pin(store::Connection& conn, std::int64_t id, std::string_view new_pin);

// The three permission overrides as given; null means the role's default.
Result<Staff> set_staff_permissions(store::Connection& conn, std::int64_t id, std::optional<bool> can_void,
                                    std::optional<bool> can_reports, std::optional<bool> can_close_day);

// The comp limit (more than zero, or none for no limit) and the discount ceiling (0-100, or none).
Result<Staff> set_staff_limits(store::Connection& conn, std::int64_t id, std::optional<std::int64_t> comp_limit_cents,
                               std::optional<double> discount_max_pct);

// Links the row to a head-office user, or unlinks it with none.
Result<Staff> link_staff_cloud(store::Connection& conn, std::int64_t id, std::optional<std::int64_t> cloud_user_id);

}  // namespace tavolin::staff
