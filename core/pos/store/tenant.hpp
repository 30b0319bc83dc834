#pragma once

// The store holds the data of exactly one cloud tenant. A different tenant id or data epoch in the cloud's answers
// must be seen three times in a row before the local data is purged, so that one wrong answer never wipes a
// working venue; while a change is being verified the device is armed (`tenant_purge_pending_armed` "1") and the
// synchronisation pass holds back its outbox push. The caller holds the connection lock for each call.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/pos/store/sqlite.hpp"
#include "core/util/time.hpp"

namespace tavolin::store {

inline constexpr std::int64_t kTenantChangeThreshold = 3;

// Counts one report of the cloud's tenant id (none: not reported, only the epoch is checked) and epoch; true when
// this report completed a change and the local data was purged. The bookkeeping writes are separate statements:
// the first failure ends the call, and the writes before it stay.
Result<bool> check_tenant_change(Connection& conn, std::optional<std::int64_t> reported_tenant_id,
                                 std::int64_t reported_epoch);

std::optional<std::int64_t> meta_tenant_id(Connection& conn);
Status set_meta_tenant_id(Connection& conn, std::int64_t tenant_id);
Status set_meta_tenant_epoch(Connection& conn, std::int64_t epoch);
Status clear_tenant_epoch(Connection& conn);

// Settles one counter ("0") and, when the device was armed, disarms it and clears the warning.
Status reset_purge_counter(Connection& conn, std::string_view counter_key);
// "işletme kimliği değişti gibi görünüyor — doğrulanıyor (n/3)" with the code "tenant_check".
Status set_tenant_check_warning(Connection& conn, std::int64_t count);
// Clears the status message only while it is the tenant check's own.
Status clear_tenant_check_warning(Connection& conn);

// Where the copy taken before a purge goes: the `backups` folder beside the database file.
Result<std::filesystem::path> pre_purge_backup_dir(Connection& conn);

// Empties the tenant's local data in one transaction: all or nothing. A copy of the whole database is written
// first ("pre-purge-<local time>.db" in the backups folder); when it cannot be written nothing is deleted.
// Keeps the device identity, the tenant markers and counters, the settings but `vat_discount_method`, the login
// keys and the business time zone in force.
Status purge_local_pos_data(Connection& conn, SysTime now);
Status purge_local_pos_data(Connection& conn);

}  // namespace tavolin::store
