#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/pos/day/shift_report.hpp"
#include "core/pos/day/shifts.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// The shift area: pos_shift_open, pos_shift_close, pos_shift_current, pos_shift_list, pos_shift_x_report,
// pos_print_shift_report, pos_shift_handover.
void register_shift_commands(CommandTable& table);

Result<store::Shift> pos_shift_open(App& app, double opening_float, std::optional<std::string> note);
Result<store::Shift> pos_shift_close(App& app, double counted_cash, std::optional<std::string> note,
                                     std::optional<bool> force, std::optional<std::string> variance_reason,
                                     std::optional<std::string> approver_pin);
// The open shift, or null.
CommandAnswer pos_shift_current(App& app);
// The shifts of the given day, else of the open day ("Acik gun yok" when none is open), oldest first.
CommandAnswer pos_shift_list(App& app, std::optional<std::int64_t> day_session_id);
Result<day::ShiftXReport> pos_shift_x_report(App& app);
// Null once printed; a print failure is the answer with the printer's text.
CommandAnswer pos_print_shift_report(App& app);
Result<store::Shift> pos_shift_handover(App& app, double counted_cash, std::string new_staff_pin,
                                        std::optional<std::string> note, std::optional<std::string> variance_reason,
                                        std::optional<std::string> approver_pin);

}  // namespace tavolin::app
