#pragma once

// A shift's row: an optional cash period inside the open day, read by the day's operations and by the reports.
// Money is kuruş in the table and lira in the record.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::store {

struct Shift {
    std::int64_t id = 0;
    std::int64_t day_session_id = 0;
    std::optional<std::int64_t> staff_id;
    std::string opened_at;
    std::optional<std::string> closed_at;
    double opening_float = 0;
    std::optional<double> counted_cash;
    std::optional<double> expected_cash;
    std::optional<double> over_short;
    std::optional<std::string> note;
    std::optional<std::string> variance_reason;
    std::optional<std::int64_t> approved_by_staff_id;

    friend bool operator==(const Shift&, const Shift&) = default;
};

// Members in the order above; absent values are null.
void to_json(nlohmann::ordered_json& j, const Shift& shift);

// The open shift, or none.
Result<std::optional<Shift>> open_shift(Connection& conn);
// "vardiya bulunamadi: <id>" when there is no such row.
Result<Shift> shift_by_id(Connection& conn, std::int64_t id);
// A day's shifts, oldest first.
Result<std::vector<Shift>> day_shifts(Connection& conn, std::int64_t day_session_id);
// The shifts opened in [start, end) (no end: up to now), by id.
Result<std::vector<Shift>> shifts_opened_between(Connection& conn, std::string_view start,
                                                 const std::optional<std::string>& end);

}  // namespace tavolin::store
