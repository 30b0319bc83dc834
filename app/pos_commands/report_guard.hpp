#pragma once

// The guard of the commands that show the day's takings.

#include "core/pos/staff/guards.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// The cashier's reports permission, then the head office's reports flag; the first refusal is the answer.
inline Status require_reports(store::Connection& c) {
    if (auto s = staff::require_staff_permission(c, "reports", "rapor görüntüleme"); !s) return s;
    return staff::require_capability(c, staff::CapabilityKind::reports);
}

}  // namespace tavolin::app
