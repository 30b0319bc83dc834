#pragma once

// The stored totals of closed business days, which the long-range reports sum instead of reading every line: per
// day, the filtered report's sold lines, box drinks and order counts, and the product sales of the day's session
// windows, all money in kuruş. They are derived data: written with the close, rebuilt from the lines when a
// trigger marked them stale or the day's sessions changed since, and never read unless fresh.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::reports {

// A business day whose day sessions are all closed: their [opened, closed) windows in opening order, the last
// close, and the windows as the JSON text the day's state keeps.
struct ClosedDay {
    std::string day;
    std::vector<std::pair<std::string, std::string>> windows;
    std::string closed_at;
    std::string windows_json;
};

// Every such day, in day order. None at all when a session's opening cannot be read, since no day could then be
// told closed.
Result<std::vector<ClosedDay>> closed_days(store::Connection& conn);

// The closed days between `first` and `last` (texts, both included) whose stored totals are fresh, in day order.
Result<std::vector<ClosedDay>> fresh_days(store::Connection& conn, std::string_view first, std::string_view last);

// Replaces a day's stored totals in the caller's transaction; a day that is not closed keeps none.
Status store_day_totals(store::Connection& conn, std::string_view day);

// Rebuilds up to `limit` closed days whose totals are missing or stale, newest first, in the caller's
// transaction; how many it rebuilt. A day that fails is logged and left to the lines.
Result<int> refresh_day_totals(store::Connection& conn, int limit);

namespace detail {
// The pieces of store_day_totals that belong to each report.
Status store_filtered_totals(store::Connection& conn, std::string_view day);
Status store_product_totals(store::Connection& conn, std::string_view day, std::string_view windows_json);
}  // namespace detail

}  // namespace tavolin::reports
