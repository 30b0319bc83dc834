#pragma once

// Two per-product reports over a time window, shared by the business screens and the Z and day-end printouts: what
// each product sold per business with its cost and profit, and how often each item that box menus give out left
// the shop on its own and inside box menus. The window is RFC 3339 text compared as text, both ends included; void
// orders and lines are left out. Read only; the caller holds the connection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/reports/report_rows.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/json.hpp"

namespace tavolin::reports {

// One row per menu item, name and business sold in the window (staff and complimentary orders left out, unpaid
// pay-later orders counted), the business code "?" for an id no business has; known costs first, then by profit.
Result<std::vector<ProductProfitRow>> product_sales_by_business(store::Connection& conn, std::string_view start,
                                                                const std::optional<std::string>& end,
                                                                std::optional<std::int64_t> business_id);

// One row per tracked item (a companion of some box menu, or an item chosen inside one in the window), by total
// quantity, then name. Every order source counts.
Result<std::vector<CompanionUsageRow>> companion_usage_report(store::Connection& conn, std::string_view start,
                                                              const std::optional<std::string>& end);

// Members in the declared order.
json::OrderedJson product_profit_row_json(const ProductProfitRow& row);
json::OrderedJson companion_usage_row_json(const CompanionUsageRow& row);
// The same forms, for the commands that answer the rows as they are.
void to_json(json::OrderedJson& j, const ProductProfitRow& row);
void to_json(json::OrderedJson& j, const CompanionUsageRow& row);

}  // namespace tavolin::reports
