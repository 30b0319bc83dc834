/*
 * Replaces the live database with a chosen backup in two halves. The request half checks approval,
 * unsent data and the backup, then writes a marker file and changes nothing else about the live
 * database's file. The apply half reads the marker, checks the backup again, keeps a safety copy
 * and renames the new file into place. The marker is the only link between the halves, carrying
 * the backup's path, its checksum and a watermark that shows later writes. The apply half works on
 * the files themselves, so it must run while no connection has the database open.
 */
#include "core/pos/backup/restore.hpp"

#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <system_error>

#include "core/config/logging.hpp"
#include "core/config/paths.hpp"
#include "core/pos/backup/backup.hpp"
#include "core/pos/staff/audit.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/util/json.hpp"
#include "core/util/text.hpp"
#include "platform/file_access.hpp"

namespace tavolin::backup {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::backup";

// Of the older safety copies this many newest stay.
constexpr std::size_t kKeepSafetyCopies = 5;
// SQLite finds these files by name beside the database. An old `-wal` left next to a restored file
// could be taken for that file's own, so they are copied and moved along with the database.
constexpr std::array<std::string_view, 2> kSidecars = {"-wal", "-shm"};
// Where a stale sidecar waits while the restored file is renamed into place.
constexpr std::string_view kStaleSuffix = ".restore-stale";

// For messages, logs and the JSON marker, which need valid UTF-8; a file name on disk may hold
// other bytes.
std::string lossy(const std::filesystem::path& p) { return to_valid_utf8(p.string()); }

// Uses lstat, so a symbolic link counts as present even when its target is gone. Any failure of
// the call reads as absent.
bool exists_at(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

Error io_error(const std::error_code& ec) { return Error(ec.message()); }

// The restore's audit rows carry the reference, the counts and the reason only.
void write_audit(store::Connection& conn, std::string_view action, const std::string& ref, const std::string& counts,
                 std::string_view reason, SysTime now) {
    (void)staff::insert_audit_log(conn, action, ref, std::nullopt, std::nullopt, counts, std::string(reason),
                                  std::nullopt, now);
}

// Relies on the list being sorted oldest first and deletes from its front. With 8 copies, indexes
// 0, 1 and 2 go and 5 stay. One copy that cannot be deleted is logged and the others are still
// tried.
Status keep_newest_safety_copies(const std::filesystem::path& folder) {
    auto copies = list_pre_restore_copies(folder);
    if (!copies) return fail(std::move(copies.error()));
    if (copies->size() <= kKeepSafetyCopies) return {};
    for (std::size_t i = 0; i + kKeepSafetyCopies < copies->size(); ++i) {
        std::error_code ec;
        std::filesystem::remove((*copies)[i], ec);
        if (ec) log::warn(kLogTarget, "eski guvenlik-kopyasi silinemedi ({}): {}", lossy((*copies)[i]), ec.message());
    }
    return {};
}

// Keeps the live database and its sidecars as they are now; the path of the copy.
Result<std::filesystem::path> take_safety_copy(const std::filesystem::path& db, SysTime now,
                                               const ChunkWriter& writer) {
    std::filesystem::path folder = db.parent_path();
    // A bare file name has no parent path; the copy then goes to the current folder.
    if (folder.empty()) folder = ".";
    const std::filesystem::path copy = folder / safety_copy_name(now);
    // A failure here or at a sidecar ends the restore while the live database is still untouched,
    // so nothing is replaced without a full copy of it.
    if (auto s = copy_file_durable(db, copy, writer); !s) {
        return fail(std::move(s.error()).context(
            fmt::format("geri yukleme oncesi guvenlik kopyasi alinamadi: {}", lossy(copy))));
    }
    // In WAL mode the latest commits may exist only in the `-wal` file, so a copy of the main file
    // alone could lack them.
    for (std::string_view suffix : kSidecars) {
        const std::filesystem::path side = path_with_suffix(db, suffix);
        if (!exists_at(side)) continue;
        const std::filesystem::path dest = path_with_suffix(copy, suffix);
        if (auto s = copy_file_durable(side, dest, writer); !s) {
            return fail(
                std::move(s.error()).context(fmt::format("guvenlik kopyasi sidecar alinamadi: {}", lossy(dest))));
        }
    }
    std::error_code ec;
    (void)std::filesystem::status(folder, ec);
    if (!ec) {
        // The copy just made is already in the folder and counts towards the limit. Trouble with
        // the clean-up is only logged, since the copy the restore needs exists by now.
        if (auto s = keep_newest_safety_copies(folder); !s) {
            log::warn(kLogTarget, "eski pre-restore guvenlik-kopyalari temizlenemedi ({}): {:#}", lossy(folder),
                      s.error());
        }
    }
    return copy;
}

// One sidecar that was renamed, with both names, so that the move can be undone.
struct MovedSidecar {
    std::filesystem::path original;
    std::filesystem::path parked;
};

// Tries each entry even when an earlier one fails, because each file brought back helps the old
// database on its own.
void put_back(const std::vector<MovedSidecar>& moved) {
    for (const auto& m : moved) {
        std::error_code ec;
        std::filesystem::rename(m.parked, m.original, ec);
        if (ec) {
            log::error(kLogTarget, "sidecar geri tasinamadi ({} -> {}): {}", lossy(m.parked), lossy(m.original),
                       ec.message());
        }
    }
}

// The copy over the live database: flushed temporary first, stale sidecars moved away, then one rename. Until
// the rename the old database and its sidecars stay usable.
Status replace_live_database(const std::filesystem::path& backup, const std::filesystem::path& db,
                             const ChunkWriter& writer) {
    auto copy_failed = [&](Error cause) {
        return fail(std::move(cause).context(fmt::format("geri yukleme kopyasi basarisiz: {}", lossy(db))));
    };
    // The long step, and the one that needs disk space, comes first. If it fails, neither the
    // database nor its sidecars have been moved.
    if (auto s = copy_into_temporary(backup, db, writer); !s) return copy_failed(std::move(s.error()));

    // Records what has been moved, so that a failure at `-shm` also brings `-wal` back. The
    // sidecars leave before the database is renamed; otherwise a power cut just after the rename
    // would leave the new database beside the old WAL.
    std::vector<MovedSidecar> moved;
    for (std::string_view suffix : kSidecars) {
        const std::filesystem::path side = path_with_suffix(db, suffix);
        if (!exists_at(side)) continue;
        // For a database `x.db` this gives `x.db-wal.restore-stale`, a name SQLite does not look
        // for.
        const std::filesystem::path parked = path_with_suffix(side, kStaleSuffix);
        std::error_code ec;
        std::filesystem::rename(side, parked, ec);
        if (ec) {
            put_back(moved);
            std::filesystem::remove(temporary_path_for(db), ec);
            return fail(io_error(ec).context(
                fmt::format("bayat sidecar kaldirilamadi, geri yukleme iptal edildi: {}", lossy(side))));
        }
        moved.push_back({side, parked});
    }

    if (auto s = commit_temporary(db); !s) {
        put_back(moved);
        return copy_failed(std::move(s.error()));
    }
    // The parked files are deleted only after the rename has succeeded, since until then they are
    // needed for the way back. One that cannot be deleted does no harm to the new database, so the
    // restore still counts as done.
    for (const auto& m : moved) {
        std::error_code ec;
        std::filesystem::remove(m.parked, ec);
        if (ec) log::warn(kLogTarget, "bayat sidecar silinemedi ({}): {}", lossy(m.parked), ec.message());
    }
    return {};
}

// Compares canonical paths, so links and `..` do not hide that two names mean one file.
// canonical() fails for a path that does not exist, such as a missing live database; the
// comparison then uses that path's text as given.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ea;
    std::error_code eb;
    const auto ca = std::filesystem::canonical(a, ea);
    const auto cb = std::filesystem::canonical(b, eb);
    if (!ea && !eb) return ca == cb;
    return (ea ? a : ca).string() == (eb ? b : cb).string();
}

// Refuses when the live database was written to after the request. A database that cannot be read cannot be
// judged: the restore it may well be meant to repair goes on.
Status check_watermark(const std::filesystem::path& db, const PendingRestore& marker) {
    // Without a watermark, or without a live file, there is nothing to compare and the restore may
    // go on.
    if (!marker.outbox_watermark || !exists_at(db)) return {};
    // Read-write access lets SQLite recover a leftover WAL before the query. The create flag is
    // absent, so no new database is made here.
    auto conn = store::Connection::open(db.string(), SQLITE_OPEN_READWRITE);
    if (!conn) {
        log::warn(kLogTarget, "geri yukleme oncesi canli veritabani okunamadi: {:#}", conn.error());
        return {};
    }
    auto newer = has_writes_after(*conn, marker);
    if (!newer) {
        log::warn(kLogTarget, "geri yukleme oncesi yeni kayit kontrolu yapilamadi: {:#}", newer.error());
        return {};
    }
    if (*newer) {
        return fail(fmt::format(
            "geri yukleme reddedildi: istekten sonra canli veritabanina yeni kayitlar yazildi (istek zamani {})",
            marker.requested_at.value_or("?")));
    }
    return {};
}

}  // namespace

