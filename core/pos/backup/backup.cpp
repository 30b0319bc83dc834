/*
 * Copies the live database into dated files, thins old ones out, checks and lists them, and
 * decides whether a path lies in an allowed folder. A backup passes through one process-wide
 * mutex, then VACUUM INTO a temporary, a rename, the optional second copy, retention, the meta
 * rows and the checksum. The file name is the only record of a backup's age: sorting, retention
 * and listing read it and ignore file times. The path guards resolve links on both sides before
 * they compare components.
 */
#include "core/pos/backup/backup.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <set>
#include <system_error>

#include "core/config/logging.hpp"
#include "core/pos/backup/file_copy.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/pos_settings.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/util/crypto.hpp"
#include "core/util/text.hpp"
#include "platform/file_access.hpp"

namespace tavolin::backup {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::backup";

// Retention keeps this many newest files, and the newest of this many most recent days.
constexpr std::size_t kKeepNewest = 7;
constexpr std::size_t kKeepDays = 7;

// Paths may hold arbitrary bytes on Linux, while the JSON library throws on invalid UTF-8 when it
// writes a string.
std::string lossy(const std::filesystem::path& p) { return to_valid_utf8(p.string()); }

// The length test comes first, so b[i] stays in range. Only A-Z is folded, whatever the locale:
// "AB12" equals "ab12".
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A given argument wins even when it is blank: "  " means no second folder and does not fall back
// to the setting. Settings that cannot be loaded count as no folder.
std::optional<std::string> second_folder(store::Connection& conn, const std::optional<std::string>& argument) {
    std::optional<std::string> folder = argument;
    if (!folder) {
        if (auto settings = store::load_pos_settings(conn)) folder = settings->backup_extra_dir;
    }
    if (!folder) return std::nullopt;
    std::string trimmed = trim(*folder);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// The copy into the operator's second folder: the destination path, or why it failed.
Result<std::filesystem::path> copy_to_second_folder(const std::filesystem::path& backup, const std::string& folder) {
    // A relative folder would land wherever the program happened to be started.
    if (!std::filesystem::path(folder).is_absolute()) {
        return fail(fmt::format("ikinci yedek dizini tam yol olmali (orn. /media/yedek): {}", folder));
    }
    std::error_code ec;
    // A folder that already exists is no error here.
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(Error(ec.message()).context(fmt::format("ikinci yedek dizini olusturulamadi: {}", folder)));
    if (!backup.has_filename()) return fail("yedek dosya adi cozulemedi");
    // The copy keeps its file name, so the same name-based retention works in the second folder.
    const std::filesystem::path dest = std::filesystem::path(folder) / backup.filename();
    if (auto s = copy_file_durable(backup, dest); !s) {
        return fail(std::move(s.error()).context(fmt::format("ikinci dizine kopyalama basarisiz: {}", lossy(dest))));
    }
    return dest;
}

// The size is only reported, so a failure to read it gives 0 instead of failing the caller.
std::uint64_t size_or_zero(const std::filesystem::path& p) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(p, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace

// The ordered variant keeps the order of these assignments; the plain json type would sort the
// keys by name.
nlohmann::ordered_json to_ordered_json(const BackupEntry& e) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["path"] = e.path;
    j["created_at"] = e.created_at;
    j["size_bytes"] = e.size_bytes;
    j["copied_to"] = store::or_null(e.copied_to);
    j["extra_error"] = store::or_null(e.extra_error);
    j["sha256"] = store::or_null(e.sha256);
    return j;
}

nlohmann::ordered_json to_ordered_json(const BackupVerifyResult& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["path"] = r.path;
    j["size_bytes"] = r.size_bytes;
    j["sha256"] = r.sha256;
    j["checksum_ok"] = store::or_null(r.checksum_ok);
    j["integrity_ok"] = r.integrity_ok;
    return j;
}

std::filesystem::path backups_dir(const std::filesystem::path& data_dir) { return data_dir / "backups"; }

// Zero-padded fields from year down to minute make byte order follow the local time shown:
// 2025-03-14-0930 sorts before 2025-03-14-1015. Two backups within one minute get the same name,
// and the later one replaces the earlier.
std::string backup_file_name(SysTime now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&t, &local);
    std::array<char, 32> buf{};
    // The text takes 15 characters for a four-digit year, well within the buffer; strftime returns
    // the length without the terminator.
    const std::size_t n = std::strftime(buf.data(), buf.size(), "%Y-%m-%d-%H%M", &local);
    return fmt::format("pos-{}.db", std::string_view(buf.data(), n));
}

// The ending also keeps temporaries out: "pos-2025-03-14-0930.db.tmp" does not end in ".db", so
// retention and listing pass it by.
bool is_backup_file_name(std::string_view name) {
    return is_valid_utf8(name) && name.starts_with("pos-") && name.ends_with(".db");
}

Result<std::vector<std::filesystem::path>> collect_backup_files(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return fail(ec.message());
    std::vector<std::filesystem::path> files;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        // An error part way ends the walk and the files found so far are returned; only a folder
        // that cannot be opened is a failure.
        if (ec) break;
        // A separate error code, so one entry that cannot be examined is skipped without ending
        // the walk.
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec) || type_ec) continue;
        if (!is_backup_file_name(it->path().filename().string())) continue;
        files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The files kept are the union of two rules. With one backup on the 12th, one on the 13th and
