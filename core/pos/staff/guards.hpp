#pragma once

#include "core/pos/store/sqlite.hpp"

namespace tavolin::staff {

// Passes when the device has no active cashier (PIN mode off) or when the logged-in cashier is a manager
// ("yonetici"); otherwise refuses with the text the operator sees. A database failure is returned as the failure.
// The caller holds the connection lock.
Status require_manager_session(store::Connection& conn);

}  // namespace tavolin::staff