nlohmann::ordered_json to_ordered_json(const PendingRestore& m) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["backup_path"] = m.backup_path;
    j["sha256"] = store::or_null(m.sha256);
    j["outbox_watermark"] = store::or_null(m.outbox_watermark);
    j["requested_at"] = store::or_null(m.requested_at);
    return j;
}

// Accepts two forms: an object with named fields, or an array holding the path and an optional
// checksum. An array gives no watermark or request time, so the later check for newer writes is
// skipped for it. Array elements after the second are ignored, and an empty array is an error.
Result<PendingRestore> parse_pending_restore(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed) return fail(std::move(parsed.error()));
    const json::Json& v = *parsed;
    PendingRestore out;
    if (v.is_array()) {
        if (v.empty()) return fail("backup_path alani eksik");
        auto path = json::as_string(v[0], "backup_path");
        if (!path) return fail(std::move(path.error()));
        out.backup_path = std::move(*path);
        // A null checksum is treated like an absent one: `["a.db", null]` gives a path alone, and
        // the backup is then held to its integrity check only.
        if (v.size() > 1 && !v[1].is_null()) {
            auto sha = json::as_string(v[1], "sha256");
            if (!sha) return fail(std::move(sha.error()));
            out.sha256 = std::move(*sha);
        }
        return out;
    }
    if (!v.is_object()) return fail("nesne bekleniyordu");
    auto path = json::get_string(v, "backup_path");
    if (!path) return fail(std::move(path.error()));
    out.backup_path = std::move(*path);
    auto sha = json::get_opt_string(v, "sha256");
    if (!sha) return fail(std::move(sha.error()));
    out.sha256 = std::move(*sha);
    auto watermark = json::get_opt_int(v, "outbox_watermark");
    if (!watermark) return fail(std::move(watermark.error()));
    out.outbox_watermark = *watermark;
    auto at = json::get_opt_string(v, "requested_at");
    if (!at) return fail(std::move(at.error()));
    out.requested_at = std::move(*at);
    return out;
}

