#pragma once

// Which Z report a day shows: the live one while the day is open, else the one stored at its close. A stored text
// that is missing or does not read back whole is rebuilt from the day's window, for the answer only: the stored
// column is the close's record and stays as it was. The day screen and the printed Z both start from here.

#include "core/pos/reports/end_of_day_report.hpp"
#include "core/pos/store/day_records.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::reports {

// The caller holds the connection. A failed read of the stored text (other than no row) or a failed build is the
// error.
Result<EndOfDayReport> read_z_snapshot(store::Connection& conn, const store::DaySession& day);

}  // namespace tavolin::reports
