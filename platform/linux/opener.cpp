/*
 * Opens paths and links by spawning xdg-open and waiting for its exit status. The plain opener
 * makes a path absolute and hands it on; the limited one first checks the path against its
 * folders, or the link against the permitted schemes, and refuses without spawning anything. Both
 * checks are free functions that need no opener.
 */
#include "platform/opener.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>
#include <system_error>

extern char** environ;

namespace tavolin::platform {

namespace {

// Starts xdg-open with the one argument and waits for it.
Status run_xdg_open(std::string argument) {
    std::string program = "xdg-open";
    // argv needs writable, null-terminated strings, hence the local copies and data().
    char* argv[] = {program.data(), argument.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The handler reads an empty standard input instead of sharing this program's.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    // posix_spawnp searches PATH and returns the error number itself, so the message is made from
    // rc and not from errno.
    int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return fail(Error(std::error_code(rc, std::system_category()).message()).context("xdg-open"));
    }
    int status = 0;
    // A signal can interrupt the wait, which is then repeated. Waiting also reaps the child, which
    // would otherwise stay behind as a zombie.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return fail(Error(std::error_code(errno, std::system_category()).message()).context("xdg-open"));
        }
    }
    // WEXITSTATUS has a meaning only after a normal exit; a handler ended by a signal is reported
    // as -1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return fail(fmt::format("xdg-open exit status {}", WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    }
    return {};
}

class XdgOpener : public Opener {
public:
    Status open_path(const std::filesystem::path& path) override {
        // An absolute path cannot be taken for an option of the handler.
        std::error_code ec;
        std::filesystem::path target = std::filesystem::absolute(path, ec);
        if (ec) {
            return fail(ec.message());
        }
        return run_xdg_open(target.string());
    }
};

// Adds links, which the plain opener refuses through the default in Opener, and narrows paths to
// allowed_. An empty list refuses every path.
class LimitedOpener final : public XdgOpener {
public:
    explicit LimitedOpener(std::vector<std::filesystem::path> allowed) : allowed_(std::move(allowed)) {}

    Status open_path(const std::filesystem::path& path) override {
        if (!path_is_within(path, allowed_)) return fail("bu klasor acilamaz");
        return XdgOpener::open_path(path);
    }

    Status open_link(std::string_view url) override {
        if (!link_scheme_allowed(url)) return fail("baglanti acilamaz");
        return run_xdg_open(std::string(url));
    }

private:
    std::vector<std::filesystem::path> allowed_;
};

}  // namespace

std::unique_ptr<Opener> make_system_opener() { return std::make_unique<XdgOpener>(); }

std::unique_ptr<Opener> make_system_opener(std::vector<std::filesystem::path> allowed) {
    return std::make_unique<LimitedOpener>(std::move(allowed));
}

// Both sides are resolved first: with "/data/logs" allowed, "/data/logs/../x" becomes "/data/x"
// and is refused. An empty path or one that cannot be resolved is refused too.
bool path_is_within(const std::filesystem::path& path, const std::vector<std::filesystem::path>& allowed) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
    if (ec || path.empty()) return false;
    for (const auto& folder : allowed) {
        // A root without parts would match every target, so an empty entry is skipped.
        if (folder.empty()) continue;
        const std::filesystem::path root = std::filesystem::weakly_canonical(folder, ec);
        if (ec) continue;
        // Compared part by part, so that "/data/logs2" is not taken for a folder inside "/data/logs".
        auto mismatch = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
        // Reaching the end of root means all its parts matched, so target is that folder or lies
        // inside it.
        if (mismatch.first == root.end()) return true;
    }
    return false;
}

bool link_scheme_allowed(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme(url.substr(0, colon));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A link that begins with "-" could be taken for an option of the handler; no allowed scheme does.
    return scheme == "mailto" || scheme == "tel" || scheme == "http" || scheme == "https";
}

}  // namespace tavolin::platform
