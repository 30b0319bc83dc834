#pragma once

// The filtered product report: what sold over a range of business days, how much and for how much, narrowed to one
// business, menu category and payment method and grouped five ways, with the lines that describe the filters for
// the screen and the printout. Gross line totals: discounts, refunds and service charges are not taken off. Read
// only; the caller holds the connection and checks the permissions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/json.hpp"

namespace tavolin::reports {

enum class ReportGrouping { product, category, business, day, method };

// "urun", "kategori", "isletme", "gun" or "yontem"; any other text is "bilinmeyen gruplama: " and the text.
Result<ReportGrouping> parse_grouping(std::string_view text);

struct FilteredReportArgs {
    std::string from_day;
    std::optional<std::string> to_day = std::nullopt;
    std::optional<std::int64_t> business_id = std::nullopt;
    std::optional<std::int64_t> category_id = std::nullopt;
    std::optional<std::string> pay_method = std::nullopt;
    ReportGrouping grouping = ReportGrouping::product;
    bool include_box_drinks = false;
};

// camelCase keys; `fromDay` required, `groupBy` resolved here, so an unknown grouping fails before any read.
Status from_json_strict(const nlohmann::json& value, FilteredReportArgs& out);

struct FilteredReportRow {
    std::string label;
    std::int64_t qty = 0;
    double revenue = 0;

    friend bool operator==(const FilteredReportRow&, const FilteredReportRow&) = default;
};

struct FilteredReport {
    std::string from_day;
    std::string to_day;
    std::string group_title;
    std::vector<std::string> filter_lines;
    std::vector<FilteredReportRow> rows;
    std::int64_t total_qty = 0;
    double total_revenue = 0;
    std::int64_t order_count = 0;
};

// {fromDay, toDay, groupTitle, filterLines, rows: [{label, qty, revenue}], totalQty, totalRevenue, orderCount}
json::OrderedJson filtered_report_json(const FilteredReport& report);

Result<FilteredReport> build_filtered_report(store::Connection& conn, const FilteredReportArgs& args);

// A business day as printed: "2026-03-01" gives "01.03.2026"; a text that is not three parts joined by "-" comes back
// as it was.
std::string parse_report_day(std::string_view day);

}  // namespace tavolin::reports
