#pragma once

#include <optional>
#include <string>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"

namespace tavolin::app {

// The staff reports: pos_staff_sales, pos_staff_audit_report, pos_personnel_report, pos_bedelsiz_report,
// pos_list_source_orders, pos_personnel_report_by_staff. Each reads on the blocking pool under one hold of the
// store lock, its guard included, and writes nothing.
void register_staff_report_commands(CommandTable& table);

// Every cashier's turnover of `day` (the computer's local date when absent, not the business day), behind the
// reports permission and capability.
CommandAnswer pos_staff_sales(App& app, std::optional<std::string> day);
// A manager's report over business days (the current one, then the first, when absent), behind the reports
// capability.
CommandAnswer pos_staff_audit_report(App& app, std::optional<std::string> from_day, std::optional<std::string> to_day);
// The day's staff consumption and complimentary lines by name (the current business day when absent), behind the
// reports permission and capability.
CommandAnswer pos_personnel_report(App& app, std::optional<std::string> day);
CommandAnswer pos_bedelsiz_report(App& app, std::optional<std::string> day);
// The staff-consumption screen's reads, unguarded.
CommandAnswer pos_list_source_orders(App& app, std::optional<std::string> day, std::string source);
CommandAnswer pos_personnel_report_by_staff(App& app, std::string from_day, std::string to_day);

}  // namespace tavolin::app
