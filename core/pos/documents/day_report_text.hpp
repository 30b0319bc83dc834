#pragma once

// The text block printed below the takings of the day-end report, and the per-business sections that the Z report
// prints too. Lines are laid out for 32 columns; the renderer's text block wraps any longer line on the paper.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/business/split.hpp"
#include "core/pos/reports/end_of_day_report.hpp"
#include "core/pos/reports/report_rows.hpp"
#include "core/pos/store/expense_records.hpp"

namespace tavolin::documents {

// What the day-end text reads besides the report itself, each list in the order it is to be printed.
struct DayReportRows {
    std::span<const business::BusinessBreakdownRow> businesses;
    std::span<const reports::ProductProfitRow> business_products;
    std::span<const reports::CompanionUsageRow> menu_usage;
    std::span<const store::Expense> expenses;
};

// The sections of the day in their fixed order, joined with one line feed and none at the end; none when the day
// produced no line at all.
std::optional<std::string> end_of_day_report_text(const reports::EndOfDayReport& report, const DayReportRows& rows);

// Appends "ISLETME KIRILIMI" and "ISLETME x URUN" to `lines`.
void report_sales_table(std::vector<std::string>& lines, std::span<const business::BusinessBreakdownRow> businesses,
                        std::span<const reports::ProductProfitRow> products);

// Label and value on one line of exactly 32 characters (code points), or joined by one space when they do not fit.
std::string report_pair(std::string_view label, std::string_view value);

}  // namespace tavolin::documents
