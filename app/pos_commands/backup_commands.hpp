#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/config/config.hpp"
#include "core/pos/backup/maintenance.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"
#include "platform/restart.hpp"

namespace tavolin::app {

// What the backup area needs besides the shared connection. Put into the application state by tests; without it
// the process's data folder, the system clock, the shell's restart and the print agent's configuration are used.
struct BackupEnvironment {
    std::filesystem::path data_dir;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<platform::Restarter> restarter;
    std::function<config::Config()> current_config;
};

// The backup area: pos_backup_now, pos_list_backups, pos_verify_backup, pos_restore_backup,
// pos_save_share_image, pos_restart_app.
void register_backup_commands(CommandTable& table);

// The backup tasks' view of the application; fails while no database is open.
Result<backup::BackupContext> backup_context(App& app);

// For the setup step, after the database is open: the hourly maintenance as a background task.
Status start_backup_maintenance(App& app);
// For the day close commands, after a successful close: a backup (and its upload) as a task of its own.
void backup_after_day_close(App& app);

Result<nlohmann::ordered_json> pos_backup_now(App& app);
Result<nlohmann::ordered_json> pos_list_backups(App& app);
Result<nlohmann::ordered_json> pos_verify_backup(App& app, std::string path,
                                                 std::optional<std::string> expected_sha256);
Result<nlohmann::ordered_json> pos_restore_backup(App& app, std::string path,
                                                  std::optional<std::string> expected_sha256,
                                                  std::optional<std::string> approver_pin, std::optional<bool> force);
Result<std::string> pos_save_share_image(App& app, std::string file_name, std::vector<std::uint8_t> bytes);
Status pos_restart_app(App& app);

}  // namespace tavolin::app
