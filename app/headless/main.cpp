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
#include <memory>
#include <string>

#include "app/dispatch/all_commands.hpp"
#include "app/dispatch/app.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/ipc/event_hub.hpp"
#include "app/ipc/ipc_server.hpp"
#include "core/runtime/runtime.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {
namespace {

namespace fs = std::filesystem;

// $XDG_CONFIG_HOME (else $HOME/.config)/Tavolin/Vodadez/config, each missing folder made private to the user.
Result<fs::path> data_folder() {
    fs::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        base = fs::path(home) / ".config";
    } else {
        return fail("Veri klasörü bulunamadı: HOME tanımlı değil");
    }
    const fs::path folder = base / "Tavolin" / "Vodadez" / "config";
    fs::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return fail(fmt::format("Veri klasörü oluşturulamadı: {}: {}", partial.string(), std::strerror(errno)));
        }
    }
    return folder;
}

// Written whole under a temporary name and renamed, so a reader never sees half an address.
Status write_private_file(const fs::path& path, const std::string& text) {
    const fs::path temp = path.string() + ".tmp";
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(fmt::format("{} yazılamadı: {}", path.string(), std::strerror(errno)));
    std::size_t done = 0;
    while (done < text.size()) {
        const auto n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return fail(fmt::format("{} yazılamadı: {}", path.string(), std::strerror(err)));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail(fmt::format("{} yazılamadı: {}", path.string(), std::strerror(err)));
    }
    return {};
}

int run() {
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
    auto folder = data_folder();
    if (!folder) {
        fmt::print(stderr, "tavolin-headless: {:#}\n", folder.error());
        return 1;
    }
    auto table = build_command_table();
    if (!table) {
        fmt::print(stderr, "tavolin-headless: {:#}\n", table.error());
        return 1;
    }

    Runtime runtime;
    App app(runtime);
    Dispatcher dispatcher(app, std::move(*table));
    auto hub = std::make_shared<EventHub>();
    app.set_event_emitter([hub](std::string_view event, const nlohmann::json& payload) { hub->emit(event, payload); });

    IpcOptions options;
    options.invoke = [&dispatcher](std::string name, nlohmann::json args, InvokeReply reply) {
        return dispatcher.dispatch(std::move(name), std::move(args), std::move(reply));
    };
    options.not_found_error = not_found_error;
    options.events = hub;
    options.port = *port;
    IpcServer server(std::move(options));
    if (auto bound = server.start(); !bound) {
        fmt::print(stderr, "tavolin-headless: {:#}\n", bound.error());
        runtime.stop();
        return 1;
    }

    // The token appears only here and in this file.
    const std::string address = server.ui_address();
    if (auto written = write_private_file(*folder / "ui-address", address + "\n"); !written) {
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
    return 0;
}

}  // namespace
}  // namespace tavolin::app

int main() {
    try {
        return tavolin::app::run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavolin-headless: %s\n", e.what());
        return 1;
    }
}
