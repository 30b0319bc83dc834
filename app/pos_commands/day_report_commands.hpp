#pragma once

#include <cstdint>
#include <optional>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"

namespace tavolin::app {

// The day's Z report on screen: pos_day_report.
void register_day_report_commands(CommandTable& table);

// The Z report of the day of that id, else of the open day ("Acik gun yok" when none is open), with the drawer
// movements of its window as they are now.
CommandAnswer pos_day_report(App& app, std::optional<std::int64_t> day_session_id);

}  // namespace tavolin::app
