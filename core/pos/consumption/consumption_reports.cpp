/*
 * Reads back the free orders of a day and sums staff consumption over a range of days, and shapes
 * the results as JSON. Each report hands a fixed SQL text and a row reader to query_list, which
 * binds the day and source arguments. source_orders_of_day then loads the full record for each id
 * it got, while personnel_by_staff takes its rows as the grouped query yields them. Void orders
 * are left out in the SQL of both.
 */
#include "core/pos/consumption/consumption_reports.hpp"

#include <fmt/format.h>

#include "core/pos/reports/report_query.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/util/money.hpp"

namespace tavolin::consumption {

namespace {

using store::col;
using store::or_null;

// Newest first goes by local_id, not by a timestamp. The source is bound as given and an unknown
// one simply matches nothing, so is_free_order_source is the check that turns it into an error.
constexpr std::string_view kSourceOrderIds =
    "SELECT local_id FROM orders WHERE day = ?1 AND source = ?2 AND status != 'void' ORDER BY local_id DESC";

// The name comes with the group: ids are unique, so it only names the beneficiary (none for id 0 or a staff row
// that is gone). The order is on the unrounded sum.
constexpr std::string_view kPersonnelByStaff =
    "SELECT COALESCE(o.beneficiary_staff_id, 0), s.name, COUNT(DISTINCT o.local_id), COALESCE(SUM(oi.line_total), 0) "
    "FROM orders o JOIN order_items oi ON oi.order_local_id = o.local_id "
    "LEFT JOIN staff s ON s.id = o.beneficiary_staff_id "
    "WHERE o.source = 'personel' AND o.day BETWEEN ?1 AND ?2 AND o.status != 'void' AND oi.status != 'void' "
    "GROUP BY COALESCE(o.beneficiary_staff_id, 0), s.name "
    "ORDER BY SUM(oi.line_total) DESC, COALESCE(o.beneficiary_staff_id, 0) ASC";

// Columns: beneficiary id (integer), name (text or null), orders (integer), line sum (REAL, money).
Result<StaffConsumptionRow> staff_consumption_from_row(const store::Statement& row) {
    // The col calls share one failure slot that is looked at once, after the last column, so no
    // row with a failed read gets out.
    std::optional<Error> failure;
    StaffConsumptionRow out;
    col(row, 0, out.staff_id, failure);
    col(row, 1, out.name, failure);
    col(row, 2, out.count, failure);
    col(row, 3, out.total, failure);
    out.total = round2(out.total);
    if (failure) return fail(std::move(*failure));
    return out;
}

Result<std::int64_t> id_from_row(const store::Statement& row) { return row.get<std::int64_t>(0); }

}  // namespace

// The keys are set in byte order; a new key belongs at its sorted place.
json::OrderedJson staff_consumption_row_json(const StaffConsumptionRow& row) {
    json::OrderedJson j = json::OrderedJson::object();
    j["count"] = row.count;
    j["name"] = or_null(row.name);
    j["staffId"] = row.staff_id;
    j["total"] = row.total;
    return j;
}

json::OrderedJson product_sale_json(const reports::ProductSale& sale) {
    json::OrderedJson j = json::OrderedJson::object();
    j["name"] = sale.name;
    j["qty"] = sale.qty;
    j["revenue"] = sale.revenue;
    return j;
}

Status is_free_order_source(std::string_view source) {
    if (source == "personel" || source == "bedelsiz") return {};
    return fail(fmt::format("gecersiz kaynak: {}", source));
}

Result<std::vector<orders::OrderRecord>> source_orders_of_day(store::Connection& conn, std::string_view day,
                                                              std::string_view source) {
    auto ids = reports::detail::query_list<std::int64_t>(conn, kSourceOrderIds, id_from_row, day, source);
    if (!ids) return fail(std::move(ids.error()));
    std::vector<orders::OrderRecord> out;
    out.reserve(ids->size());
    // The records are read one by one after the id list is complete, in the order of that list.
    for (const std::int64_t id : *ids) {
        auto order = orders::order_by_id(conn, id);
        if (!order) return fail(std::move(order.error()));
        out.push_back(std::move(*order));
    }
    return out;
}

// The join yields one row per live line, hence the distinct count: one order with lines of 10, 5
// and 2.5 gives count 1 and total 17.5. An order without a live line does not show up at all.
Result<std::vector<StaffConsumptionRow>> personnel_by_staff(store::Connection& conn, std::string_view first_day,
                                                            std::string_view last_day) {
    return reports::detail::query_list<StaffConsumptionRow>(conn, kPersonnelByStaff, staff_consumption_from_row,
                                                            first_day, last_day);
}

}  // namespace tavolin::consumption
