#pragma once

// Images the user interface draws (the end-of-day summary) saved as files in the data folder's `paylasim` folder,
// so that the operator can share them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/error.hpp"

namespace tavolin::backup {

inline constexpr std::size_t kMaxShareImageBytes = 10 * 1024 * 1024;
inline constexpr std::string_view kDefaultShareImageName = "gun-sonu.png";

// `data_dir` joined with "paylasim".
std::filesystem::path share_dir(const std::filesystem::path& data_dir);

// The last component of the requested name with every character dropped but letters and digits of any script and
// "-", "." and "_"; "gun-sonu.png" when nothing usable is left.
std::string share_image_file_name(std::string_view requested);

// Writes the bytes (1 to 10 MiB) under the sanitised name, replacing a file of that name; the file's path.
Result<std::filesystem::path> save_share_image(const std::filesystem::path& data_dir, std::string_view file_name,
                                               const std::vector<std::uint8_t>& bytes);

}  // namespace tavolin::backup
