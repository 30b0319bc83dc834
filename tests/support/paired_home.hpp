#pragma once

// A private home whose device is paired before the program starts, as a finished pairing leaves it: the device
// token in the fallback file (no session bus here) and the configuration naming the cloud, with a dry-run printer.

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/config/paths.hpp"
#include "core/config/token_store.hpp"
#include "tests/support/headless_process.hpp"

namespace tavolin::test {

// The folders the program uses inside `home`.
inline config::DataFolders home_folders(const TempHome& home) {
    return config::DataFolders(
        platform::UserFolders{home.path() / ".config", home.path() / ".local/share", home.path()});
}

// False when the token could not be stored in the fallback file or the configuration could not be written.
inline bool write_paired_home(const TempHome& home, const std::string& api_base) {
    config::DataFolders folders = home_folders(home);
    config::DeviceTokenStore tokens(folders, nullptr);
    if (tokens.store_device_token("cihaz-jetonu") != config::TokenStored::fallback_file) return false;
    std::ofstream out(folders.config_path());
    out << nlohmann::json{{"api_base", api_base}, {"printer", {{"type", "dry_run"}}}}.dump();
    return static_cast<bool>(out.flush());
}

}  // namespace tavolin::test
