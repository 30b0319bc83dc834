/*
 * Turns rows of the fiscal queries into records: one reader gives an order line as JSON with
 * amounts in kuruş, the other a stored event. Both read each column by position into a local,
 * collect an error in one shared slot, and check that slot before they use or return anything.
 */
#include "core/pos/fiscal/event_rows.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "core/pos/store/row_read.hpp"
#include "core/util/money.hpp"

namespace tavolin::fiscal {

using store::col;

Result<json::Json> fiscal_line_from_row(const store::Statement& row) {
    std::optional<Error> failure;
    std::string name;
    std::int64_t qty = 0;
    double unit_price = 0;
    double line_total = 0;
    std::optional<double> vat;
    // The positions follow the SELECT list of business_lines in events.cpp; changing the column
    // order there means changing it here.
    col(row, 0, name, failure);
    col(row, 1, qty, failure);
    col(row, 2, unit_price, failure);
    col(row, 3, line_total, failure);
    col(row, 4, vat, failure);
    if (failure) return fail(std::move(*failure));
    // json::Json keeps its keys in byte order, which is the line's written order.
    json::Json line = json::Json::object();
    // Prices are stored in lira and written as whole kuruş, so 12.50 becomes 1250.
    line["line_total_kurus"] = to_cents(line_total);
    line["name"] = std::move(name);
    line["qty"] = qty;
    line["unit_price_kurus"] = to_cents(unit_price);
    // A rate that is not finite has no JSON number form.
    line["vat"] = store::finite_or_null<json::Json>(vat);
    return line;
}

Result<FiscalEvent> fiscal_event_from_row(const store::Statement& row) {
    std::optional<Error> failure;
    FiscalEvent out;
    // Positions are tied to the query's column order, so a new column belongs at the end of both.
    col(row, 0, out.id, failure);
    col(row, 1, out.kind, failure);
    col(row, 2, out.order_local_id, failure);
    col(row, 3, out.day_session_id, failure);
    col(row, 4, out.payload_json, failure);
    col(row, 5, out.created_at, failure);
    col(row, 6, out.exported_at, failure);
    col(row, 7, out.export_status, failure);
    col(row, 8, out.business_id, failure);
    col(row, 9, out.business_z_no, failure);
    col(row, 10, out.group_uid, failure);
    col(row, 11, out.business_code, failure);
    if (failure) return fail(std::move(*failure));
    return out;
}

}  // namespace tavolin::fiscal
