#pragma once

// The table payments of a time window by method: the day report's payment lines and the table part of the
// drawer's expected cash both read them from here, so the two agree.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::reports {

struct PaymentBreakdown {
    double total = 0;  // the five methods' raw sums added, then rounded
    double cash = 0;   // "nakit"
    double card = 0;   // "kart"
    double meal_card = 0;
    double account = 0;
    double online = 0;
    std::int64_t session_count = 0;  // distinct bills with a payment in the window

    friend bool operator==(const PaymentBreakdown&, const PaymentBreakdown&) = default;
};

// Payments with created_at in [start, end), RFC 3339 text compared as text; no end means no upper bound. Each
// method's sum is rounded to two decimals; a failed query is the error.
Result<PaymentBreakdown> payment_breakdown_between(store::Connection& conn, std::string_view start,
                                                   const std::optional<std::string>& end);

}  // namespace tavolin::reports
