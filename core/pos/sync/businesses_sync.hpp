#pragma once

// The businesses exchange of a pass: the device sends its whole business list, merges the cloud's list back into
// its own table and keeps the numbers the cloud refused as taken by another device of the tenant, which locks those
// businesses for new order lines (core/pos/business/conflicts.hpp). A request goes out at once when the list changed
// since the cloud last accepted it, otherwise at most once a minute.

#include <chrono>
#include <string>
#include <vector>

#include "core/config/config.hpp"
#include "core/pos/business/business.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"
#include "core/util/json.hpp"

namespace tavolin::sync {

inline constexpr const char* kBusinessesSyncPath = "/api/v1/pos/businesses/sync";
inline constexpr std::chrono::seconds kBusinessesPullPeriod{60};

// "uid:id:name:short_code:color:1|…" in list order, the active flag as "1" or "0"; empty fields keep their colons.
std::string businesses_signature(const std::vector<business::Business>& list);

// Due when a minute has passed since `businesses_pulled_at` (missing or unreadable counts as 0); then the new time
// is stored first, and a failure to store it is the error.
Result<bool> businesses_pull_due(store::Connection& conn, SysTime now);

// One exchange; nothing on an unpaired device, an unreadable or empty list or while nothing is due; a 404 changes
// nothing. The store lock is taken for each database phase on its own, never across the request.
Status sync_businesses(const store::StoreHandle& store, const config::Config& config, const Clock& clock);
Status sync_businesses(const store::StoreHandle& store, const config::Config& config);

// What a 2xx answer does under the store lock: the merge of `businesses` (logged, never an error), then the
// conflict list from `skipped` (an error only when a refused number cannot be named).
void merge_cloud_businesses(store::Connection& conn, const json::Json& list, SysTime now);
Status update_business_conflicts(store::Connection& conn, const json::Json& skipped, SysTime now);

}  // namespace tavolin::sync
