#pragma once

// Self-updating installs: `<root>/versions/<version>/bin/<program>` with `<root>/current` a link to the running
// version's folder. A package is a .tar.gz of one version folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/error.hpp"

namespace tavolin::update {

inline constexpr std::string_view kNotSelfUpdating =
    "Bu kurulum uygulama içinden güncellenemez — yeni sürümü kurduğunuz yoldan yükleyin.";

struct InstallLayout {
    std::filesystem::path root;
    std::string version;  // the running one
    std::string program;  // the executable's file name
};

// The install `exe` (the running executable, links resolved) belongs to when it is laid out as above with
// `current` naming `running_version`; nullopt for any other install.
std::optional<InstallLayout> self_updating_install(const std::filesystem::path& exe, std::string_view running_version);

// What a restart starts: `<root>/current/bin/<program>` for a self-updating install (also once `current` names a
// newly installed version), else `exe` itself.
std::filesystem::path restart_target(const std::filesystem::path& exe, std::string_view running_version);

struct UnpackLimits {
    std::uintmax_t max_bytes = std::uintmax_t{2} << 30;  // all files together, unpacked
    std::size_t max_entries = 100000;
};

// Unpacks the package's one folder, which must be named `version`, into `dest` (which must not exist). Only
// relative names without "..", regular files and folders, no set-id bits, within the limits; on any refusal
// nothing is left of `dest`.
Status unpack_package(const std::filesystem::path& package, std::string_view version, const std::filesystem::path& dest,
                      const UnpackLimits& limits = {});

// Unpacks into `versions/<version>.part`, renames it into place, switches `current` to it by renaming a new link
// over it and keeps one earlier version (the running one). Any failure leaves `current` as it was.
Status install_package(const InstallLayout& install, const std::filesystem::path& package, std::string_view version,
                       const UnpackLimits& limits = {});

}  // namespace tavolin::update
