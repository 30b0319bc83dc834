#pragma once

// The fixed in-memory orders of the report lists. Every sort is stable: elements the keys do not separate keep
// the order they had. Texts compare byte by byte on their UTF-8 (so "Ayran" < "Çay" and "Su" < "Su 1L"); two REAL
// keys that are equal, or of which one is not a number, count as equal.

#include <vector>

#include "core/pos/reports/end_of_day_report.hpp"
#include "core/pos/reports/report_rows.hpp"

namespace tavolin::reports {

// Order A: `revenue` descending, then `name` ascending.
void sort_product_sales(std::vector<ProductSale>& sales);
// Order B: `revenue` descending; equal revenues keep their merged order.
void sort_meal_card_providers(std::vector<MealCardProviderSale>& providers);
// Order C: the filtered report's groups by day, the group key (`name`) ascending.
void sort_day_groups(std::vector<ProductSale>& groups);
// Order D: rows with a known cost before rows without; within each, `profit_cents` descending.
void sort_product_profit_rows(std::vector<ProductProfitRow>& rows);
// Order E: `total_qty` descending, then `name` ascending.
void sort_companion_usage_rows(std::vector<CompanionUsageRow>& rows);

}  // namespace tavolin::reports
