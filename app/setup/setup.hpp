#pragma once

// The start-up shared by both programs: the desktop one with its windows and tray, and the headless one that
// serves the same user interface on loopback. Only the window and tray layer differs between them.
//
//     const log::WriterGuard log_guard = log::init_logging();   // kept for as long as the program runs
//     auto program = setup_hook(options);                       // fatal on error: print it, exit non-zero
//     ... event loop ...
//     return finish(**program, argv);                           // stops, then restarts when a command asked

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "app/dispatch/app.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/ipc/event_hub.hpp"
#include "app/ipc/ipc_server.hpp"
#include "core/runtime/runtime.hpp"
#include "core/util/error.hpp"
#include "platform/opener.hpp"

namespace tavolin::app {

class Program;

struct SetupOptions {
    // The port the IPC server binds; 0 lets the system pick one (after trying the previous start's port).
    std::uint16_t port = 0;
    // The shell's own layer (windows and tray), run once the state is registered and the IPC server listens and
    // before any background task starts. Its error ends the start like any other.
    std::function<Status(Program&)> shell_layer;
};

// The running program: the runtime, the application with its registered state, the dispatcher and the IPC server.
class Program {
public:
    Program();
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    [[nodiscard]] App& app() { return *app_; }
    [[nodiscard]] Runtime& runtime() { return runtime_; }
    [[nodiscard]] IpcServer& server() { return *server_; }
    [[nodiscard]] Dispatcher& dispatcher() { return *dispatcher_; }
    [[nodiscard]] const std::filesystem::path& data_dir() const { return data_dir_; }

    // Ends serving, then the runtime, whose tasks may still hold the App. Safe to call twice.
    void stop();

private:
    friend Result<std::unique_ptr<Program>> setup_hook(SetupOptions options);

    Runtime runtime_;
    std::unique_ptr<App> app_;
    std::unique_ptr<Dispatcher> dispatcher_;
    std::shared_ptr<EventHub> events_;
    std::unique_ptr<IpcServer> server_;
    std::filesystem::path data_dir_;
    bool stopped_ = false;
};

// Builds the command table; registers the print agent's handle (with the saved configuration), the device login
// session and the device services; applies a restore asked for in the previous run; opens the database (a failure
// is "pos db acilamadi: …"); registers the store; starts the IPC server; runs the shell layer; then starts the
// background tasks. Nothing has been started when it fails.
Result<std::unique_ptr<Program>> setup_hook(SetupOptions options);

// Where the address of the previous start is kept (with its token: a secret file).
std::filesystem::path ui_address_file(const std::filesystem::path& data_dir);

// The program's own folders: data, logs and the shared images.
std::vector<std::filesystem::path> program_folders();

// The desktop opener limited to those folders.
std::shared_ptr<platform::Opener> program_opener();

// Stops the program; when a command asked for a restart, replaces the process with a new start of the same
// executable. The exit code of the ending process.
int finish(Program& program, char** argv, const char* program_name);

}  // namespace tavolin::app
