#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"

namespace tavolin::app {

// The day's reports on screen and on paper: pos_day_report, pos_filtered_report, pos_print_eod_report,
// pos_print_filtered_report, pos_print_z_report.
void register_day_report_commands(CommandTable& table);

// The Z report of the day of that id, else of the open day ("Acik gun yok" when none is open), with the drawer
// movements of its window as they are now.
CommandAnswer pos_day_report(App& app, std::optional<std::int64_t> day_session_id);
// The same day's Z on the receipt printer; the print's failure is the answer.
CommandAnswer pos_print_z_report(App& app, std::optional<std::int64_t> day_session_id);
// The calendar-day report of `day` (the current business day when absent) on the receipt printer.
CommandAnswer pos_print_eod_report(App& app, std::optional<std::string> day);
// The filtered sales report of `args` (a FilteredReportArgs object); an unknown grouping is refused before
// anything else.
CommandAnswer pos_filtered_report(App& app, nlohmann::json args);
CommandAnswer pos_print_filtered_report(App& app, nlohmann::json args);

}  // namespace tavolin::app
