// tavolin-headless: the program without windows. It serves the user interface and the commands on loopback,
// prints the one-time address and runs until SIGTERM or SIGINT.
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/assets/page_handler.hpp"
#include "app/dispatch/all_commands.hpp"
#include "app/dispatch/app.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/pos_commands/backup_commands.hpp"
#include "app/device/device_commands.hpp"
#include "app/device/pairing_commands.hpp"
#include "app/ipc/event_hub.hpp"
#include "app/ipc/ipc_server.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/config/config.hpp"
#include "core/config/logging.hpp"
#include "core/config/paths.hpp"
#include "core/pos/backup/restore.hpp"
#include "core/pos/store/open.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/pos/sync/outbox.hpp"
#include "core/runtime/runtime.hpp"
#include "platform/file_access.hpp"
#include "platform/restart.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {
namespace {

std::uint16_t previous_ui_port(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    return std::getline(in, line) ? port_of_ui_address(line) : 0;
}

int run(char** argv) {
    // Blocked before any thread starts, so every thread inherits the mask and only sigwait() sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // A client that goes away mid-answer must not end the program.
    ::signal(SIGPIPE, SIG_IGN);

    auto port = ui_port_from_environment();
    if (!port) {
        fmt::print(stderr, "tavolin-headless: {:#}\n", port.error());
        return 1;
    }
    // Kept for the life of the program: dropping it writes out the queued log lines.
    const log::WriterGuard log_guard = log::init_logging();

    auto table = build_command_table();
    if (!table) {
        fmt::print(stderr, "tavolin-headless: {:#}\n", table.error());
        return 1;
    }

    const std::filesystem::path folder = config::data_dir();
    // A restore asked for in the previous run replaces the database before it is opened; its outcome is logged.
    backup::apply_pending_restore();
    auto store = store::open_pos_db(config::db_path());
    if (!store) {
        fmt::print(stderr, "{:#}\n", store.error());
        return 1;
    }
    if (auto outbox = store->with_unit([](store::Connection& conn) { return sync::ensure_outbox_columns(conn); });
        !outbox) {
        fmt::print(stderr, "pos db acilamadi: {:#}\n", outbox.error());
        return 1;
    }

    Runtime runtime;
    App app(runtime);
    auto agent = std::make_shared<agent::AgentHandle>();
    // The agent starts from the saved configuration; a damaged file leaves it without one, as a fresh device.
    if (auto saved = config::load_config(); saved && *saved) {
        agent::agent_set_config(*agent, std::move(**saved));
    } else if (!saved) {
        log::warn("tavolin_dozadid_lib::headless", "config.json okunamadi: {:#}", saved.error());
    }
    app.state().put(agent);
    app.state().put(std::make_shared<DeviceLoginSession>());
    app.state().put(DeviceServices::system());
    app.state().put(std::make_shared<store::StoreHandle>(std::move(*store)));
    Dispatcher dispatcher(app, std::move(*table));
    if (auto maintenance = start_backup_maintenance(app); !maintenance) {
        log::warn("tavolin_dozadid_lib::headless", "bakim gorevi baslatilamadi: {:#}", maintenance.error());
    }
    auto hub = std::make_shared<EventHub>();
    app.set_event_emitter([hub](std::string_view event, const nlohmann::json& payload) { hub->emit(event, payload); });

    IpcOptions options;
    options.invoke = [&dispatcher](std::string name, nlohmann::json args, InvokeReply reply) {
        return dispatcher.dispatch(std::move(name), std::move(args), std::move(reply));
    };
    options.not_found_error = not_found_error;
    options.events = hub;
    options.pages = assets::ui_page_handler();
    options.port = *port;
    options.preferred_port = previous_ui_port(folder / "ui-address");
    IpcServer server(std::move(options));
    if (auto bound = server.start(); !bound) {
        fmt::print(stderr, "tavolin-headless: {:#}\n", bound.error());
        runtime.stop();
        return 1;
    }

    // The token appears only here and in this file.
    const std::string address = server.ui_address();
    if (auto written = platform::write_file_atomic(folder / "ui-address", address + "\n", platform::FileKind::secret);
        !written) {
        fmt::print(stderr, "tavolin-headless: {:#}\n", written.error());
        server.stop();
        runtime.stop();
        return 1;
    }
    fmt::print("Tavolin UI: {}\n", address);
    std::fflush(stdout);

    int received = 0;
    while (sigwait(&stop_signals, &received) != 0) {
    }

    server.stop();
    app.set_event_emitter(nullptr);
    runtime.stop();
    // A restart asked for by a command ends the loop like a stop signal; the program then starts itself anew.
    if (platform::restart_requested()) {
        if (auto restarted = platform::exec_self(argv); !restarted) {
            fmt::print(stderr, "tavolin-headless: {:#}\n", restarted.error());
            return 1;
        }
    }
    return 0;
}

}  // namespace
}  // namespace tavolin::app

int main(int, char** argv) {
    try {
        return tavolin::app::run(argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavolin-headless: %s\n", e.what());
        return 1;
    }
}
