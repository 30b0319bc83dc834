#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/dispatch/command_table.hpp"
#include "core/config/config.hpp"
#include "platform/opener.hpp"

namespace tavolin::app {

// What the device commands work on, registered in the application state by the setup step. Tests put fakes here.
struct DeviceServices {
    config::DataFolders* folders = nullptr;
    config::DeviceTokenStore* tokens = nullptr;
    std::shared_ptr<platform::Opener> opener;

    // The process's folders, token store and desktop opener.
    static std::shared_ptr<DeviceServices> system();
};

// The registered services, or the system's when none are registered.
DeviceServices& device_services(App& app);

// The print agent's loaded configuration, or the built-in default when there is none.
config::Config current_config(const App& app);

// Lets a configuration argument be decoded with the configuration file's rules; a device token in it is ignored.
}  // namespace tavolin::app

namespace tavolin::config {
Status from_json_strict(const nlohmann::json& value, Config& out);
}  // namespace tavolin::config

namespace tavolin::app {

Result<bool> has_config(App& app);
// The configuration's keys in their order, as config.json writes them.
nlohmann::ordered_json get_config(App& app);
Status save_config(App& app, config::Config new_config);
Status open_config_folder(App& app);
Status open_log_folder(App& app);
nlohmann::json get_recent_logs(App& app, std::optional<std::uint64_t> limit);

// has_config, get_config, save_config, open_config_folder, open_log_folder and get_recent_logs.
void register_device_commands(CommandTable& table);

}  // namespace tavolin::app
