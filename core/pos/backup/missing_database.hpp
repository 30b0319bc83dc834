#pragma once

// A start that finds no database, or an empty file where it should be, on a device that has been in use: no new
// empty database is made behind the operator's back (it would have no staff, so no PIN lock, while a good backup
// sits beside it). The start waits for a restore or an explicit choice of an empty database.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/pos/backup/backup.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::backup {

// The database file is absent or holds no byte.
bool database_missing(const std::filesystem::path& db_path);

// Records beside the database that this device has had one, once it is open: a configuration written before the
// first start (as a pairing does on a new device) then still starts on a new database.
void remember_database(const std::filesystem::path& data_dir);

// The start must ask first: the database file is empty, or it is missing while the device has a backup file, or a
// configuration and a database it had before. A fresh device starts on a new database.
bool must_ask_for_database(const std::filesystem::path& db_path, const std::filesystem::path& data_dir,
                           bool has_config);

// One backup offered in place of the missing database: only backups that pass their check are offered.
struct OfferedBackup {
    std::string path;
    std::string created_at;
    std::uint64_t size_bytes = 0;
    std::string sha256;
};

// The backups of the folder that pass their check, newest first, at most `limit` of them.
Result<std::vector<OfferedBackup>> offered_backups(const std::filesystem::path& backups_folder, std::size_t limit);

// Puts an offered backup in place of the missing database through the restore's own start half (its marker and
// its checks). `backup_path` must be one of the folder's offered backups.
Status restore_missing_database(const std::filesystem::path& db_path, const std::filesystem::path& data_dir,
                                const std::string& backup_path, SysTime now);

// Moves an empty file at `db_path` aside ("<name>.bos-<time>"), so that a new database can be made there.
Status set_aside_empty_database(const std::filesystem::path& db_path, SysTime now);

// The waiting start, held by the program until the database is there. `open` opens the database and starts what
// needs it; it runs once.
class MissingDatabase {
public:
    MissingDatabase(std::filesystem::path data_dir, std::filesystem::path db_path, std::function<Status()> open)
        : data_dir_(std::move(data_dir)), db_path_(std::move(db_path)), open_(std::move(open)) {}

    [[nodiscard]] const std::filesystem::path& data_dir() const { return data_dir_; }
    [[nodiscard]] const std::filesystem::path& db_path() const { return db_path_; }
    [[nodiscard]] bool resolved() const;

    // {"folder":…,"db_path":…,"backups":[{path, created_at, size_bytes, sha256}…]}, or null once resolved.
    Result<nlohmann::ordered_json> view() const;
    Status restore(const std::string& backup_path, SysTime now);
    Status start_empty(SysTime now);

private:
    Status open_locked();

    std::filesystem::path data_dir_;
    std::filesystem::path db_path_;
    std::function<Status()> open_;
    mutable std::mutex mutex_;
    bool resolved_ = false;
};

}  // namespace tavolin::backup
