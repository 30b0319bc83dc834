#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/pos/day/day_records.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// The business day area: pos_day_current, pos_day_list, pos_day_open.
void register_day_commands(CommandTable& table);

// The open day, or null when none is open.
CommandAnswer pos_day_current(App& app);
// The closed days, newest first; 30 when no limit is given.
CommandAnswer pos_day_list(App& app, std::optional<std::int64_t> limit);
Result<day::DaySession> pos_day_open(App& app, double opening_float, std::optional<std::string> note);

}  // namespace tavolin::app
