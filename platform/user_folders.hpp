#pragma once

#include <filesystem>
#include <optional>

namespace tavolin::platform {

// The per-user folders the operating system names for application data.
struct UserFolders {
    std::optional<std::filesystem::path> roaming;  // settings that follow the user
    std::optional<std::filesystem::path> local;    // data that stays on this machine
    std::optional<std::filesystem::path> home;     // the user's profile folder
    std::optional<std::filesystem::path> cache;    // data the program can fetch again
};

// Looked up anew on every call; a folder the system cannot name is nullopt.
UserFolders user_folders();

}  // namespace tavolin::platform
