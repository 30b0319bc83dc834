#pragma once

#include <filesystem>
#include <string_view>

#include "core/util/error.hpp"

namespace tavolin::platform {

enum class FileKind {
    ordinary,  // default access rights of the user
    secret,    // readable and writable by the owner only; failing to restrict it fails the write
};

// Replaces `path` whole: a temporary file in the same folder, flushed to disk, then renamed over the target,
// so a reader sees the old content or the new one, never a part. Writers in this process take turns.
// A secret file is created owner-only before its first byte, and its folder is made owner-only.
Status write_file_atomic(const std::filesystem::path& path, std::string_view content,
                         FileKind kind = FileKind::ordinary);

// Limits an existing file to its owner (read and write).
Status restrict_to_owner(const std::filesystem::path& path);

// Creates `folder` with its parents when missing and limits it to its owner.
Status make_private_folder(const std::filesystem::path& folder);

}  // namespace tavolin::platform
