/*
 * Creates folders and files that only their owner can reach, and replaces a file's content in one
 * step. write_file_atomic writes a temporary file beside the target, flushes it, renames it over
 * the target and then flushes the folder, so a reader finds either the old content or the new. For
 * a secret file the folder is made private and the file's mode is checked before any content is
 * written. Descriptors are held by Fd, and a failed system call comes back as a Status with the
 * system's message.
 */
#include "platform/file_access.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>

#include "core/util/crypto.hpp"

namespace tavolin::platform {

namespace {

std::mutex& write_lock() {
    static std::mutex lock;
    return lock;
}

Error os_error(int err) { return Error(std::error_code(err, std::system_category()).message()); }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close(); }
    [[nodiscard]] int get() const { return fd_; }
    // Resetting fd_ makes a second call do nothing, so the destructor is harmless after an
    // explicit close made to learn the result.
    int close() {
        int rc = 0;
        if (fd_ >= 0) {
            rc = ::close(fd_);
            fd_ = -1;
        }
        return rc;
    }

private:
    int fd_;
};

// ::write may take fewer bytes than asked, so the view shrinks by what was taken: of 10 bytes with
// 4 written, 6 go into the next round. Empty content succeeds without a call.
Status write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(os_error(errno));
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Reads the mode back from the descriptor instead of relying on fchmod's result. The mask 077
// covers all group and other bits: 0640 leaves 040 and fails, 0600 leaves 0 and passes.
Status check_owner_only(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return fail(os_error(errno));
    }
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        return fail("file access could not be limited to its owner");
    }
    return {};
}

// Makes the rename itself durable.
void sync_folder(const std::filesystem::path& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) {
        ::fsync(fd.get());
    }
}

}  // namespace

Status make_private_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return fail(ec.message());
    }
    // O_NOFOLLOW fails when the last part is a symbolic link. The check and the mode change then
    // use this one descriptor, so both concern the same folder.
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        return fail(os_error(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return fail(os_error(errno));
    }
    // An existing folder is tightened too: 0755 becomes 0700, while 0500 has no group or other
    // bits and stays as it is.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) {
        return fail(os_error(errno));
    }
    return {};
}

Status restrict_to_owner(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        return fail(os_error(errno));
    }
    if (::fchmod(fd.get(), 0600) != 0) {
        return fail(os_error(errno));
    }
    return check_owner_only(fd.get());
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view content, FileKind kind) {
    // One lock serves the whole process, so writers take turns even when their paths differ.
    std::lock_guard guard(write_lock());

    const bool secret = kind == FileKind::secret;
    std::filesystem::path folder = path.parent_path();
    // A bare file name has no parent path; "." gives sync_folder a folder it can open.
    if (folder.empty()) {
        folder = ".";
    }
    if (secret) {
        if (auto made = make_private_folder(folder); !made) {
            return made;
        }
    }

    // Built step by step: g++ 12 reports a false -Wrestrict on the chained operator+ at -O2.
    std::string temp_name = ".";
    temp_name += path.filename().string();
    temp_name += ".tmp-";
    temp_name += crypto::random_hex(8);
    const std::filesystem::path temp = folder / temp_name;
    // O_EXCL refuses a name that already exists. An ordinary file gets 0666 less the process's
    // umask.
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, secret ? 0600 : 0666));
    if (fd.get() < 0) {
        return fail(os_error(errno));
    }
    // The caller builds the error before this runs, so close and unlink cannot change the errno it
    // was made from.
    auto discard = [&](Error e) -> Status {
        fd.close();
        ::unlink(temp.c_str());
        return fail(std::move(e));
    };
    if (secret) {
        // The umask may have removed bits at creation; this sets exactly 0600.
        if (::fchmod(fd.get(), 0600) != 0) {
            return discard(os_error(errno));
        }
        if (auto owner_only = check_owner_only(fd.get()); !owner_only) {
            return discard(owner_only.error());
        }
    }
    if (auto written = write_all(fd.get(), content); !written) {
        return discard(written.error());
    }
    // Content must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(fd.get()) != 0) {
        return discard(os_error(errno));
    }
    // close can still report a write error, so it comes before the rename. errno is saved because
    // unlink may overwrite it.
    if (fd.close() != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return fail(os_error(err));
    }
    // The temporary file lies in the target's folder, because rename cannot cross file systems.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return fail(os_error(err));
    }
    sync_folder(folder);
    return {};
}

}  // namespace tavolin::platform
