/*
 * Unpacks a version package and switches an install over to it. install_package() has
 * unpack_package() fill a .part folder entry by entry, checks that the program is in it, renames
 * the folder into place and moves the `current` link last. Entry names go through inner_name()
 * before they become paths, and one byte count is carried through write_entry() for the whole
 * package. self_updating_install() and restart_target() judge from the executable's path whether
 * this layout applies.
 */
#include "core/update/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

namespace tavolin::update {
namespace fs = std::filesystem;

namespace {

std::string errno_text() { return std::generic_category().message(errno); }

// The entry's name inside the version folder ("" for the folder itself), or nullopt when it is refused.
std::optional<std::string> inner_name(std::string_view name, std::string_view version) {
    // The prefix goes before the test for an absolute name, so ".//etc" is refused too. An entry
    // that is just "./" becomes empty and is refused as well.
    if (name.starts_with("./")) name.remove_prefix(2);
    if (name.empty() || name.front() == '/') return std::nullopt;
    // With version 1.2.0, "./1.2.0//bin/app" splits into 1.2.0, bin and app and yields "bin/app";
    // "1.2.0/" yields "", and "1.2.0/../x" is refused.
    std::vector<std::string_view> parts;
    std::string_view rest = name;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.push_back(part);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (parts.empty() || parts.front() != version) return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (!out.empty()) out += '/';
        out += parts[i];
    }
    return out;
}

Status write_entry(archive* in, const fs::path& target, mode_t mode, std::uintmax_t& written,
                   const UnpackLimits& limits) {
    // O_EXCL makes a second entry with the same name fail instead of overwriting the first.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return fail(fmt::format("{} yazılamadı: {}", target.filename().string(), errno_text()));
    Status result;
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while (result) {
        const int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) {
            result = fail(fmt::format("paket okunamadı: {}", archive_error_string(in) ? archive_error_string(in) : ""));
            break;
        }
        // Counts the bytes really unpacked, before they are written, so the limit does not depend
        // on the size the entry's header states. The total carries over from one entry to the
        // next.
        written += size;
        if (written > limits.max_bytes) {
            result = fail("paket izin verilenden büyük");
            break;
        }
        // Each block comes with its own offset, so gaps in a sparse file are skipped rather than
        // closed up. A short write counts as a failure and ends the loop.
        if (::pwrite(fd, block, size, offset) != static_cast<ssize_t>(size)) {
            result = fail(fmt::format("{} yazılamadı: {}", target.filename().string(), errno_text()));
        }
    }
    if (result && ::fsync(fd) != 0) result = fail(errno_text());
    ::close(fd);
    return result;
}

Status unpack_into(const fs::path& package, std::string_view version, const fs::path& dest,
                   const UnpackLimits& limits) {
    std::unique_ptr<archive, decltype(&archive_read_free)> in(archive_read_new(), &archive_read_free);
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    if (archive_read_open_filename(in.get(), package.c_str(), 64 * 1024) != ARCHIVE_OK) {
        return fail("paket açılamadı");
    }
    std::uintmax_t written = 0;
    std::size_t entries = 0;
    archive_entry* entry = nullptr;
    while (true) {
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return fail("paket okunamadı");
        if (++entries > limits.max_entries) return fail("pakette çok fazla dosya var");
        const char* raw_name = archive_entry_pathname(entry);
        const std::string shown = raw_name ? std::string(raw_name).substr(0, 80) : std::string();
        // An entry without a readable name takes the same refusal as a forbidden one.
        auto name = raw_name ? inner_name(raw_name, version) : std::nullopt;
        if (!name) return fail(fmt::format("pakette izin verilmeyen dosya adı: {}", shown));
        const mode_t mode = archive_entry_mode(entry);
        if (mode & (S_ISUID | S_ISGID)) return fail(fmt::format("pakette set-id bitli dosya: {}", shown));
        // The version folder itself maps to dest, which drops the version from the path:
        // 1.2.0/bin/app lands in dest/bin/app.
        const fs::path target = name->empty() ? dest : dest / *name;
        const auto type = archive_entry_filetype(entry);
        if (type == AE_IFDIR) {
            std::error_code ec;
            fs::create_directories(target, ec);
            if (ec) return fail(fmt::format("{} oluşturulamadı: {}", shown, ec.message()));
        } else if (type == AE_IFREG && !name->empty() && !archive_entry_hardlink(entry)) {
            // Refuses on the stated size before the file is created; write_entry() still counts
            // what actually arrives.
            if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
                written + static_cast<std::uintmax_t>(archive_entry_size(entry)) > limits.max_bytes) {
                return fail("paket izin verilenden büyük");
            }
            std::error_code ec;
            // An archive may list a file without listing its parent folders first.
            fs::create_directories(target.parent_path(), ec);
            if (ec) return fail(fmt::format("{} oluşturulamadı: {}", shown, ec.message()));
            // Keeps only the permission bits and adds read and write for the owner, so 0444 is
            // requested as 0644; the process umask still applies.
            if (auto ok = write_entry(in.get(), target, (mode & 0777) | S_IRUSR | S_IWUSR, written, limits); !ok) {
                return ok;
            }
        } else {
            return fail(fmt::format("pakette yalnız dosya ve klasör olabilir: {}", shown));
        }
    }
    // An archive with no entries gets through the loop without creating dest.
    if (!fs::is_directory(dest)) return fail("pakette sürüm klasörü yok");
    return {};
}

}  // namespace

