#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/util/error.hpp"

namespace tavolin {

// A point in time, to the nanosecond; system_clock::now() is one directly.
using SysTime = std::chrono::system_clock::time_point;
static_assert(std::is_same_v<SysTime::duration, std::chrono::nanoseconds>);

// UTC with a "+00:00" suffix and the fewest of 0, 3, 6 or 9 fraction digits that hold the value exactly:
// "2026-12-15T18:20:00+00:00", "2026-12-15T18:20:00.120+00:00", "2026-12-15T18:20:00.000123+00:00".
// These texts sort in time order as long as they share the form, which several checks rely on.
std::string format_rfc3339(SysTime t);
// The same with "Z" in place of "+00:00".
std::string format_rfc3339_z(SysTime t);

// Accepts 'T', 't' or ' ' between date and time, 'Z', 'z' or a +HH:MM / -HH:MM offset, and 1-9 fraction digits
// after a '.', or none. Refuses dates that do not exist (Feb 30), times outside the day, and anything else.
Result<SysTime> parse_rfc3339(std::string_view text);

}  // namespace tavolin
