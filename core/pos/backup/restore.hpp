#pragma once

// Restore from a backup, in two halves: the request checks the backup and writes a marker beside the database;
// the next start, before the database is opened, consumes the marker and puts the backup in place of the live
// database, keeping a safety copy of the one it replaces.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/backup/file_copy.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::backup {

// The marker's content. The watermark (the outbox's highest id and the time of the request) lets the start refuse
// a restore when the live database was written to after the request.
struct PendingRestore {
    std::string backup_path;
    std::optional<std::string> sha256;
    std::optional<std::int64_t> outbox_watermark;
    std::optional<std::string> requested_at;

    friend bool operator==(const PendingRestore&, const PendingRestore&) = default;
};

// {"backup_path":…,"sha256":…,"outbox_watermark":…,"requested_at":…} in that order.
nlohmann::ordered_json to_ordered_json(const PendingRestore& marker);
// An object with these keys (backup_path required, the others optional or null, other keys ignored, a repeated
// key refused) or an array whose first two values are backup_path and sha256.
Result<PendingRestore> parse_pending_restore(std::string_view text);

// `data_dir` joined with "pending_restore.json".
std::filesystem::path pending_restore_path(const std::filesystem::path& data_dir);
// The path with `suffix` appended to its last component ("x.db" + "-wal" = "x.db-wal").
std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix);
// "pre-restore-" + the machine's local "%Y-%m-%d-%H%M%S" + ".db".
std::string safety_copy_name(SysTime now);
// The regular files of `folder` whose valid-text names begin with "pre-restore-" and end with ".db".
Result<std::vector<std::filesystem::path>> list_pre_restore_copies(const std::filesystem::path& folder);

// What a restore would lose: every unsent outbox row (dead ones included) and every expense the expenses push has
// not yet sent. The caller holds the lock.
Result<std::int64_t> count_unsent_for_restore(store::Connection& conn);
// The outbox's highest id ever handed out (0 for an empty outbox).
Result<std::int64_t> outbox_watermark(store::Connection& conn);
// Whether the database holds writes newer than the marker's watermark; false for a marker without one.
Result<bool> has_writes_after(store::Connection& conn, const PendingRestore& marker);

struct RestoreRequest {
    std::string path;
    std::optional<std::string> expected_sha256;
    std::optional<std::string> approver_pin;
    bool force = false;
};

// The restore command's body: manager approval, the RESTORE_BLOCKED check (unsent data or an open day, unless
// forced; both audited), the path guard, the check of the backup, then the marker. Takes the lock itself.
Result<PendingRestore> request_restore(const store::StoreHandle& store, const std::filesystem::path& data_dir,
                                       const RestoreRequest& request, SysTime now);

struct RestoreFiles {
    std::filesystem::path db_path;
    std::filesystem::path marker_path;
};

struct AppliedRestore {
    std::string backup_path;
    std::optional<std::filesystem::path> safety_copy;
};

// The start's half: none when there is no marker; an error when the restore was refused or failed. The live
// database is replaced only through a flushed temporary renamed over it, after its stale -wal and -shm were moved
// away; a failure before that rename leaves the old database (with its sidecars) as it was.
Result<std::optional<AppliedRestore>> apply_pending_restore_checked(const RestoreFiles& files, SysTime now,
                                                                    const ChunkWriter& writer = write_all);

// The same with the outcome logged ("S041b: yedek geri yüklendi …" / "S041b: bekleyen geri yükleme
// uygulanamadı: …"); never fails. For the setup step, before the database is opened.
void apply_pending_restore(const RestoreFiles& files, SysTime now, const ChunkWriter& writer = write_all);
// With the process's folders and clock.
void apply_pending_restore();

}  // namespace tavolin::backup