// Both halves of the restore must use this one name, or a request would never be found at the next
// start.
std::filesystem::path pending_restore_path(const std::filesystem::path& data_dir) {
    return data_dir / "pending_restore.json";
}

// Appends to the file name itself: `x.db` and `-wal` give `x.db-wal`, where the path operator `/`
// would give an entry inside a folder `x.db`.
std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix) {
    std::filesystem::path out = path;
    out += std::string(suffix);
    return out;
}

// The name has a fixed width and runs from year to second, so sorting by name also sorts by local
// time, which the clean-up of old copies depends on. The time part takes 17 characters and fits
// the buffer of 32. Two copies within the same second get the same name.
std::string safety_copy_name(SysTime now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&t, &local);
    std::array<char, 32> buf{};
    const std::size_t n = std::strftime(buf.data(), buf.size(), "%Y-%m-%d-%H%M%S", &local);
    return fmt::format("pre-restore-{}.db", std::string_view(buf.data(), n));
}

Result<std::vector<std::filesystem::path>> list_pre_restore_copies(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return fail(io_error(ec));
    std::vector<std::filesystem::path> out;
    // An error part way through the folder ends the walk, and the copies found so far are
    // returned.
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec) || type_ec) continue;
        const std::string name = it->path().filename().string();
        // The ending must be `.db`, so the `-wal` and `-shm` files beside a safety copy are not
        // listed and do not count towards the number kept.
        if (is_valid_utf8(name) && name.starts_with("pre-restore-") && name.ends_with(".db")) {
            out.push_back(it->path());
        }
    }
    // A folder is read in no particular order; callers need the oldest copy first.
    std::sort(out.begin(), out.end());
    return out;
}

// Adds up what a restore would lose: outbox rows not yet sent, and expenses the push has not
// covered. With no stored id, or one that does not parse, the marker is 0 and each expense with a
// positive `local_id` counts.
Result<std::int64_t> count_unsent_for_restore(store::Connection& conn) {
    auto outbox = conn.query_value<std::int64_t>("SELECT COUNT(*) FROM sync_queue WHERE synced_at IS NULL");
    if (!outbox) return fail(std::move(outbox.error()));
    // The expenses push keeps its place in two markers instead of the outbox.
    const std::int64_t pushed_id =
        store::parse_i64_decimal(store::meta_get(conn, "expenses_pushed_id").value_or("")).value_or(0);
    const std::string pushed_at = store::meta_get(conn, "expenses_last_pushed_at").value_or("");
    // An expense counts if it is new by id or was changed after the last push, and counts once if
    // both hold. With a pushed id of 10, rows 11 and 12 and a later edited row 7 give 3; with 2
    // unsent outbox rows the total is 5.
    auto expenses = conn.query_value<std::int64_t>(
        "SELECT COUNT(*) FROM expenses WHERE local_id > ?1 OR COALESCE(updated_at, created_at) > ?2", pushed_id,
        pushed_at);
    if (!expenses) return fail(std::move(expenses.error()));
    return outbox->value_or(0) + expenses->value_or(0);
}

