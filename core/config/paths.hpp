#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/user_folders.hpp"

namespace tavolin::config {

// The program's folders under the user's application-data folders: the data folder
// (roaming/Tavolin/Vodadez/config) and the local data folder (local/Tavolin/Vodadez/data). When the system
// cannot name both application-data folders every location falls back to the current directory.
class DataFolders {
public:
    using Lookup = std::function<platform::UserFolders()>;
    // The user folders are looked up anew on every call.
    explicit DataFolders(Lookup lookup);
    // Fixed user folders (tests).
    explicit DataFolders(platform::UserFolders folders);
    DataFolders(const DataFolders&) = delete;
    DataFolders& operator=(const DataFolders&) = delete;

    // The process's folders, from the operating system.
    static DataFolders& process();

    // Creates the data folder with its parents (errors ignored) and, on the first call of this object that can
    // name the folders, copies the earlier print agent's files into it. "." when the folders are unknown.
    std::filesystem::path data_dir();
    std::filesystem::path db_path() { return data_dir() / "sorvata_pos.db"; }
    std::filesystem::path config_path() { return data_dir() / "config.json"; }
    std::filesystem::path fallback_token_path() { return data_dir() / "device_token.secret"; }

    // The local data folder, nullopt when the system does not name it. Not created.
    [[nodiscard]] std::optional<std::filesystem::path> local_data_dir() const;
    // `logs` under the local data folder, created (errors ignored); "./logs", not created, when unknown.
    std::filesystem::path logs_dir();
    // `device-binding` under the local data folder ("./device-binding" when unknown); not created.
    [[nodiscard]] std::filesystem::path device_binding_dir() const;
    // The user's home folder, when known.
    [[nodiscard]] std::optional<std::filesystem::path> home_dir() const;

    // The data folder and the earlier product's folder without creating or copying anything; nullopt when the
    // application-data folders are unknown.
    [[nodiscard]] std::optional<std::filesystem::path> resolve_data_dir() const;
    [[nodiscard]] std::optional<std::filesystem::path> resolve_legacy_dir() const;

private:
    Lookup lookup_;
    std::once_flag legacy_once_;
};

// The process's folders (DataFolders::process()).
std::filesystem::path data_dir();
std::filesystem::path db_path();
std::filesystem::path config_path();
std::filesystem::path logs_dir();

// The program's cache folder (<user cache>/<application identifier>), nullopt when the system names no cache
// folder. Not created.
std::optional<std::filesystem::path> app_cache_dir();

// Copies `config.json` and the database files of the earlier print agent's folder into an empty data folder.
// The earlier folder is only read. Run through DataFolders::data_dir's once-guard.
void migrate_legacy_dir(const std::filesystem::path& new_dir, const std::filesystem::path& legacy_dir);

// Checks a folder the operator chose for the extra backup copy or the fiscal export. nullopt: accepted;
// otherwise the refusal text.
std::optional<std::string> validate_user_folder(std::string_view text,
                                                const std::optional<std::filesystem::path>& home);
// With the process user's home folder.
std::optional<std::string> validate_user_folder(std::string_view text);

}  // namespace tavolin::config