// eight on the 14th, the sorted indexes are 0, 1 and 2 to 9: the first rule keeps 3 to 9, the
// second keeps 9, 1 and 0, and only index 2 is deleted.
Status prune_backups(const std::filesystem::path& folder) {
    auto collected = collect_backup_files(folder);
    if (!collected) return fail(std::move(collected.error()));
    const std::vector<std::filesystem::path>& files = *collected;
    // This return also protects the unsigned subtraction below, which would wrap with fewer files
    // than kKeepNewest.
    if (files.size() <= kKeepNewest) return {};

    std::set<std::size_t> keep;
    for (std::size_t i = files.size() - kKeepNewest; i < files.size(); ++i) keep.insert(i);

    // The day key is compared as bytes: a hand-made name with a character across its tenth byte only forms an odd
    // key, it never fails.
    std::vector<std::string> days;
    // Walks from newest to oldest, so the first file met with a new day key is that day's newest.
    // The test-then-decrement form lets the unsigned index reach 0 and stop.
    for (std::size_t i = files.size(); i-- > 0;) {
        std::string key = files[i].filename().string();
        if (key.starts_with("pos-")) key.erase(0, 4);
        // "2025-03-14-0930.db" is cut to its first ten bytes, "2025-03-14".
        if (key.size() > 10) key.resize(10);
        if (std::find(days.begin(), days.end(), key) != days.end()) continue;
        // Tested after the known-day check: further files of the seventh day are still passed
        // over, and the first file of an eighth day ends the search.
        if (days.size() >= kKeepDays) break;
        days.push_back(std::move(key));
        keep.insert(i);
    }

    for (std::size_t i = 0; i < files.size(); ++i) {
        if (keep.contains(i)) continue;
        std::error_code ec;
        std::filesystem::remove(files[i], ec);
        // A file that cannot be deleted is logged and the others are still tried; the next run
        // meets it again.
        if (ec) log::warn(kLogTarget, "eski yedek silinemedi ({}): {}", lossy(files[i]), ec.message());
    }
    return {};
}

// The whole file is held in memory while it is hashed.
Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return fail(std::move(bytes.error()).context(fmt::format("yedek okunamadi: {}", lossy(path))));
    return crypto::sha256_hex(*bytes);
}

