#pragma once

// The Z report: the end-of-day report of one day session, from the moment the day was opened to the moment it was
// closed, whatever the calendar says. Everything is selected by time within that window W = [opened_at,
// closed_at) (open towards the future while the day is open): counter orders by when their money came in, product
// lines by when their order was taken, table payments, refunds, cross-day corrections and drawer cash by when they
// were recorded, shifts by their opening, bills by their closing. So consecutive Zs add up to the Z of their joined
// windows, and a Z's VAT follows its own takings. It only reads, within the caller's one hold of the connection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/reports/end_of_day_report.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::reports {

// The report of the session opened at `opened_at` and closed at `closed_at` (none while open), both RFC 3339 UTC
// as stored. `day` is the business day of the opening. A failing main figure (products, cash, the counter count,
// staff and complimentary lines, refunds, shifts, table payments, meal-card and account sales, account and drawer
// cash) is the error and no report; a failing secondary section shows 0 or an empty list.
Result<EndOfDayReport> build_z_report(store::Connection& conn, std::string_view opened_at,
                                      const std::optional<std::string>& closed_at);

// The business day of a session stamp: its local date in the business zone when it reads as RFC 3339 (a blank or
// "t" between date and time allowed), else the text before the first "T" (all of it when there is none).
std::string session_business_day(std::string_view stamp);

// The lines of the orders taken in the window, counter and table alike (whatever became of the bill), void orders
// and lines left out, by line name: the largest unrounded sum first, then name. `kind` is "sale" (neither staff
// consumption nor complimentary), "personel" or "bedelsiz"; any other is "gecersiz kaynak: <kind>".
Result<std::vector<ProductSale>> window_items_by_source(store::Connection& conn, std::string_view opened_at,
                                                        const std::optional<std::string>& closed_at,
                                                        std::string_view kind);

// Table bills with an account payment recorded in the window.
Result<std::int64_t> account_sessions_between(store::Connection& conn, std::string_view opened_at,
                                              const std::optional<std::string>& closed_at);

}  // namespace tavolin::reports
