/*
 * Works out where the program keeps its files under the user's roaming and local folders, brings
 * files over from an earlier folder, and judges folders typed in by the user. DataFolders asks its
 * lookup again for each path; when either root is unknown, paths fall back to the working
 * directory or to no value. The first data_dir call that finds the roots also runs
 * migrate_legacy_dir, so opening files through it means the copy has been attempted. The free
 * functions share the one process-wide DataFolders, and validate_user_folder only reads the disk.
 */
#include "core/config/paths.hpp"

#include <array>

#include "core/config/logging.hpp"
#include "core/config/token_store.hpp"
#include "core/util/text.hpp"

namespace tavolin::config {

namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::paths";

struct Roots {
    std::filesystem::path roaming;
    std::filesystem::path local;
};

// All or nothing: if just one of the two folders is unknown, no path is built, so roaming and
// local data cannot end up split between a real folder and the fallback.
std::optional<Roots> roots(const platform::UserFolders& folders) {
    if (!folders.roaming || !folders.local) {
        return std::nullopt;
    }
    return Roots{*folders.roaming, *folders.local};
}

// The file's metadata can be read.
bool has_metadata(const std::filesystem::path& p) {
    // Any failure counts as absent, including a folder that may not be read. Links are followed,
    // so a link whose target is gone is absent too.
    std::error_code ec;
    auto st = std::filesystem::status(p, ec);
    return !ec && st.type() != std::filesystem::file_type::not_found;
}

bool is_legacy_file_name(std::string_view name) {
    if (name.size() < 3) {
        return false;
    }
    // The "-wal" and "-shm" endings are SQLite's companion files. Recent commits may exist only in
    // the "-wal" file, so it has to travel with its database.
    return name == "config.json" || name.ends_with(".db") || name.ends_with(".db-wal") || name.ends_with(".db-shm");
}

// Equal component by component (so "a/b" and "a//b/" are the same folder).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    // lexically_normal keeps a trailing slash as an empty last part; rebuilding the path without
    // empty parts removes that difference. This works on the text alone and resolves no links.
    auto clean = [](const std::filesystem::path& p) {
        std::filesystem::path out;
        for (const auto& part : p.lexically_normal()) {
            if (!part.empty()) {
                out /= part;
            }
        }
        return out;
    };
    return clean(a) == clean(b);
}

// Compares whole components, so "/etc" and "/etc/x" are under "/etc" but "/etcetera" is not.
bool starts_with_path(const std::filesystem::path& p, const std::filesystem::path& base) {
    auto pi = p.begin();
    for (auto bi = base.begin(); bi != base.end(); ++bi, ++pi) {
        if (bi->empty()) {
            continue;
        }
        if (pi == p.end() || *pi != *bi) {
            return false;
        }
    }
    return true;
}

}  // namespace

DataFolders::DataFolders(Lookup lookup) : lookup_(std::move(lookup)) {}

// Wraps fixed folders in a lookup that gives the same answer on every call.
DataFolders::DataFolders(platform::UserFolders folders) : lookup_([folders] { return folders; }) {}

// Built on first use, which the language makes thread-safe. Sharing one object also means sharing
// one legacy_once_, so the free functions trigger the copy a single time.
DataFolders& DataFolders::process() {
    static DataFolders folders(platform::user_folders);
    return folders;
}

// Only computes the path; creating the folder and copying the earlier files are left to data_dir.
std::optional<std::filesystem::path> DataFolders::resolve_data_dir() const {
    auto r = roots(lookup_());
    if (!r) {
        return std::nullopt;
    }
    return r->roaming / "Tavolin" / "Vodadez" / "config";
}

std::optional<std::filesystem::path> DataFolders::resolve_legacy_dir() const {
    auto r = roots(lookup_());
    if (!r) {
        return std::nullopt;
    }
    return r->roaming / "Sorvata" / "Print Agent" / "config";
}

// Without known folders it returns "." before reaching the once flag, so a later call that finds
// them can still migrate. A failure to create the folder is not reported here and shows up when a
// file is opened.
std::filesystem::path DataFolders::data_dir() {
    auto dir = resolve_data_dir();
    if (!dir) {
        return ".";
    }
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    // Concurrent first callers wait here until the copy is done, so nobody sees a half-copied folder.
    std::call_once(legacy_once_, [this] {
        auto new_dir = resolve_data_dir();
        auto legacy = resolve_legacy_dir();
        // The lookup ran again inside this block, so its answers are checked again instead of
        // relying on the test above.
        if (new_dir && legacy) {
            migrate_legacy_dir(*new_dir, *legacy);
        }
    });
    return *dir;
}

std::optional<std::filesystem::path> DataFolders::local_data_dir() const {
    auto r = roots(lookup_());
    if (!r) {
        return std::nullopt;
    }
    return r->local / "Tavolin" / "Vodadez" / "data";
}