Result<std::int64_t> outbox_watermark(store::Connection& conn) {
    // AUTOINCREMENT never hands an id out twice, so the sequence also counts rows written and deleted since.
    auto seq = conn.query_value<std::int64_t>(
        "SELECT MAX(COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'sync_queue'), 0), "
        "COALESCE((SELECT MAX(id) FROM sync_queue), 0))");
    // SQLite creates `sqlite_sequence` only once a table with AUTOINCREMENT exists, and without it
    // the query above fails. The highest id present then has to do.
    if (!seq) {
        auto max_id = conn.query_value<std::int64_t>("SELECT COALESCE(MAX(id), 0) FROM sync_queue");
        if (!max_id) return fail(std::move(max_id.error()));
        return max_id->value_or(0);
    }
    return seq->value_or(0);
}

Result<bool> has_writes_after(store::Connection& conn, const PendingRestore& marker) {
    if (!marker.outbox_watermark) return false;
    auto seq = outbox_watermark(conn);
    if (!seq) return fail(std::move(seq.error()));
    // Strictly greater, because the watermark is the last id already given out at the request.
    // With a watermark of 40, a sequence of 40 means no new row and 41 means one.
    if (*seq > *marker.outbox_watermark) return true;
    if (!marker.requested_at) return false;
    // New expenses may leave the outbox unchanged, so they are looked for by time. The request
    // time is bound as RFC 3339 text, so the comparison holds only while the columns store times
    // in the same sortable form.
    auto expenses = conn.query_value<std::int64_t>(
        "SELECT COUNT(*) FROM expenses WHERE COALESCE(updated_at, created_at) > ?1", *marker.requested_at);
    if (!expenses) return fail(std::move(expenses.error()));
    return expenses->value_or(0) > 0;
}

Result<PendingRestore> request_restore(const store::StoreHandle& store, const std::filesystem::path& data_dir,
                                       const RestoreRequest& request, SysTime now) {
    PendingRestore marker;
    {
        // One lock covers the approval, the counts and the watermark, so no other user of this
        // handle can write between them. It is given back before the backup file is verified.
        auto guard = store.lock();
        store::Connection& conn = guard.conn();
        // Comes first, so a caller without approval learns nothing about pending records and
        // leaves no marker.
        if (auto approved = staff::require_manager_approval(conn, request.approver_pin); !approved) {
            return fail(std::move(approved.error()));
        }
        auto pending = count_unsent_for_restore(conn);
        if (!pending) return fail(std::move(pending.error()));
        auto opened = store::open_day_opened_at(conn);
        if (!opened) return fail(std::move(opened.error()));
        const bool day_open = opened->has_value();
        // Either condition is enough. Three unsent rows with the day closed block the restore:
        // without `force` it is refused with an audit row, with `force` it goes on with a
        // different audit row.
        const bool blocked = day_open || *pending > 0;
        const std::string counts = fmt::format("pending={} day_open={}", *pending, day_open);
        if (blocked && !request.force) {
            write_audit(conn, "restore_backup_blocked", request.path, counts,
                        "force=false — bekleyen senkron ve/veya açık gün nedeniyle reddedildi", now);
            return fail(fmt::format(
                "POS_ERR:RESTORE_BLOCKED:geri yükleme reddedildi: {} senkronlanmamış kayıt{}. Yönetici onayıyla yine "
                "de devam edilebilir (bu kayıtlar KAYBOLUR).",
                *pending, day_open ? " ve açık bir gün var" : ""));
        }
        if (blocked) {
            write_audit(conn, "restore_backup_forced", request.path, counts,
                        "force=true — bekleyen senkron ve/veya açık güne rağmen devam edildi", now);
        }
        // Read after the audit rows are written, so that a row this request itself causes in the
        // outbox is not later mistaken for a new write.
        auto watermark = outbox_watermark(conn);
        if (!watermark) return fail(std::move(watermark.error()));
        marker.outbox_watermark = *watermark;
        marker.requested_at = format_rfc3339(now);
    }

    // From here on the canonical path is used, not the text that came with the request.
    auto canonical = ensure_in_backup_dirs(store, backups_dir(data_dir), request.path);
    if (!canonical) return fail(std::move(canonical.error()));
    auto check = verify_backup(*canonical, request.expected_sha256);
    if (!check) return fail(std::move(check.error()));
    if (!check->integrity_ok) return fail("yedek butunluk kontrolunden gecemedi (bozuk) — geri yukleme iptal");
    // `checksum_ok` is an optional bool, and an empty one is not equal to false. A request without
    // an expected checksum therefore passes, and only a real mismatch stops it.
    if (check->checksum_ok == false) return fail("yedek checksum uyusmuyor — geri yukleme iptal");

    marker.backup_path = lossy(*canonical);
    // The computed checksum is stored even when the request gave none, which ties the later apply
    // step to exactly the file verified now.
    marker.sha256 = check->sha256;
    const std::filesystem::path marker_path = pending_restore_path(data_dir);
    std::error_code ec;
    // The error is not looked at here; if the folder is still missing, writing the marker fails
    // and reports it.
    std::filesystem::create_directories(marker_path.parent_path(), ec);
    if (auto s = platform::write_file_atomic(marker_path, json::write_ordered(to_ordered_json(marker)),
                                             platform::FileKind::secret);
        !s) {
        return fail(
            std::move(s.error()).context(fmt::format("geri yukleme isareti yazilamadi: {}", lossy(marker_path))));
    }
    return marker;
}

