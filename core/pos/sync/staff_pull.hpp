#pragma once

// The head office's staff list: fetched for the staff screen and, in every pass, used to lock out local members
// whose linked cloud account was removed or deactivated. Local members are never created, renamed or reactivated.

#include <optional>
#include <vector>

#include "core/config/config.hpp"
#include "core/pos/staff/cloud_staff.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/util/error.hpp"

namespace tavolin::sync {

inline constexpr const char* kStaffPath = "/api/v1/pos/staff";

// None when the device is not paired or the cloud has no such list (404); else the list in answer order.
Result<std::optional<std::vector<staff::CloudStaff>>> pull_cloud_staff(const config::Config& config);

// Deactivates every active, linked local member whose cloud account is missing from `list` or inactive there; a
// refused deactivation (the last manager) is skipped. Gives how many were deactivated and writes that number to
// `last_staff_reconcile_locked` when above 0. An empty list locks out nobody: one faulty answer must not lock
// every linked cashier out.
Result<int> reconcile_cloud_staff(store::Connection& conn, const std::vector<staff::CloudStaff>& list);

// The staff step of a pass: the pull, then the reconcile under the store lock.
Status sync_staff(const store::StoreHandle& store, const config::Config& config);

}  // namespace tavolin::sync
