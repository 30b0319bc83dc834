#pragma once

#include <cstdint>
#include <optional>

#include "core/pos/store/store_handle.hpp"

namespace tavolin::store {

// The tenant check of a completed pairing, under the connection lock. Unlike the synchronisation's check, one
// sighting is enough: the operator just paired the device with that tenant. A device with no stored tenant takes
// the new id; the same tenant keeps its data; another tenant's pairing purges (after the pre-purge copy), stores
// the new id and forgets the stored epoch. True when it purged.
Result<bool> check_login_tenant(const StoreHandle& store, std::optional<std::int64_t> tenant_id);

}  // namespace tavolin::store
