#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavolin::store {

// The Turkish text for a known storage failure in `raw` (SQLite's own words: a full disk, a read-only file, a
// damaged database, an I/O error), naming the database file and, for a damaged one, the
// backups folder; none for any other text. The raw text belongs in the log, not on the screen.
std::optional<std::string> storage_error_text(std::string_view raw, const std::filesystem::path& db_path,
                                              const std::filesystem::path& backups_folder);

}  // namespace tavolin::store