Result<std::optional<AppliedRestore>> apply_pending_restore_checked(const RestoreFiles& files, SysTime now,
                                                                    const ChunkWriter& writer) {
    // No marker is the ordinary start: an empty optional, not an error.
    if (!exists_at(files.marker_path)) return std::nullopt;
    auto text = read_file_bytes(files.marker_path);
    if (!text) {
        return fail(std::move(text.error())
                        .context(fmt::format("geri yukleme isareti okunamadi: {}", lossy(files.marker_path))));
    }
    // Gone before anything else is tried: whatever happens next, this request is settled.
    std::error_code ec;
    std::filesystem::remove(files.marker_path, ec);

    auto marker = parse_pending_restore(*text);
    if (!marker) return fail(std::move(marker.error()).context("geri yukleme isareti bozuk (JSON cozulemedi)"));
    const std::filesystem::path backup(marker->backup_path);
    // Checked before any copying, since a restore from the live file would replace the database
    // with itself.
    if (same_file(files.db_path, backup)) {
        return fail(
            fmt::format("geri yukleme kaynagi canli veritabani ile AYNI dosya olamaz: {}", marker->backup_path));
    }

    // Verified a second time because the file may have changed or vanished between the request and
    // this start.
    auto check = verify_backup(backup, marker->sha256);
    if (!check) return fail(std::move(check.error()));
    if (!check->integrity_ok) {
        return fail("yedek butunluk kontrolunden gecemedi (bozuk) — geri yukleme iptal edildi");
    }
    if (check->checksum_ok == false) {
        return fail("yedek checksum uyusmuyor (beklenen dosya degil) — geri yukleme iptal edildi");
    }
    // The last check before anything is written. A refusal up to this point leaves no safety copy
    // behind.
    if (auto s = check_watermark(files.db_path, *marker); !s) return fail(std::move(s.error()));

    AppliedRestore applied{marker->backup_path, std::nullopt};
    // With no live file there is nothing to keep, and `safety_copy` stays empty in the result.
    if (exists_at(files.db_path)) {
        auto copy = take_safety_copy(files.db_path, now, writer);
        if (!copy) return fail(std::move(copy.error()));
        applied.safety_copy = std::move(*copy);
    }
    if (auto s = replace_live_database(backup, files.db_path, writer); !s) return fail(std::move(s.error()));
    return applied;
}

// For the start of the program: an error is logged and not passed on, so the start continues with
// whatever database is in place. A start without a marker logs nothing.
void apply_pending_restore(const RestoreFiles& files, SysTime now, const ChunkWriter& writer) {
    auto outcome = apply_pending_restore_checked(files, now, writer);
    if (!outcome) {
        log::error(kLogTarget, "S041b: bekleyen geri yükleme uygulanamadı: {:#}", outcome.error());
        return;
    }
    if (!*outcome) return;
    const auto& applied = **outcome;
    log::info(kLogTarget, "S041b: yedek geri yüklendi ({}); güvenlik kopyası: {}", applied.backup_path,
              applied.safety_copy ? fmt::format("Some(\"{}\")", lossy(*applied.safety_copy)) : std::string("None"));
}

void apply_pending_restore() {
    apply_pending_restore({config::db_path(), pending_restore_path(config::data_dir())},
                          std::chrono::system_clock::now());
}

}  // namespace tavolin::backup
