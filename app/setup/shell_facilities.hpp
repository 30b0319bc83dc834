#pragma once

// The shell's own facilities, POST /ipc/shell/<facility>, in both programs: the version, the open-file dialog,
// opening links and paths, restart and the self-updater.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/dispatch/app.hpp"
#include "app/ipc/ipc_server.hpp"
#include "core/update/updater.hpp"
#include "core/util/error.hpp"
#include "platform/opener.hpp"

namespace tavolin::app {

inline constexpr std::string_view kNoFileDialog = "dosya seçme penceresi yok";

// What only the desktop shell has. Registered in the App state by its layer; the headless program has none.
struct ShellHooks {
    // The open-file dialog: the chosen path, nullopt when cancelled.
    std::function<Result<std::optional<std::string>>(const std::string& title, const nlohmann::json& filters)>
        open_file;
    // Opens links and paths with the desktop's handlers; without it only the opener's checks run.
    std::shared_ptr<platform::Opener> opener;
};

// The updater of this build: the application context's host (TAVOLIN_UPDATE_URL overrides it) and key, the
// running executable and the cache folder.
update::UpdaterConfig updater_config(const App& app);

// The running version of the application context.
std::string app_version(const App& app);

// The facilities' entry for the IPC server. `allowed_folders` are the folders open/path may name.
InvokeFn shell_facilities(App& app, std::vector<std::filesystem::path> allowed_folders);

}  // namespace tavolin::app
