#pragma once

// Tips per closing cashier over a range of business days, and the division of that pool among the staff. Read
// only; the caller holds the connection.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pos/reports/end_of_day_report.hpp"
#include "core/pos/reports/sections.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::reports {

// One recipient's share of a pool, in lira with two decimals.
struct TipShare {
    std::optional<std::int64_t> staff_id;
    std::string name;
    double amount = 0;
};

// Closed bills with a tip above zero, one `TipEntry` per closing cashier (no id for the bills closed with nobody
// logged in; "Bilinmiyor" without an id or for an id that names no staff row), by settled_day in [first, last], or by
// closed_at in the range's window when settled_day is NULL or empty. Largest tip_total first; equal sums by staff id,
// the no-cashier row last.
Result<std::vector<TipEntry>> tips_by_staff(store::Connection& conn, std::string_view first, std::string_view last);

// The turnover of the closed bills that `staff_id` (none: nobody) closed in the range.
Result<double> staff_closed_total(store::Connection& conn, std::optional<std::int64_t> staff_id, std::string_view first,
                                  std::string_view last, std::string_view start, std::string_view end);

// The range's pool divided by `mode`: "esit" among the active staff by name, "ciro" among the closing cashiers by
// turnover, any other text among the closing cashiers equally. Whole kuruş by largest remainder (equal remainders
// go to the later recipient), so the shares add up to the pool and none is negative. Empty when the pool is 0.
Result<std::vector<TipShare>> distribute_tip_pool(store::Connection& conn, std::string_view first,
                                                  std::string_view last, std::string_view mode);

nlohmann::ordered_json serialize_tip_entry(const TipEntry& entry);
// [staff id or null, name, amount]
nlohmann::ordered_json serialize_tip_share(const TipShare& share);

}  // namespace tavolin::reports
