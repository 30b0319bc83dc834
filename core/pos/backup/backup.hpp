#pragma once

// Local backups of the live database: one self-contained copy per backup in the `backups` folder of the data
// folder, an optional copy in the operator's second folder, retention in both, and the check of a backup file.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/store/sqlite.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::backup {

// One backup file. JSON keys in field order.
struct BackupEntry {
    std::string path;
    std::string created_at;
    std::uint64_t size_bytes = 0;
    std::optional<std::string> copied_to;
    std::optional<std::string> extra_error;
    std::optional<std::string> sha256;

    friend bool operator==(const BackupEntry&, const BackupEntry&) = default;
};

// The check of one backup file. JSON keys in field order.
struct BackupVerifyResult {
    std::string path;
    std::uint64_t size_bytes = 0;
    std::string sha256;
    std::optional<bool> checksum_ok;
    bool integrity_ok = false;

    // The restore and the hourly check accept a backup only when it is sound and, when a checksum was expected,
    // matches it.
    [[nodiscard]] bool passed() const { return integrity_ok && checksum_ok != false; }
};

nlohmann::ordered_json to_ordered_json(const BackupEntry& entry);
nlohmann::ordered_json to_ordered_json(const BackupVerifyResult& result);

// `data_dir` joined with "backups" (not created).
std::filesystem::path backups_dir(const std::filesystem::path& data_dir);

// "pos-" + the machine's local "%Y-%m-%d-%H%M" + ".db".
std::string backup_file_name(SysTime now);
// A name that counts as a backup: valid UTF-8, "pos-" at the start, ".db" at the end.
bool is_backup_file_name(std::string_view name);
// The backup files of a folder (regular files with a backup name; unreadable entries skipped), sorted by path,
// which for these names is oldest first. The error is that of reading the folder.
Result<std::vector<std::filesystem::path>> collect_backup_files(const std::filesystem::path& folder);

// Keeps the 7 newest backups and the newest backup of each of the 7 most recent days; nothing is deleted while
// fewer than 8 backups exist. Other files are never touched.
Status prune_backups(const std::filesystem::path& folder);

// SHA-256 of the whole file, 64 lowercase hexadecimal digits.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// Hashes the file, compares the checksum when one is expected (ASCII case ignored) and runs the integrity check on
// a read-only connection of its own. A damaged file or one that is no database is no error: integrity_ok false.
Result<BackupVerifyResult> verify_backup(const std::filesystem::path& path,
                                         const std::optional<std::string>& expected_sha256);

// Takes one backup: a VACUUM INTO through a read-only connection of its own (one committed state of the file, read
// outside the connection lock) into a temporary name in the backups folder, renamed into place, so a failed backup
// never destroys an earlier one of the same minute. Then copies it into the second folder (the argument, else the
// `backup_extra_dir` setting), runs retention and records `last_backup_at` (and `last_backup_extra_ok` when a second
// folder is set). The lock is held only for the settings and those writes. Blocks for the whole backup: run it on
// the blocking pool.
Result<BackupEntry> create_backup(const store::StoreHandle& store, const std::filesystem::path& backups_folder,
                                  SysTime now, const std::optional<std::string>& extra_dir = std::nullopt);

// The same copy for a caller that already holds the connection (the copy before a tenant purge): VACUUM INTO a
// temporary beside `target`, flushed, mode 0600, renamed over `target`. Not inside a transaction.
Status vacuum_into_file(store::Connection& conn, const std::filesystem::path& target);

// The time read from a backup's name: pos-2025-03-14-0930.db gives "2025-03-14 09:30"; other stems as they stand.
std::string created_at_from_name(std::string_view name);

// The backups of `backups_folder`, newest first, each with its size, checksum and the time from its name. A
// missing folder gives the empty list.
Result<std::vector<BackupEntry>> list_backups(const std::filesystem::path& backups_folder);

// Path guards: the canonical path when it lies inside one of the allowed folders (the backups folder and the
// second backup folder when set; `ensure_in_app_dirs` also the data folder), else the refusal text. They read the
// settings under the connection lock, so the caller must not hold it.
Result<std::filesystem::path> ensure_in_backup_dirs(const store::StoreHandle& store,
                                                    const std::filesystem::path& backups_folder, std::string_view path);
Result<std::filesystem::path> ensure_in_app_dirs(const store::StoreHandle& store, const std::filesystem::path& data_dir,
                                                 const std::filesystem::path& backups_folder, std::string_view path);

// Whether `path` is `root` or lies under it, compared component by component.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace tavolin::backup
