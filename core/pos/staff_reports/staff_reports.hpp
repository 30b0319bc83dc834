#pragma once

// What each staff member sold, voided, gave away and discounted, read from the order rows. Both reports only read:
// one statement over index ranges of the orders (their day, their creation time) and the payments' settled day.
// Money is REAL lira rounded to two decimals as each row is read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/json.hpp"
#include "core/util/time.hpp"

namespace tavolin::staff_reports {

struct StaffSalesRow {
    std::optional<std::int64_t> staff_id;  // none for the orders without one
    std::string name;                      // "Damgasız" without an id or a name
    std::int64_t order_count = 0;
    double revenue = 0;

    friend bool operator==(const StaffSalesRow&, const StaffSalesRow&) = default;
};

struct StaffAuditRow {
    std::optional<std::int64_t> staff_id;  // none for the orders without an id or whose staff row is missing
    std::string staff_name;                // "Bilinmiyor" for that group
    std::int64_t void_count = 0;
    double void_total = 0;
    std::int64_t comp_count = 0;
    double comp_total = 0;
    double discount_total = 0;
    double sales_total = 0;

    friend bool operator==(const StaffAuditRow&, const StaffAuditRow&) = default;
};

// The members in the order above.
json::OrderedJson staff_sales_row_json(const StaffSalesRow& row);
json::OrderedJson staff_audit_row_json(const StaffAuditRow& row);

// The date of `now` in the computer's own time zone, "%Y-%m-%d": the sales report's day when none is given, which
// is not the business day.
std::string local_date(SysTime now);

// The day's sales per cashier: counter orders of the day plus table orders whose bill has a payment settled that
// day (once per order however many), neither void nor staff consumption nor complimentary. The largest revenue
// first, then by staff id with the group without one first. A day text that is no date matches nothing.
Result<std::vector<StaffSalesRow>> staff_sales(store::Connection& conn, std::string_view day);

// Per staff member over the business days first..last: orders filed under those days, and table orders (no day)
// created in the days' window. Voided orders count only as voids; a campaign discount is not the staff member's
// and counts 0. The largest void total first, then the largest complimentary total, then by staff id with the
// "Bilinmiyor" group last. A day text that is no date gives the window's error.
Result<std::vector<StaffAuditRow>> staff_audit_report(store::Connection& conn, std::string_view first_day,
                                                      std::string_view last_day);

}  // namespace tavolin::staff_reports