// Creation is best effort: the path is returned even if the folder could not be made. The fallback
// under "." is not created at all.
std::filesystem::path DataFolders::logs_dir() {
    auto local = local_data_dir();
    if (!local) {
        return std::filesystem::path(".") / "logs";
    }
    auto dir = *local / "logs";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

// Unlike logs_dir this creates nothing, so the folder may not exist yet when the path is used.
std::filesystem::path DataFolders::device_binding_dir() const {
    auto local = local_data_dir();
    return local ? *local / "device-binding" : std::filesystem::path(".") / "device-binding";
}

std::optional<std::filesystem::path> DataFolders::home_dir() const { return lookup_().home; }

std::optional<std::filesystem::path> app_cache_dir() {
    auto cache = platform::user_cache_folder();
    if (!cache) return std::nullopt;
    return *cache / std::string(kAppIdentifier);
}

std::filesystem::path data_dir() { return DataFolders::process().data_dir(); }
std::filesystem::path db_path() { return DataFolders::process().db_path(); }
std::filesystem::path config_path() { return DataFolders::process().config_path(); }
std::filesystem::path logs_dir() { return DataFolders::process().logs_dir(); }

// Copies and never removes, so the earlier folder stays intact. Failures are logged and not
// returned, which lets startup go on without the old files.
void migrate_legacy_dir(const std::filesystem::path& new_dir, const std::filesystem::path& legacy_dir) {
    if (same_path(new_dir, legacy_dir)) {
        return;
    }
    // config.json is the marker on both sides: once the new folder has one its settings win, and
    // an earlier folder without one is not worth copying.
    if (has_metadata(new_dir / "config.json") || !has_metadata(legacy_dir / "config.json")) {
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(new_dir, ec);
    if (ec) {
        log::warn(kLogTarget, "legacy migration: yeni dizin olusturulamadi: {:#}", Error(ec.message()));
        return;
    }
    // Lists a single level, so subfolders of the earlier folder are not entered.
    std::filesystem::directory_iterator it(legacy_dir, ec);
    if (ec) {
        log::warn(kLogTarget, "legacy migration: eski dizin okunamadi: {:#}", Error(ec.message()));
        return;
    }
    int copied = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        const auto& entry = *it;
        // Separate from `ec`, so trouble with one entry does not look like a failure of the
        // listing itself.
        std::error_code entry_ec;
        // Not following links: only a regular file of the earlier folder itself is taken.
        if (!entry.is_regular_file(entry_ec) || entry_ec || entry.is_symlink(entry_ec)) {
            continue;
        }
        const std::string name = entry.path().filename().string();
        // The name goes into log text, so one that is not valid UTF-8 is skipped before it gets
        // that far.
        if (!is_valid_utf8(name) || !is_legacy_file_name(name)) {
            continue;
        }
        const auto destination = new_dir / name;
        // A file already in the new folder is kept. With copy_options::none the copy would report
        // it as an error, so this also avoids a needless warning.
        if (has_metadata(destination)) {
            continue;
        }
        std::filesystem::copy_file(entry.path(), destination, std::filesystem::copy_options::none, entry_ec);
        // One failed file is logged and the rest are still tried; it does not count towards the
        // total.
        if (entry_ec) {
            log::warn(kLogTarget, "legacy migration: '{}' kopyalanamadi: {:#}", name, Error(entry_ec.message()));
            continue;
        }
        ++copied;
    }
    if (copied > 0) {
        log::info(kLogTarget,
                  "legacy migration: 'Sorvata Print Agent' -> 'Tavolin Vodadez' icin {} dosya tasindi ({} -> {})",
                  copied, legacy_dir.string(), new_dir.string());
    }
}

// Returns the reason for refusal, or nothing when the folder is acceptable. Blank text is
// accepted, and a path that does not exist is judged as written.
std::optional<std::string> validate_user_folder(std::string_view text,
                                                const std::optional<std::filesystem::path>& home) {
    const std::string trimmed = trim(text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    std::filesystem::path resolved(trimmed);
    std::error_code ec;
    if (std::filesystem::exists(resolved, ec) && !ec) {
        // Resolves links and relative parts first, so a link pointing to "/etc" is judged as
        // "/etc" and not by its own name.
        auto canonical = std::filesystem::canonical(resolved, ec);
        if (!ec) {
            resolved = canonical;
        }
    }
    const std::string shown = resolved.string();
    // A root of any kind: "/" itself, or a path made only of root parts.
    if (resolved.relative_path().empty() && !resolved.empty()) {
        return fmt::format("kök dizin ({}) izin verilmez", shown);
    }
    // A check on the text alone: "C:" and "D:\" are refused by length and colon, even where the
    // platform does not treat drive letters as roots.
    if (shown.size() >= 2 && shown.size() <= 3 && shown[1] == ':') {
        return fmt::format("sürücü kökü ({}) izin verilmez", shown);
    }
    if (home) {
        std::filesystem::path home_resolved = *home;
        auto canonical_home = std::filesystem::canonical(home_resolved, ec);
        if (!ec) {
            home_resolved = canonical_home;
        }
        // Compared with both the resolved home and the one given, in case only one side could be
        // resolved. Subfolders of home pass this test.
        if (same_path(resolved, home_resolved) || same_path(resolved, *home)) {
            return std::string("ev dizininin KENDİSİ izin verilmez (bir alt dizin seçin)");
        }
    }
    static const std::array<std::string_view, 17> system_paths{"/etc",
                                                               "/bin",
                                                               "/sbin",
                                                               "/usr",
                                                               "/boot",
                                                               "/sys",
                                                               "/proc",
                                                               "/root",
                                                               "/dev",
                                                               "/lib",
                                                               "/lib64",
                                                               "/var",
                                                               "/System",
                                                               "/Library",
                                                               "/Windows",
                                                               "/Program Files",
                                                               "/Program Files (x86)"};
    // A path that does not exist was not resolved above, so its ".." parts are folded here:
    // "/tmp/../etc/x" becomes "/etc/x" and is refused.
    const auto normal = resolved.lexically_normal();
    // Refuses each listed folder and everything beneath it. "/lib64" needs its own entry because
    // "/lib" does not match it by component.
    for (auto system : system_paths) {
        if (starts_with_path(normal, std::filesystem::path(system))) {
            return fmt::format("sistem dizini ({}) izin verilmez", system);
        }
    }
    return std::nullopt;
}

// Uses the process-wide home folder; the other overload takes home as an argument and so does not
// depend on the running user.
std::optional<std::string> validate_user_folder(std::string_view text) {
    return validate_user_folder(text, DataFolders::process().home_dir());
}

}  // namespace tavolin::config
