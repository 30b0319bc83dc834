#pragma once

#include <optional>
#include <string>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"

namespace tavolin::app {

// The report screen's day figures: pos_end_of_day, pos_stale_price_items.
void register_report_commands(CommandTable& table);

// The calendar-day end-of-day report of `day` (untrimmed), the current business day when absent.
CommandAnswer pos_end_of_day(App& app, std::optional<std::string> day);
// The day's lines sold more than half a kuruş away from their menu item's current price.
CommandAnswer pos_stale_price_items(App& app, std::string day);

}  // namespace tavolin::app