Result<BackupVerifyResult> verify_backup(const std::filesystem::path& path,
                                         const std::optional<std::string>& expected_sha256) {
    struct stat st {};
    // Tested first so that a missing file gets its own message, apart from one that exists but
    // cannot be read.
    if (::stat(path.c_str(), &st) != 0) return fail(fmt::format("yedek dosyasi bulunamadi: {}", lossy(path)));

    BackupVerifyResult result;
    result.path = lossy(path);
    result.size_bytes = size_or_zero(path);
    auto sha = sha256_file_hex(path);
    if (!sha) return fail(std::move(sha.error()));
    result.sha256 = std::move(*sha);
    // Stays empty when no checksum was expected, and passed() accepts that: only an explicit false
    // rejects.
    if (expected_sha256) result.checksum_ok = ascii_iequal(*expected_sha256, result.sha256);

    if (auto conn = store::Connection::open(path.string(), SQLITE_OPEN_READONLY)) {
        // SQLite answers a sound database with the single text "ok". A file that is no database
        // may still open and fail only here; a failed query, no row or other text all leave
        // integrity_ok false.
        auto answer = conn->query_value<std::string>("PRAGMA integrity_check");
        result.integrity_ok = answer && *answer && **answer == "ok";
    }
    return result;
}

// The order matters: mode and flush come before the rename, so the final name never shows a file
// with wider rights or data not yet flushed. Until the rename an earlier file at `target` is
// untouched.
Status vacuum_into_file(store::Connection& conn, const std::filesystem::path& target) {
    const std::filesystem::path tmp = temporary_path_for(target);
    std::error_code ec;
    // VACUUM INTO refuses a target that already has content, so a leftover from an interrupted run
    // must go first.
    std::filesystem::remove(tmp, ec);
    // The error is built before this runs, so removing the temporary cannot disturb the errno it
    // reports.
    auto abandon = [&](Error e) -> Status {
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        return fail(std::move(e));
    };
    // The path is bound, never spliced into the statement.
    if (auto s = conn.execute("VACUUM INTO ?1", tmp.string()); !s) return abandon(std::move(s.error()));
    if (::chmod(tmp.c_str(), 0600) != 0) return abandon(Error(std::generic_category().message(errno)));
    if (auto s = sync_file(tmp); !s) return abandon(std::move(s.error()));
    if (::rename(tmp.c_str(), target.c_str()) != 0) return abandon(Error(std::generic_category().message(errno)));
    (void)sync_folder(target.parent_path());
    return {};
}

