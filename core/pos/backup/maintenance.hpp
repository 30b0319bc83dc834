#pragma once

// The backups the program takes on its own: the hourly maintenance (backup, check, upload, checkpoint), the backup
// after a day close, and the upload each new backup starts.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/config/config.hpp"
#include "core/pos/backup/backup.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/runtime.hpp"
#include "core/util/error.hpp"

namespace tavolin::backup {

inline constexpr std::chrono::seconds kMaintenancePeriod{3600};

// What the backup tasks need of the application: the shared connection, the runtime's pools, the clock, the data
// folder and the configuration in use (read anew at every upload).
struct BackupContext {
    store::StoreHandle store;
    Runtime* runtime = nullptr;
    std::shared_ptr<Clock> clock;
    std::filesystem::path data_dir;
    std::function<config::Config()> current_config;

    [[nodiscard]] std::filesystem::path backups_folder() const { return backups_dir(data_dir); }
};

// create_backup on the blocking pool; a task that does not complete gives "yedek gorevi calismadi: {}".
Result<BackupEntry> create_backup_blocking(const BackupContext& ctx);

// The hourly cycle's backup: create, verify against its own checksum, record `last_backup_verify_ok`, upload only
// when the check passed.
Result<BackupEntry> run_hourly_backup(const BackupContext& ctx);

// PRAGMA wal_checkpoint(TRUNCATE) under the lock; a statement that gives no row is an error.
Status wal_checkpoint_truncate(const store::StoreHandle& store);

// One cycle after each `period`, counted from the end of the previous one, until `stop`. No failure ends it.
void hourly_maintenance(const BackupContext& ctx, const StopToken& stop, Clock::Duration period = kMaintenancePeriod);

// Starts hourly_maintenance as a background task of the runtime.
Status start_hourly_maintenance(BackupContext ctx, Clock::Duration period = kMaintenancePeriod);

// Starts the upload of `path` on the runtime's workers when the device is paired; returns at once.
void spawn_backup_upload(const BackupContext& ctx, const std::string& path);

// The backup after a day close, as a task of its own: a failure goes to the standard error stream only.
void backup_after_day_close(BackupContext ctx);

}  // namespace tavolin::backup
