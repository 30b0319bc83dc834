/*
 * Finds the user's folders from the XDG variables, falling back to the usual places below the home
 * folder. A variable set to an absolute path wins; with neither that nor a home folder the result
 * is nullopt.
 */
#include "platform/user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tavolin::platform {

namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    std::filesystem::path p(value);
    // The base-directory convention ignores relative values.
    if (!p.is_absolute()) {
        return std::nullopt;
    }
    return p;
}

// An unset, empty or relative HOME leads to the password entry of the effective user.
std::optional<std::filesystem::path> home_folder() {
    if (auto home = env_path("HOME")) {
        return home;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it names no limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 with a null result for an unknown user, so both are tested. pw_dir
    // points into buffer and is copied into the path before buffer goes away.
    if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || *found->pw_dir == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
}

}  // namespace

UserFolders user_folders() {
    UserFolders folders;
    folders.home = home_folder();
    folders.roaming = env_path("XDG_CONFIG_HOME");
    folders.local = env_path("XDG_DATA_HOME");
    if (folders.home) {
        if (!folders.roaming) {
            folders.roaming = *folders.home / ".config";
        }
        if (!folders.local) {
            folders.local = *folders.home / ".local" / "share";
        }
    }
    return folders;
}

std::optional<std::filesystem::path> user_cache_folder() {
    if (auto cache = env_path("XDG_CACHE_HOME")) return cache;
    if (auto home = home_folder()) return *home / ".cache";
    return std::nullopt;
}

}  // namespace tavolin::platform
