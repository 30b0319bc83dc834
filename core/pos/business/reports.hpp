#pragma once

// Per-business reports of a window that go beyond the breakdown: sales by hour of the day, and the settlement of
// the one drawer and the one card terminal between the businesses. Windows include both ends and compare the stored
// RFC 3339 texts as text; every reader runs on the caller's connection.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::business {

struct BusinessHourlyRow {
    std::int64_t hour = 0;  // wall-clock hour of the business zone
    std::int64_t business_id = 0;
    std::string business_code;
    std::int64_t revenue_cents = 0;
    std::int64_t order_count = 0;

    friend bool operator==(const BusinessHourlyRow&, const BusinessHourlyRow&) = default;
};

struct BusinessSettlementRow {
    std::int64_t business_id = 0;
    std::string name;
    std::string short_code;
    std::string color;
    std::int64_t cash_cents = 0;
    std::int64_t non_cash_cents = 0;

    friend bool operator==(const BusinessSettlementRow&, const BusinessSettlementRow&) = default;
};

// The lines of the orders created in the window (not void, neither staff consumption nor complimentary, paid or
// not) by creation hour in the business zone and business, ordered by hour, then business. A creation time that
// does not parse counts in hour 0.
Result<std::vector<BusinessHourlyRow>> business_hourly(store::Connection& conn, std::string_view from,
                                                       const std::optional<std::string>& to);

// Each business's share of the cash and of the non-cash money taken in the window, less its refunds, ascending by
// business id: counter payments by their orders' turnover lines, bill payments by the bill's lines, refunds other
// than to an account by their split. Account payments are neither cash nor non-cash.
Result<std::vector<BusinessSettlementRow>> business_settlement(store::Connection& conn, std::string_view from,
                                                               const std::optional<std::string>& to);

// Keys in field order, as the report commands write them.
void to_json(nlohmann::ordered_json& j, const BusinessHourlyRow& row);
void to_json(nlohmann::ordered_json& j, const BusinessSettlementRow& row);

}  // namespace tavolin::business
