#pragma once

// Business days: the span from opening the till to its Z close. Every Z number, cash reckoning and cash movement
// hangs off one day_sessions row; at most one day is open at a time (the database's own unique index on open
// rows). Money is kuruş in the table and lira in the record.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::store {

struct DaySession {
    std::int64_t id = 0;
    std::int64_t z_no = 0;
    std::string opened_at;
    std::optional<std::string> closed_at;  // none while the day is open
    double opening_float = 0;
    std::optional<double> counted_cash;
    std::optional<double> expected_cash;
    std::optional<double> over_short;
    std::optional<std::string> note;
    std::optional<double> counted_card;
    std::optional<double> counted_meal_card;
    std::optional<std::string> variance_reason;
    std::optional<std::int64_t> variance_approved_by;

    friend bool operator==(const DaySession&, const DaySession&) = default;
};

// Members in the order of the fields above; absent amounts are null, not 0.
void to_json(nlohmann::ordered_json& j, const DaySession& day);

// The open day, or none: that no day is open is not an error here, each caller decides what it means.
Result<std::optional<DaySession>> open_day_session(Connection& conn);

// Refuses with "POS_ERR:DAY_CLOSED:Önce günü açın (gün açık değil)" when no day is open; a failed read is
// returned as it is.
Status require_day_open(Connection& conn);

// "gun oturumu bulunamadi: <id>" when there is no such day.
Result<DaySession> day_session_by_id(Connection& conn, std::int64_t id);

// The closed days, newest first, at most `limit` (bound as given: a negative limit is no limit).
Result<std::vector<DaySession>> closed_day_sessions(Connection& conn, std::int64_t limit);

}  // namespace tavolin::store
