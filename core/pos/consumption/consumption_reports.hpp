#pragma once

// What left the venue as staff consumption ("personel") and complimentary items ("bedelsiz"): the orders of one
// source on a day, and the staff consumption of a range of days per beneficiary. Only reads, one statement each
// over the orders' day index; the item summaries of a day are the end-of-day report's own sections.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/orders/records.hpp"
#include "core/pos/reports/end_of_day_report.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/json.hpp"

namespace tavolin::consumption {

// One beneficiary's staff consumption over a range of days.
struct StaffConsumptionRow {
    std::int64_t staff_id = 0;        // 0 for the orders without a beneficiary
    std::optional<std::string> name;  // none without a beneficiary or a staff row of that id
    std::int64_t count = 0;           // distinct orders
    double total = 0;                 // the lines' sum, rounded once after summing

    friend bool operator==(const StaffConsumptionRow&, const StaffConsumptionRow&) = default;
};

// {"count","name","staffId","total"}, the keys in byte order.
json::OrderedJson staff_consumption_row_json(const StaffConsumptionRow& row);

// {"name","qty","revenue"}.
json::OrderedJson product_sale_json(const reports::ProductSale& sale);

// "personel" or "bedelsiz" byte for byte, else "gecersiz kaynak: <source>".
Status is_free_order_source(std::string_view source);

// The live orders of the source filed under the day, newest first, each read whole by order_by_id; one failed
// read fails the list.
Result<std::vector<orders::OrderRecord>> source_orders_of_day(store::Connection& conn, std::string_view day,
                                                              std::string_view source);

// The live lines of live staff-consumption orders of the days first..last (compared as text), per beneficiary:
// the largest sum first, equal sums by staff id.
Result<std::vector<StaffConsumptionRow>> personnel_by_staff(store::Connection& conn, std::string_view first_day,
                                                            std::string_view last_day);

}  // namespace tavolin::consumption
