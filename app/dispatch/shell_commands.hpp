#pragma once

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"

namespace tavolin::app {

// plugins.updater.active of the application configuration when it is a JSON boolean; true in every other case.
// False tells the settings screen that updates come from the platform's store.
bool updater_active(App& app);

void register_shell_commands(CommandTable& table);

}  // namespace tavolin::app
