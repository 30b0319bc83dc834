#pragma once

#include <filesystem>
#include <optional>

namespace tavolin::platform {

// The per-user folders the operating system names for application data.
struct UserFolders {
    std::optional<std::filesystem::path> roaming;  // settings that follow the user
    std::optional<std::filesystem::path> local;    // data that stays on this machine
    std::optional<std::filesystem::path> home;     // the user's profile folder
};

// Looked up anew on every call; a folder the system cannot name is nullopt.
UserFolders user_folders();

// The per-user cache folder, for data the program can fetch again; nullopt when the system cannot name it. Looked
// up anew on every call.
std::optional<std::filesystem::path> user_cache_folder();

}  // namespace tavolin::platform
