#pragma once

#include "app/dispatch/command_table.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// Every area's commands in one table; fails when a name was registered twice.
Result<CommandTable> build_command_table();

}  // namespace tavolin::app
