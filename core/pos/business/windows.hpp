#pragma once

// The time windows of the per-business totals, the distribution check and the business reports. They include both
// ends and are compared with the stored RFC 3339 texts as text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/pos/store/sqlite.hpp"

namespace tavolin::business {

// (from, to); no `to` means open-ended.
struct ReportWindow {
    std::string from;
    std::optional<std::string> to;

    friend bool operator==(const ReportWindow&, const ReportWindow&) = default;
};

// Local 00:00:00 (the earlier instant when the clock repeats) to 23:59:59.999999999 (the later one) of a
// "YYYY-MM-DD" date in the business time zone, as UTC texts. The end's nine fraction digits put every stored
// stamp, whatever its fraction, in exactly one day. None for a text that is not a date or a bound that the clock
// skips.
std::optional<std::pair<std::string, std::string>> calendar_day_bounds(std::string_view day);

// With a business day: from the opening of its first day session (sessions whose local opening date is that day)
// to the latest close, open-ended while one of them is still open; without such a session the calendar day.
// Otherwise from `from` ("1970-01-01T00:00:00Z" when absent) to `to`. Never fails.
ReportWindow business_day_windows(store::Connection& conn, const std::optional<std::string>& day,
                                  const std::optional<std::string>& from, const std::optional<std::string>& to);

// The business the logged-in cashier's reports are narrowed to; none when nobody is logged in, the cashier has
// none, or the read fails.
std::optional<std::int64_t> staff_report_business(store::Connection& conn);

}  // namespace tavolin::business
