/*
 * Decides whether a start without a usable database has to wait for the operator, and carries out
 * the choice made. The decision rests on the database file, a small "seen" file and the backup
 * folder. While waiting, MissingDatabase lists the backups that pass their check and accepts one
 * of two answers: restore a backup or begin empty. Both answers prepare the file first and then
 * call the same open step. One mutex covers an answer from start to finish, so two answers cannot
 * overlap.
 */
#include "core/pos/backup/missing_database.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "core/pos/backup/restore.hpp"
#include "core/util/json.hpp"
#include "core/util/time.hpp"
#include "platform/file_access.hpp"

namespace tavolin::backup {

// A path whose status cannot be read counts as missing. A file of one byte or more does not,
// whatever it contains, and neither does a folder at that path.
bool database_missing(const std::filesystem::path& db_path) {
    std::error_code ec;
    const auto status = std::filesystem::status(db_path, ec);
    if (ec || !std::filesystem::exists(status)) return true;
    return std::filesystem::is_regular_file(status) && std::filesystem::file_size(db_path, ec) == 0 && !ec;
}

namespace {

std::filesystem::path database_seen_path(const std::filesystem::path& data_dir) { return data_dir / "database-seen"; }

}  // namespace

// Only the file's existence is tested later, never its content. A failed write is ignored and does
// not stop the start.
void remember_database(const std::filesystem::path& data_dir) {
    std::error_code ec;
    if (std::filesystem::exists(database_seen_path(data_dir), ec)) return;
    (void)platform::write_file_atomic(database_seen_path(data_dir), "1\n", platform::FileKind::ordinary);
}

bool must_ask_for_database(const std::filesystem::path& db_path, const std::filesystem::path& data_dir,
                           bool has_config) {
    // The cases are tried in order, and a database with content never asks. With no file at the
    // path, a configuration alone is not enough: the "seen" file must be there too, or else at
    // least one backup file.
    if (!database_missing(db_path)) return false;
    std::error_code ec;
    // An empty file is never a fresh device's.
    if (std::filesystem::exists(db_path, ec)) return true;
    if (has_config && std::filesystem::exists(database_seen_path(data_dir), ec)) return true;
    // Backup files count here without being verified, so the operator may be asked and then be
    // shown an empty list. A folder that cannot be listed counts as having no backups.
    auto files = collect_backup_files(backups_dir(data_dir));
    return files && !files->empty();
}

// `limit` counts the backups that pass, not the files looked at. With a limit of 10 and 14 files
// of which the newest 3 fail, files 4 to 13 are offered and the last is not verified.
Result<std::vector<OfferedBackup>> offered_backups(const std::filesystem::path& backups_folder, std::size_t limit) {
    auto entries = list_backups(backups_folder);
    if (!entries) return fail(std::move(entries.error()));
    std::vector<OfferedBackup> out;
    for (const auto& entry : *entries) {
        if (out.size() >= limit) break;
        // No expected checksum exists at this point. The checksum computed here travels with the
        // offer, so that a later restore can insist on the same bytes.
        auto check = verify_backup(entry.path, std::nullopt);
        if (!check || !check->passed()) continue;
        out.push_back({entry.path, entry.created_at, check->size_bytes, check->sha256});
    }
    return out;
}

Status restore_missing_database(const std::filesystem::path& db_path, const std::filesystem::path& data_dir,
                                const std::string& backup_path, SysTime now) {
    // Only a file the list offers: the path comes from the screen.
    auto offered = offered_backups(backups_dir(data_dir), static_cast<std::size_t>(-1));
    // The list was asked for without a practical limit, so a backup older than the ten that view()
    // shows is accepted as well. The path must match an offered one character for character.
    if (!offered) return fail(std::move(offered.error()));
    const OfferedBackup* chosen = nullptr;
    for (const auto& backup : *offered) {
        if (backup.path == backup_path) chosen = &backup;
    }
    if (chosen == nullptr) return fail(fmt::format("Yedek bulunamadı veya doğrulanamadı: {}", backup_path));

    const RestoreFiles files{db_path, pending_restore_path(data_dir)};
    // The watermark stays empty because there is no live data to compare with, which makes the
    // restore skip its check for newer writes. The checksum is filled in, so a backup that changes
    // after the listing is refused.
    PendingRestore marker{chosen->path, chosen->sha256, std::nullopt, format_rfc3339(now)};
    if (auto written = platform::write_file_atomic(files.marker_path, json::write_ordered(to_ordered_json(marker)),
                                                   platform::FileKind::secret);
        !written) {
        return fail(std::move(written.error())
                        .context(fmt::format("geri yükleme işareti yazılamadı: {}", files.marker_path.string())));
    }
    auto applied = apply_pending_restore_checked(files, now);
    if (!applied) return fail(std::move(applied.error()).context("Yedek geri yüklenemedi"));
    return {};
}

Status set_aside_empty_database(const std::filesystem::path& db_path, SysTime now) {
    std::error_code ec;
    if (!std::filesystem::exists(db_path, ec)) return {};
    // Checked again right before the move, so that a file which has gained content since the
    // question was asked is not pushed aside.
    if (!database_missing(db_path)) return fail(fmt::format("Veritabanı dosyası boş değil: {}", db_path.string()));
    auto aside = db_path;
    // Characters 4 to 18 of a backup file name serve as the time, so this name depends on the
    // layout that backup_file_name produces.
    aside += fmt::format(".bos-{}", backup_file_name(now).substr(4, 15));
    std::filesystem::rename(db_path, aside, ec);
    if (ec) return fail(fmt::format("Boş veritabanı dosyası kenara alınamadı: {}: {}", db_path.string(), ec.message()));
    return {};
}

// Takes the mutex, which is not recursive. Code that already holds it, such as restore() and
// start_empty(), must read `resolved_` directly.
bool MissingDatabase::resolved() const {
    std::lock_guard lock(mutex_);
    return resolved_;
}

Result<nlohmann::ordered_json> MissingDatabase::view() const {
    // The lock is released again before the folder is read, so verifying backups here does not
    // hold up an answer. The paths used below are not changed after construction.
    if (resolved()) return nlohmann::ordered_json(nullptr);
    auto offered = offered_backups(backups_dir(data_dir_), 10);
    if (!offered) return fail(std::move(offered.error()));
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["folder"] = data_dir_.string();
    out["db_path"] = db_path_.string();
    out["backups"] = nlohmann::ordered_json::array();
    for (const auto& b : *offered) {
        nlohmann::ordered_json row = nlohmann::ordered_json::object();
        row["path"] = b.path;
        row["created_at"] = b.created_at;
        row["size_bytes"] = b.size_bytes;
        row["sha256"] = b.sha256;
        out["backups"].push_back(std::move(row));
    }
    return out;
}

// The caller must hold `mutex_`. If opening fails, `resolved_` stays false and the operator can
// answer again; once it succeeds, both answers are refused.
Status MissingDatabase::open_locked() {
    if (auto opened = open_(); !opened) return opened;
    resolved_ = true;
    return {};
}

Status MissingDatabase::restore(const std::string& backup_path, SysTime now) {
    std::lock_guard lock(mutex_);
    // A second answer that arrives during the first waits for the mutex and then ends here if the
    // first one opened the database.
    if (resolved_) return fail("Veritabanı zaten açık");
    if (auto s = restore_missing_database(db_path_, data_dir_, backup_path, now); !s) return s;
    return open_locked();
}

Status MissingDatabase::start_empty(SysTime now) {
    std::lock_guard lock(mutex_);
    if (resolved_) return fail("Veritabanı zaten açık");
    if (auto s = set_aside_empty_database(db_path_, now); !s) return s;
    return open_locked();
}

}  // namespace tavolin::backup