namespace {

// The copy itself: a read-only connection of its own reads one committed state of the file (a WAL snapshot), so
// sales go on while it runs. A database that is no file is copied under the lock.
Status copy_database(const store::StoreHandle& store, const std::filesystem::path& target) {
    std::string file;
    {
        // The guard ends with this block, so the long copy below runs without the store lock.
        auto guard = store.lock();
        const char* name = ::sqlite3_db_filename(guard.conn().raw(), "main");
        // SQLite gives an empty name for an in-memory or temporary database; a second connection
        // could not reach its content.
        if (name == nullptr || *name == '\0') return vacuum_into_file(guard.conn(), target);
        // Copied into a string while the lock is held, because the pointer belongs to the
        // connection.
        file = name;
    }
    // SQLite's own mutex is left out because this connection is used by this thread alone.
    auto reader = store::Connection::open(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (!reader) return fail(std::move(reader.error()));
    reader->enable_extended_result_codes();
    // Waits up to 5 seconds for a lock held by another connection instead of failing at once.
    if (auto s = reader->set_busy_timeout(5000); !s) return s;
    return vacuum_into_file(*reader, target);
}

// Two backups at once (the hourly one and one after a close) would share a temporary name.
std::mutex& backup_mutex() {
    // Built on first use; C++ guarantees that this is thread-safe even when two backups start
    // together.
    static std::mutex m;
    return m;
}

}  // namespace

// Only the folder and the main copy can fail the call. Once `target` is in place, trouble with the
// second copy, retention, the meta rows or the checksum is logged, noted in the entry or ignored,
// and the entry is still returned.
Result<BackupEntry> create_backup(const store::StoreHandle& store, const std::filesystem::path& backups_folder,
                                  SysTime now, const std::optional<std::string>& extra_dir) {
    // One backup at a time; the store lock is taken only for the settings, the file name and the meta writes.
    std::lock_guard<std::mutex> one_at_a_time(backup_mutex());
    // Read once before the copy, so a setting changed meanwhile counts from the next backup.
    const std::optional<std::string> extra =
        store.with_unit([&](store::Connection& conn) { return second_folder(conn, extra_dir); });

    if (auto s = platform::make_private_folder(backups_folder); !s) {
        return fail(
            std::move(s.error()).context(fmt::format("yedek dizini olusturulamadi: {}", lossy(backups_folder))));
    }
    const std::filesystem::path target = backups_folder / backup_file_name(now);
    if (auto s = copy_database(store, target); !s) {
        return fail(std::move(s.error()).context(fmt::format("VACUUM INTO basarisiz: {}", lossy(target))));
    }

    BackupEntry entry;
    entry.path = lossy(target);
    entry.size_bytes = size_or_zero(target);

    if (extra) {
        // Reads the finished backup, so it runs before retention touches the backups folder.
        auto copied = copy_to_second_folder(target, *extra);
        if (copied) {
            entry.copied_to = lossy(*copied);
            // Pruned only after a successful copy: when no new file arrived, the older ones in the
            // second folder stay.
            if (auto s = prune_backups(*extra); !s) {
                log::warn(kLogTarget, "ikinci dizin yedek temizligi (retention) hatasi ({}): {:#}", *extra, s.error());
            }
        } else {
            log::warn(kLogTarget, "yedek ikinci dizine kopyalanamadi ({}): {:#}", *extra, copied.error());
            entry.extra_error = copied.error().full();
        }
    }

    if (auto s = prune_backups(backups_folder); !s) {
        log::warn(kLogTarget, "yedek temizligi (retention) hatasi: {:#}", s.error());
    }

    // The full time passed in, whereas list_backups can only give the minute held in the name.
    entry.created_at = format_rfc3339(now);
    // Reached only after the main copy succeeded, so a failed backup leaves `last_backup_at` at
    // the previous one. Without a second folder `last_backup_extra_ok` keeps its old value.
    store.with_unit([&](store::Connection& conn) {
        (void)store::meta_set(conn, "last_backup_at", entry.created_at);
        if (extra) (void)store::meta_set(conn, "last_backup_extra_ok", entry.extra_error ? "0" : "1");
    });

    if (auto sha = sha256_file_hex(target)) entry.sha256 = std::move(*sha);
    return entry;
}

// Only the shape is checked, not the digits: four parts with a last one of four bytes.
// "pos-a-b-c-defg.db" gives "a-b-c de:fg", "pos-old.db" gives "old", and a name without the prefix
// comes back whole.
std::string created_at_from_name(std::string_view name) {
    if (!is_valid_utf8(name)) return "";
    std::string_view stem = name;
    if (name.size() > 6 && name.starts_with("pos-") && name.ends_with(".db")) {
        // 7 is the prefix (4) plus the ending (3); the size test above keeps the subtraction from
        // wrapping.
        stem = name.substr(4, name.size() - 7);
    }
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t dash = stem.find('-', start);
        // The last part has no dash after it and runs to the end; an empty stem gives one empty
        // part.
        parts.push_back(stem.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    if (parts.size() == 4 && parts[3].size() == 4) {
        std::string text =
            fmt::format("{}-{}-{} {}:{}", parts[0], parts[1], parts[2], parts[3].substr(0, 2), parts[3].substr(2));
        // A hand-made name with a letter across the cut: the stem reads better than broken text.
        if (is_valid_utf8(text)) return text;
    }
    return std::string(stem);
}

// Every file is read in full for its checksum, so the cost grows with the total size of the
// backups.
Result<std::vector<BackupEntry>> list_backups(const std::filesystem::path& backups_folder) {
    std::error_code ec;
    (void)std::filesystem::status(backups_folder, ec);
    // A folder whose status cannot be read also gives the empty list; one that exists but cannot
    // be opened is an error below.
    if (ec || !std::filesystem::exists(backups_folder, ec)) return std::vector<BackupEntry>{};
    auto files = collect_backup_files(backups_folder);
    if (!files) return fail(std::move(files.error()));
    std::vector<BackupEntry> entries;
    for (auto it = files->rbegin(); it != files->rend(); ++it) {
        BackupEntry e;
        e.path = lossy(*it);
        e.size_bytes = size_or_zero(*it);
        // A file that cannot be hashed is still listed, without a checksum.
        if (auto sha = sha256_file_hex(*it)) e.sha256 = std::move(*sha);
        e.created_at = created_at_from_name(it->filename().string());
        entries.push_back(std::move(e));
    }
    return entries;
}

// Whole components are compared, so "/data/backups2/x" is not under "/data/backups" although the
// text begins alike. Nothing is resolved here: links and ".." must be gone before the call.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        // A trailing separator forms an empty last component; it adds nothing to the root.
        if (r->empty() && std::next(r) == root.end()) break;
        // The end test comes first, since a path shorter than the root has no component left to
        // read.
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

namespace {

// `not_found` is a format string with one {} for the system's message; `outside` is returned as it
// stands.
struct GuardTexts {
    std::string_view not_found;
    std::string_view outside;
};

Result<std::filesystem::path> ensure_in_roots(const store::StoreHandle& store, std::vector<std::filesystem::path> roots,
                                              std::string_view path, const GuardTexts& texts) {
    std::error_code ec;
    // Resolves links and "..", so a link inside a backup folder is judged by where it points. The
    // path must exist. Callers should go on with the returned path, which is the one that was
    // checked.
    const std::filesystem::path canonical = std::filesystem::canonical(std::filesystem::path(path), ec);
    if (ec) return fail(fmt::format(fmt::runtime(texts.not_found), ec.message()));
    auto settings = store.with_unit([](store::Connection& c) { return store::load_pos_settings(c); });
    // Settings that fail to load add no root; the folders passed in still count.
    if (settings && settings->backup_extra_dir) {
        std::string extra = trim(*settings->backup_extra_dir);
        // A relative folder is ignored here just as copy_to_second_folder refuses it.
        if (!extra.empty() && std::filesystem::path(extra).is_absolute()) roots.emplace_back(std::move(extra));
    }
    for (const auto& root : roots) {
        std::error_code root_ec;
        const std::filesystem::path canonical_root = std::filesystem::canonical(root, root_ec);
        // A root that does not resolve, such as an absent second folder, is passed over and the
        // others are still tried.
        if (root_ec) continue;
        if (path_starts_with(canonical, canonical_root)) return canonical;
    }
    return fail(std::string(texts.outside));
}

}  // namespace

Result<std::filesystem::path> ensure_in_backup_dirs(const store::StoreHandle& store,
                                                    const std::filesystem::path& backups_folder,
                                                    std::string_view path) {
    return ensure_in_roots(
        store, {backups_folder}, path,
        {"yedek dosyası bulunamadı: {}", "yedek dosyası izinli dizinlerin dışında (yalnız yedekleme dizini)"});
}

// The backups folder is a parameter of its own and need not lie under `data_dir`, so both are
// listed.
Result<std::filesystem::path> ensure_in_app_dirs(const store::StoreHandle& store, const std::filesystem::path& data_dir,
                                                 const std::filesystem::path& backups_folder, std::string_view path) {
    return ensure_in_roots(
        store, {data_dir, backups_folder}, path,
        {"dosya bulunamadı: {}", "dosya izinli dizinlerin dışında (uygulama veri dizini / yedekleme dizini)"});
}

}  // namespace tavolin::backup
