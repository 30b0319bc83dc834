#pragma once

// The shell's process restart: a command asks for it; the shell ends its event loop in its orderly way and then
// starts the program's executable again in place of the ended process.

#include <filesystem>
#include <functional>
#include <memory>

#include "core/util/error.hpp"

namespace tavolin::platform {

class Restarter {
public:
    virtual ~Restarter() = default;
    // Marks the restart and asks the shell to end its event loop; returns at once.
    virtual void request_restart() = 0;
};

// The process's restarter. Until the shell installs its own way to end the loop (set_quit_handler), a request
// sends SIGTERM to the process, which ends the headless loop.
std::shared_ptr<Restarter> process_restarter();

// How the running shell ends its event loop (the Qt shell: quit the application).
void set_quit_handler(std::function<void()> quit);

// Whether a restart was asked for; the shell checks it after its loop has ended.
bool restart_requested();

// Replaces the process with a new start of the same executable and arguments (argv as given to main). Returns only
// when that fails.
Status exec_self(char** argv);

// The same, starting `program` instead (a self-updating install starts the version `current` names).
Status exec_program(const std::filesystem::path& program, char** argv);

}  // namespace tavolin::platform
