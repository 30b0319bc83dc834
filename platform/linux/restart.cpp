/*
 * Records a restart request, gets the running loop to end and replaces the process with a new
 * start. The flag is set before the quit handler or SIGTERM is used, so code that runs once the
 * loop has ended reads true from restart_requested and can then call one of the exec functions.
 */
#include "platform/restart.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>

namespace tavolin::platform {
namespace {

std::atomic<bool> g_requested{false};
std::mutex g_quit_mutex;
std::function<void()> g_quit;

class ProcessRestarter final : public Restarter {
public:
    void request_restart() override {
        g_requested.store(true);
        std::function<void()> quit;
        {
            std::lock_guard lock(g_quit_mutex);
            // The handler is copied under the lock and called outside it; a handler that called
            // set_quit_handler would otherwise block on the mutex its own thread holds.
            quit = g_quit;
        }
        if (quit) {
            quit();
        } else {
            ::kill(::getpid(), SIGTERM);
        }
    }
};

}  // namespace

std::shared_ptr<Restarter> process_restarter() {
    static const std::shared_ptr<Restarter> restarter = std::make_shared<ProcessRestarter>();
    return restarter;
}

void set_quit_handler(std::function<void()> quit) {
    std::lock_guard lock(g_quit_mutex);
    g_quit = std::move(quit);
}

bool restart_requested() { return g_requested.load(); }

Status exec_self(char** argv) {
    // /proc/self/exe still names the running binary when it was started through a relative path or a link.
    ::execv("/proc/self/exe", argv);
    // execv returns only on failure, so errno holds the reason here.
    return fail(std::generic_category().message(errno));
}

Status exec_program(const std::filesystem::path& program, char** argv) {
    ::execv(program.c_str(), argv);
    return fail(std::generic_category().message(errno));
}

}  // namespace tavolin::platform