std::optional<InstallLayout> self_updating_install(const fs::path& exe, std::string_view running_version) {
    // <root>/versions/<version>/bin/<program>
    const fs::path bin = exe.parent_path();
    const fs::path version_dir = bin.parent_path();
    const fs::path versions = version_dir.parent_path();
    // For /srv/t/versions/1.2.0/bin/app running as 1.2.0, the three names tested are bin, versions
    // and 1.2.0, and the root is /srv/t.
    if (bin.filename() != "bin" || versions.filename() != "versions" || version_dir.filename() != running_version) {
        return std::nullopt;
    }
    const fs::path root = versions.parent_path();
    std::error_code ec;
    // symlink_status() looks at the link itself, so a real folder called `current` does not
    // qualify.
    if (!fs::is_symlink(fs::symlink_status(root / "current", ec))) return std::nullopt;
    const fs::path current = fs::canonical(root / "current", ec);
    // Both sides are resolved, so links higher up in the path do not matter. ec is tested after
    // each call because the second one overwrites it.
    if (ec || current != fs::canonical(version_dir, ec) || ec) return std::nullopt;
    return InstallLayout{root, std::string(running_version), exe.filename().string()};
}

fs::path restart_target(const fs::path& exe, std::string_view running_version) {
    // After an install `current` names the new version, so only the layout is asked for here.
    const fs::path bin = exe.parent_path();
    const fs::path versions = bin.parent_path().parent_path();
    if (bin.filename() != "bin" || versions.filename() != "versions" ||
        bin.parent_path().filename() != running_version) {
        return exe;
    }
    const fs::path root = versions.parent_path();
    const fs::path target = root / "current" / "bin" / exe.filename();
    std::error_code ec;
    // The file test follows the link, so a dangling `current`, or a version without this program,
    // falls back to exe. With 1.2.0 running and 1.3.0 just installed, the result is the path
    // through `current`, which leads to 1.3.0.
    if (!fs::is_symlink(fs::symlink_status(root / "current", ec)) || !fs::is_regular_file(target, ec)) return exe;
    return target;
}

Status unpack_package(const fs::path& package, std::string_view version, const fs::path& dest,
                      const UnpackLimits& limits) {
    std::error_code ec;
    // Looks at the path without following it, so even a dangling link counts as existing. Refusing
    // here also means the clean-up below removes only what this call unpacked.
    if (fs::exists(fs::symlink_status(dest, ec))) return fail("açma klasörü zaten var");
    auto result = unpack_into(package, version, dest, limits);
    if (!result) fs::remove_all(dest, ec);
    return result;
}

Status install_package(const InstallLayout& install, const fs::path& package, std::string_view version,
                       const UnpackLimits& limits) {
    // The version becomes a folder name under versions, so a value that would name another place
    // is turned down before any path is built from it.
    if (version.empty() || version.find('/') != std::string_view::npos || version == "." || version == "..") {
        return fail("geçersiz sürüm");
    }
    const fs::path versions = install.root / "versions";
    const fs::path part = versions / (std::string(version) + ".part");
    const fs::path final_dir = versions / std::string(version);
    std::error_code ec;
    fs::remove_all(part, ec);  // an interrupted earlier try
    if (auto unpacked = unpack_package(package, version, part, limits); !unpacked) return unpacked;
    // Checked while the folder is still .part, so a package lacking the program never gets a
    // version folder or the link.
    if (!fs::is_regular_file(part / "bin" / install.program)) {
        fs::remove_all(part, ec);
        return fail(fmt::format("pakette bin/{} yok", install.program));
    }
    // A folder left from an earlier install of this version would block the rename, which cannot
    // replace a non-empty folder. The running version's folder is not removed here.
    if (version != install.version) fs::remove_all(final_dir, ec);
    fs::rename(part, final_dir, ec);
    if (ec) {
        fs::remove_all(part, ec);
        return fail(fmt::format("yeni sürüm yerine konamadı: {}", ec.message()));
    }
    // A new link renamed over the old one: `current` always names a whole version.
    const fs::path next_link = install.root / "current.next";
    fs::remove(next_link, ec);
    // The target is relative to the link's own folder, so the link stays valid if the whole root
    // is moved.
    fs::create_symlink(fs::path("versions") / std::string(version), next_link, ec);
    if (!ec) fs::rename(next_link, install.root / "current", ec);
    if (ec) {
        fs::remove(next_link, ec);
        fs::remove_all(final_dir, ec);
        return fail(fmt::format("geçerli sürüm bağlantısı değiştirilemedi: {}", ec.message()));
    }
    // One earlier version stays: the one that was running.
    for (const auto& entry : fs::directory_iterator(versions, ec)) {
        const auto name = entry.path().filename().string();
        // Going from 1.1.0 to 1.2.0 with 1.0.0 still present removes only 1.0.0; leftover .part
        // folders of other versions go the same way.
        if (name != version && name != install.version) fs::remove_all(entry.path(), ec);
    }
    return {};
}

}  // namespace tavolin::update
