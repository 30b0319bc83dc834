#pragma once

// Taking a device away from its staff and its cloud account: the lock screen's recovery and the settings screen's
// disconnection. Both unpair before they delete anything, so a stop half-way leaves an unpaired device that a
// repeat finishes.

#include <string_view>

#include "core/config/token_store.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::staff {

// Set by the recovery, deleted by a finished pairing: until then only open and lock-screen commands run.
inline constexpr std::string_view kRecoveryPairingKey = "recovery_pairing_required";
inline constexpr const char* kRecoveryPairingRefusal =
    "Cihaz kurtarıldı — devam etmek için cihazı işletme hesabına yeniden eşleştirin";

// Refuses while active_staff_id is set (the key alone), writes the recovery audit row (its failure is ignored),
// unpairs, marks the device as awaiting a pairing and deletes every member with the login state.
Status recover_staff_access(store::Connection& conn, config::DeviceTokenStore& tokens, SysTime now);

// Behind require_manager_session (no time limit): unpairs, purges the tenant's data when asked (with its copy in
// `backups`), then deletes every member with the login state. No audit row.
Status disconnect_device(store::Connection& conn, config::DeviceTokenStore& tokens, bool purge_data, SysTime now);

// Whether the device still waits for the pairing that a recovery asked for.
bool recovery_pairing_pending(store::Connection& conn);

}  // namespace tavolin::staff
