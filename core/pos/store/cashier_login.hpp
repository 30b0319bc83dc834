#pragma once

#include <cstdint>

#include "core/pos/store/sqlite.hpp"

namespace tavolin::store {

// Rows of staff that are active; above 0 means the PIN mode is on. Changes nothing.
Result<std::int64_t> count_active_staff(Connection& conn);

// Logs the cashier out: removes active_staff_id and active_staff_since in one statement.
Status clear_cashier_login(Connection& conn);

}  // namespace tavolin::store
