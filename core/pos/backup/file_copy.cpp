/*
 * Reads, copies and flushes files with plain POSIX calls, so that a target name holds either its
 * earlier content or a complete new copy. copy_into_temporary fills and flushes a ".tmp" beside
 * the target, and commit_temporary renames it into place and flushes the folder. The two halves
 * share only the name from temporary_path_for, so two copies to one target must not run at once.
 */
#include "core/pos/backup/file_copy.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace tavolin::backup {
namespace {

// Takes the number as an argument, so a caller can save errno before cleanup calls change it.
Error errno_error(int err) { return Error(std::generic_category().message(err)); }

// Owns one descriptor. Copying is forbidden because a second owner would close the same number
// again, perhaps after it was reused for another file.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool ok() const { return fd_ >= 0; }
    int close() {
        if (fd_ < 0) return 0;
        const int rc = ::close(fd_);
        // Cleared even when close fails, so the destructor does not close it a second time.
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

}  // namespace

// One write may take only part of the chunk: if 40000 of 65536 bytes go out, the loop continues
// with the remaining 25536. `target` serves only the error text.
Status write_all(const std::filesystem::path& target, int fd, std::string_view chunk) {
    while (!chunk.empty()) {
        const ssize_t n = ::write(fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_error(errno).context(fmt::format("yazilamadi: {}", target.string())));
        }
        chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Appends to the name instead of replacing the extension: "a.db" becomes "a.db.tmp". Staying in
// the same folder keeps the later rename within one file system.
std::filesystem::path temporary_path_for(const std::filesystem::path& target) {
    std::filesystem::path tmp = target;
    tmp += ".tmp";
    return tmp;
}

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return fail(errno_error(errno));
    std::string out;
    std::array<char, 1 << 16> buf{};
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
        if (n < 0) {
            // A signal interrupted the read before any byte arrived; it is simply repeated.
            if (errno == EINTR) continue;
            return fail(errno_error(errno));
        }
        if (n == 0) break;
        out.append(buf.data(), static_cast<std::size_t>(n));
    }
    return out;
}

Status sync_file(const std::filesystem::path& path) {
    // A read-only descriptor is enough: fsync flushes the file's data, including what SQLite wrote
    // through its own descriptor.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok() || ::fsync(fd.get()) != 0) {
        return fail(errno_error(errno).context(fmt::format("diske yazilamadi: {}", path.string())));
    }
    return {};
}

Status sync_folder(const std::filesystem::path& folder) {
    // A bare file name has an empty parent path, which means the current folder.
    const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.ok() || ::fsync(fd.get()) != 0) {
        return fail(errno_error(errno).context(fmt::format("dizin diske yazilamadi: {}", dir.string())));
    }
    return {};
}

// On success the temporary is complete, flushed and closed, and `target` is still untouched. The
// writer must put out the whole chunk before it returns, because the buffer is reused for the next
// read.
Status copy_into_temporary(const std::filesystem::path& from, const std::filesystem::path& target,
                           const ChunkWriter& writer) {
    // Opened before the temporary is touched, so an unreadable source changes nothing.
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.ok()) return fail(errno_error(errno).context(fmt::format("okunamadi: {}", from.string())));

    const std::filesystem::path tmp = temporary_path_for(target);
    // A temporary left by an earlier crash is ours to replace.
    ::unlink(tmp.c_str());
    // O_EXCL insists on a new file instead of opening whatever stands there, and mode 0600 applies
    // from the first byte.
    Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.ok()) return fail(errno_error(errno).context(fmt::format("olusturulamadi: {}", tmp.string())));

    auto abandon = [&](Error e) -> Status {
        out.close();
        ::unlink(tmp.c_str());
        return fail(std::move(e));
    };

    std::array<char, 1 << 16> buf{};
    for (;;) {
        const ssize_t n = ::read(in.get(), buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(errno_error(errno).context(fmt::format("okunamadi: {}", from.string())));
        }
        if (n == 0) break;
        if (auto s = writer(target, out.get(), std::string_view(buf.data(), static_cast<std::size_t>(n))); !s) {
            return abandon(std::move(s.error()));
        }
    }
    // Flushed before the rename, or a power cut could leave the final name on incomplete data.
    if (::fsync(out.get()) != 0) {
        return abandon(errno_error(errno).context(fmt::format("diske yazilamadi: {}", tmp.string())));
    }
    // Some file systems report a failed write only at close. errno is saved because unlink may
    // change it.
    if (out.close() != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return fail(errno_error(err).context(fmt::format("kapatilamadi: {}", tmp.string())));
    }
    return {};
}

Status commit_temporary(const std::filesystem::path& target) {
    const std::filesystem::path tmp = temporary_path_for(target);
    // The rename replaces an existing target in one step; if it fails, the target stays as it was
    // and the temporary is removed.
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return fail(errno_error(err).context(fmt::format("yeniden adlandirilamadi: {}", target.string())));
    }
    // The copy is in place; a folder that cannot be flushed only weakens its survival of a power cut.
    (void)sync_folder(target.parent_path());
    return {};
}

Status copy_file_durable(const std::filesystem::path& from, const std::filesystem::path& target,
                         const ChunkWriter& writer) {
    // A failed first half leaves no temporary of its own, so there is nothing to undo here.
    if (auto s = copy_into_temporary(from, target, writer); !s) return s;
    return commit_temporary(target);
}

}  // namespace tavolin::backup
