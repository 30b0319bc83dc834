#pragma once

// The first step of every sync pass: the device tells the cloud how its outbox fares and learns the head office's
// capability flags, the discount VAT method, the tenant's time zone and identity, and the cloud's clock.

#include <cstdint>
#include <optional>
#include <string>

#include "core/config/config.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/pos/sync/sync_client.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"

namespace tavolin::sync {

inline constexpr char kCapabilitiesPath[] = "/api/v1/pos/capabilities";
// A clock this far off the cloud's (either way) moves day-close and Z-report boundaries.
inline constexpr std::int64_t kClockSkewWarnSeconds = 120;

// The outbox's health as the request reports it.
struct OutboxHealth {
    std::int64_t pending = 0;
    std::int64_t dead = 0;
    std::int64_t dead_other = 0;
    std::optional<std::string> oldest_pending_at;
};

// Counts that cannot be read go as 0, an oldest time that cannot be read is left out. The caller holds the lock.
OutboxHealth read_outbox_health(store::Connection& conn);
// The request's query in form encoding.
std::string capabilities_query(const OutboxHealth& health);

// Nothing on an unpaired device; a 404 changes nothing. The store lock is never held across the request. Flags
// and settings written before a failing write stay written.
Status fetch_capabilities(const store::StoreHandle& store, const config::Config& config, const Clock& clock,
                          CloudContact* contact = nullptr);

}  // namespace tavolin::sync
