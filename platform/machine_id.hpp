#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tavolin::platform {

// The operating system's identity of this machine (systemd's machine id), trimmed;
// nullopt when no source has a non-empty one.
std::optional<std::string> machine_id();

// The same lookup over the given files in order (the first non-empty one wins).
std::optional<std::string> machine_id_from(std::span<const std::filesystem::path> sources);

}  // namespace tavolin::platform
