#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/pos/day/day_close.hpp"
#include "core/pos/store/day_records.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// The business day area: pos_day_current, pos_day_list, pos_day_open, pos_day_close, pos_day_close_carry,
// pos_day_reopen.
void register_day_commands(CommandTable& table);

// The open day, or null when none is open.
CommandAnswer pos_day_current(App& app);
// The closed days, newest first; 30 when no limit is given.
CommandAnswer pos_day_list(App& app, std::optional<std::int64_t> limit);
Result<store::DaySession> pos_day_open(App& app, double opening_float, std::optional<std::string> note);
// The closes start the fiscal export and a backup in the background once they committed.
Result<store::DaySession> pos_day_close(App& app, double counted_cash, std::optional<std::string> note,
                                        std::optional<std::vector<day::DenominationLine>> denominations,
                                        std::optional<std::string> variance_reason,
                                        std::optional<std::string> approver_pin, std::optional<double> counted_card,
                                        std::optional<double> counted_meal_card);
Result<store::DaySession> pos_day_close_carry(App& app, double counted_cash, std::optional<std::string> note,
                                              std::optional<std::string> approver_pin);
Result<store::DaySession> pos_day_reopen(App& app, std::int64_t day_session_id, std::string reason,
                                         std::optional<std::string> approver_pin);

}  // namespace tavolin::app
