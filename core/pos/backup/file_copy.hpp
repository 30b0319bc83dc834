#pragma once

// Whole-file copies that never leave a half-written target under the target's own name: the bytes go to a
// temporary file beside the target, are flushed to disk, and the temporary is renamed over the target.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/util/error.hpp"

namespace tavolin::backup {

// Writes one chunk to the open file `fd` that will become `target`. The seam through which tests make a copy fail
// half-way (a full disk, an I/O error); the real writer loops over write(2).
using ChunkWriter = std::function<Status(const std::filesystem::path& target, int fd, std::string_view chunk)>;

Status write_all(const std::filesystem::path& target, int fd, std::string_view chunk);

// The temporary name a copy to `target` is written under: in the same folder, never a backup name.
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

// Copies `from` to `target` (mode 0600) through a flushed temporary and a rename, then flushes the folder. On any
// failure the temporary is removed and `target` keeps what it held before.
Status copy_file_durable(const std::filesystem::path& from, const std::filesystem::path& target,
                         const ChunkWriter& writer = write_all);

// The whole file; the error is the I/O error's text alone.
Result<std::string> read_file_bytes(const std::filesystem::path& path);

// The two halves of copy_file_durable, for a caller that has work to do between them: the flushed temporary of
// `target` (removed again on failure), and its rename over `target`.
Status copy_into_temporary(const std::filesystem::path& from, const std::filesystem::path& target,
                           const ChunkWriter& writer = write_all);
Status commit_temporary(const std::filesystem::path& target);

// Flushes a file that is complete (fsync); the error names the path.
Status sync_file(const std::filesystem::path& path);
// Flushes a folder's entries, so that a rename inside it survives a power cut.
Status sync_folder(const std::filesystem::path& folder);

}  // namespace tavolin::backup
