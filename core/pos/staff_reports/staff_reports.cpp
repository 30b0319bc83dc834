#include "core/pos/staff_reports/staff_reports.hpp"

#include <array>
#include <ctime>

#include "core/pos/reports/report_query.hpp"
#include "core/pos/reports/sections.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/util/money.hpp"

namespace tavolin::staff_reports {

namespace {

using store::col;
using store::or_null;

// Counter orders by their day, table orders by a payment of their bill settled on the day, in both halves only the
// sales that are someone's turnover (neither voided nor given away). The bills are found
// first (the payments' settled_day index), so an order counts once however many of its bill's payments fall on
// the day; an order that is both is counted in both halves, as a counter sale and a paid bill.
constexpr std::string_view kStaffSales =
    "SELECT o.staff_id, COALESCE(s.name, ''), COUNT(*), COALESCE(SUM(o.total), 0) FROM ("
    "SELECT staff_id, total FROM orders WHERE day = ?1 AND queue_no IS NOT NULL "
    "AND status != 'void' AND source NOT IN ('personel', 'bedelsiz') UNION ALL "
    "SELECT staff_id, total FROM orders WHERE session_local_id IN "
    "(SELECT session_local_id FROM session_payments WHERE settled_day = ?1) "
    "AND status != 'void' AND source NOT IN ('personel', 'bedelsiz')) o LEFT JOIN staff s ON s.id = o.staff_id "
    "GROUP BY o.staff_id ORDER BY SUM(o.total) DESC, o.staff_id ASC";

// Orders filed under the days (?1..?2), and orders without a day created in the window [?3, ?4). The second half
// must take the creation-time range: the table orders of every year have no day, so the day index would read them
// all ("+day" keeps it off). A staff id that names no staff row falls into the group of no id through the join.
constexpr std::string_view kStaffAudit =
    "SELECT s.id, s.name, "
    "COALESCE(SUM(o.status = 'void'), 0), "
    "COALESCE(SUM(CASE WHEN o.status = 'void' THEN o.total END), 0), "
    "COALESCE(SUM(o.status != 'void' AND o.source IN ('personel', 'bedelsiz')), 0), "
    "COALESCE(SUM(CASE WHEN o.status != 'void' AND o.source IN ('personel', 'bedelsiz') THEN o.total END), 0), "
    "COALESCE(SUM(CASE WHEN o.status != 'void' AND COALESCE(o.discount_type, '') != 'kampanya' "
    "THEN o.discount_applied END), 0), "
    "COALESCE(SUM(CASE WHEN o.status != 'void' AND o.source NOT IN ('personel', 'bedelsiz') THEN o.total END), 0) "
    "FROM ("
    "SELECT staff_id, status, source, total, discount_type, discount_applied FROM orders "
    "WHERE day BETWEEN ?1 AND ?2"
    " UNION ALL "
    "SELECT staff_id, status, source, total, discount_type, discount_applied FROM orders "
    "WHERE created_at >= ?3 AND created_at < ?4 AND (+day IS NULL OR +day = '')"
    ") o LEFT JOIN staff s ON s.id = o.staff_id "
    "GROUP BY s.id ORDER BY 4 DESC, 6 DESC, s.id IS NULL, s.id ASC";

template <class R>
Result<R> finish(R out, std::optional<Error>& failure) {
    if (failure) return fail(std::move(*failure));
    return out;
}

// Columns: staff id (integer or null), name (text), count (integer), revenue (REAL, money).
Result<StaffSalesRow> staff_sales_from_row(const store::Statement& row) {
    std::optional<Error> failure;
    StaffSalesRow out;
    col(row, 0, out.staff_id, failure);
    col(row, 1, out.name, failure);
    col(row, 2, out.order_count, failure);
    col(row, 3, out.revenue, failure);
    out.revenue = round2(out.revenue);
    if (!out.staff_id || out.name.empty()) out.name = "Damgasız";
    return finish(std::move(out), failure);
}

// Columns: staff id (integer or null), name (text or null), then void count, void total, complimentary count,
// complimentary total, discount total and sales total (integers and REALs, money).
Result<StaffAuditRow> staff_audit_from_row(const store::Statement& row) {
    std::optional<Error> failure;
    StaffAuditRow out;
    std::optional<std::string> name;
    col(row, 0, out.staff_id, failure);
    col(row, 1, name, failure);
    col(row, 2, out.void_count, failure);
    col(row, 3, out.void_total, failure);
    col(row, 4, out.comp_count, failure);
    col(row, 5, out.comp_total, failure);
    col(row, 6, out.discount_total, failure);
    col(row, 7, out.sales_total, failure);
    out.staff_name = out.staff_id ? name.value_or("") : "Bilinmiyor";
    for (double* money : {&out.void_total, &out.comp_total, &out.discount_total, &out.sales_total}) {
        *money = round2(*money);
    }
    return finish(std::move(out), failure);
}

}  // namespace

json::OrderedJson staff_sales_row_json(const StaffSalesRow& row) {
    json::OrderedJson j = json::OrderedJson::object();
    j["staff_id"] = or_null(row.staff_id);
    j["name"] = row.name;
    j["order_count"] = row.order_count;
    j["revenue"] = row.revenue;
    return j;
}

json::OrderedJson staff_audit_row_json(const StaffAuditRow& row) {
    json::OrderedJson j = json::OrderedJson::object();
    j["staff_id"] = or_null(row.staff_id);
    j["staff_name"] = row.staff_name;
    j["void_count"] = row.void_count;
    j["void_total"] = row.void_total;
    j["comp_count"] = row.comp_count;
    j["comp_total"] = row.comp_total;
    j["discount_total"] = row.discount_total;
    j["sales_total"] = row.sales_total;
    return j;
}

std::string local_date(SysTime now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr) return format_rfc3339(now).substr(0, 10);
    std::array<char, 16> buf{};
    const std::size_t n = std::strftime(buf.data(), buf.size(), "%Y-%m-%d", &local);
    return std::string(buf.data(), n);
}

Result<std::vector<StaffSalesRow>> staff_sales(store::Connection& conn, std::string_view day) {
    return reports::detail::query_list<StaffSalesRow>(conn, kStaffSales, staff_sales_from_row, day);
}

Result<std::vector<StaffAuditRow>> staff_audit_report(store::Connection& conn, std::string_view first_day,
                                                      std::string_view last_day) {
    auto window = reports::day_range_window(first_day, last_day);
    if (!window) return fail(std::move(window.error()));
    return reports::detail::query_list<StaffAuditRow>(conn, kStaffAudit, staff_audit_from_row, first_day, last_day,
                                                      window->first, window->second);
}

}  // namespace tavolin::staff_reports
