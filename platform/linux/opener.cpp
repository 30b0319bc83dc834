#include "platform/opener.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <system_error>

extern char** environ;

namespace tavolin::platform {

namespace {

class XdgOpener final : public Opener {
public:
    Status open_path(const std::filesystem::path& path) override {
        // An absolute path cannot be taken for an option of the handler.
        std::error_code ec;
        std::filesystem::path target = std::filesystem::absolute(path, ec);
        if (ec) {
            return fail(ec.message());
        }
        std::string program = "xdg-open";
        std::string argument = target.string();
        char* argv[] = {program.data(), argument.data(), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        pid_t pid = 0;
        int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            return fail(Error(std::error_code(rc, std::system_category()).message()).context("xdg-open"));
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                return fail(Error(std::error_code(errno, std::system_category()).message()).context("xdg-open"));
            }
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            return fail(fmt::format("xdg-open exit status {}", WIFEXITED(status) ? WEXITSTATUS(status) : -1));
        }
        return {};
    }
};

}  // namespace

std::unique_ptr<Opener> make_system_opener() { return std::make_unique<XdgOpener>(); }

}  // namespace tavolin::platform
