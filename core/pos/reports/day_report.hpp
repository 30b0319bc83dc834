#pragma once

// The end-of-day report of one calendar business day: counter orders by their `day`, table bills by the day
// their first payment settled. It only reads, within the caller's one hold of the connection.

#include <string_view>

#include "core/pos/reports/end_of_day_report.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::reports {

// The report of `day` ("%Y-%m-%d", taken as given). A failing main figure is the error and no report; a failing
// secondary section (VAT, tips, waste, write-offs, seating, unverified payments, cash rounding, drawer and account
// cash, package orders) shows 0 or an empty list. The cross-day fields and `shifts` stay empty here.
Result<EndOfDayReport> build_day_report(store::Connection& conn, std::string_view day);

}  // namespace tavolin::reports
