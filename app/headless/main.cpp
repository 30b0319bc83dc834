// tavolin-headless: the program without windows. It serves the user interface and the commands on loopback,
// prints the one-time address and runs until SIGTERM, SIGINT or SIGHUP (its terminal closing).
#include <fmt/format.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <string>

#include "app/setup/setup.hpp"
#include "core/config/logging.hpp"
#include "platform/file_access.hpp"

namespace tavolin::app {
namespace {

constexpr std::string_view kLogTarget = "tavolin_dozadid_lib::headless";

int run(char** argv) {
    // Blocked before any thread starts, so every thread inherits the mask and only sigwait() sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // A client that goes away mid-answer must not end the program.
    ::signal(SIGPIPE, SIG_IGN);

    auto port = ui_port_from_environment();
    if (!port) {
        // Before the log exists: only standard error can tell.
        fmt::print(stderr, "tavolin-headless: {:#}\n", port.error());
        return 1;
    }
    // Kept for the life of the program: dropping it writes out the queued log lines.
    const log::WriterGuard log_guard = log::init_logging();

    SetupOptions options;
    options.port = *port;
    // Without windows the address is the way in: written before any background task starts.
    std::string address;
    options.shell_layer = [&address](Program& program) -> Status {
        address = program.server().ui_address();
        // The token appears only here and on standard output.
        return platform::write_file_atomic(ui_address_file(program.data_dir()), address + "\n",
                                           platform::FileKind::secret);
    };
    auto program = setup_hook(std::move(options));
    if (!program) {
        // The bare text first: whoever started the program reads it on standard error.
        fmt::print(stderr, "{:#}\n", program.error());
        log::error(kLogTarget, "{:#}", program.error());
        return 1;
    }
    fmt::print("Tavolin UI: {}\n", address);
    std::fflush(stdout);

    int received = 0;
    while (sigwait(&stop_signals, &received) != 0) {
    }
    return finish(**program, argv, "tavolin-headless");
}

}  // namespace
}  // namespace tavolin::app

int main(int, char** argv) {
    try {
        return tavolin::app::run(argv);
    } catch (const std::exception& e) {
        // The log's file writer has stopped once run() has unwound.
        std::fprintf(stderr, "tavolin-headless: %s\n", e.what());
        return 1;
    }
}
