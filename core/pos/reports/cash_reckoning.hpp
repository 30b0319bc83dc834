#pragma once

// How much cash should be in the drawer. Every close, the X report and the Z figures add up the same five parts
// over a time window with these functions, so the figures agree everywhere.
//
// A window is [start, end) over the RFC 3339 texts the store writes, compared as text; no end means up to now.
// Each part is lira rounded to two decimals; a failed query is the error (the callers stop rather than freeze a
// figure that misses a part). The caller holds the store lock; the functions may run inside its transaction.

#include <optional>
#include <string>
#include <string_view>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::reports {

using store::Connection;

// Counter orders' cash (by when they were paid) plus cash table payments.
Result<double> cash_sales_between(Connection& conn, std::string_view start, const std::optional<std::string>& end);
// Cash paid back on refunds (positive).
Result<double> cash_refunds_between(Connection& conn, std::string_view start, const std::optional<std::string>& end);
// Cash collected on customer accounts on this device (not the ones pulled from the cloud).
Result<double> ar_cash_collected_between(Connection& conn, std::string_view start,
                                         const std::optional<std::string>& end);
// Tips on cash table payments; card tips never reach the drawer.
Result<double> cash_tips_between(Connection& conn, std::string_view start, const std::optional<std::string>& end);
// Money put in minus money taken out: every kind but "paid_in" is subtracted.
Result<double> cash_movements_net_between(Connection& conn, std::string_view start,
                                          const std::optional<std::string>& end);

struct CashParts {
    double cash_sales = 0;
    double cash_refunds = 0;
    double ar_cash = 0;
    double cash_tips = 0;
    double cash_moves = 0;

    friend bool operator==(const CashParts&, const CashParts&) = default;
};

// The five parts, read in the order sales, refunds, account cash, tips, movements; the first failure is returned.
Result<CashParts> cash_parts_between(Connection& conn, std::string_view start, const std::optional<std::string>& end);

// The expected cash of a day or a shift: ((sales + float) + account cash) + tips + movements − refunds, rounded.
double expected_cash(double opening_float, const CashParts& parts);

// Counted minus expected, rounded: positive is over, negative short.
double cash_variance(double counted, double expected);
// A variance counts (and needs a reason) when it is more than 0.001 either way.
bool variance_present(double variance);

}  // namespace tavolin::reports
