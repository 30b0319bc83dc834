/*
 * Lists the closed bills of one business day with the money refunded on them and the number of
 * orders that can still give some back, and reads the refundable orders of a single bill. The
 * listing runs one query for bills and one for orders and joins them in memory by bill id. Refunds
 * are summed in cents and turned into lira before they are shown or compared.
 */
#include "core/pos/closing/closed_bills.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/pos/orders/session_view.hpp"
#include "core/pos/refunds/refund.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/util/money.hpp"

namespace tavolin::closing {

namespace {

using OJson = nlohmann::ordered_json;

// The same two sources are excluded in the SQL of closed_sessions; both places have to change
// together, or the count and the order list would follow different rules.
bool refundable_source(std::string_view source) { return source != "personel" && source != "bedelsiz"; }

// What the second query needs to know about an order's bill: the bill's index in the result list,
// and the amounts bill_refundable_share takes.
struct BillShareBase {
    std::size_t row = 0;
    double total = 0;
    double remote_total = 0;
    double cash_rounding_diff = 0;
    double live_sum = 0;
};

}  // namespace

// An ordered JSON object keeps its keys in the order they are set here; missing optional values
// are written as null and not left out.
void to_json(OJson& j, const ClosedSessionRow& row) {
    j = OJson::object();
    j["session_local_id"] = row.session_local_id;
    j["table_no"] = row.table_no;
    j["table_label"] = store::or_null(row.table_label);
    j["total"] = row.total;
    j["closed_at"] = store::or_null(row.closed_at);
    j["payment_method"] = store::or_null(row.payment_method);
    j["refunded_total"] = row.refunded_total;
    j["refundable_order_count"] = row.refundable_order_count;
}

// The refunded sum covers the bill's orders whatever their status, while the live sum leaves void
// ones out, so a refund on an order voided later still shows in refunded_total.
Result<std::vector<ClosedSessionRow>> closed_sessions(Connection& conn, const std::string& day) {
    auto bills = conn.query_rows<std::int64_t, std::string, std::optional<std::string>, double,
                                 std::optional<std::string>, std::optional<std::string>, std::int64_t, double, double,
                                 double>(
        "SELECT s.local_id, s.table_no, s.table_label, s.total, s.closed_at, s.payment_method, "
        "COALESCE((SELECT SUM(r.amount_cents) FROM orders o JOIN refunds r ON r.order_local_id = o.local_id "
        "WHERE o.session_local_id = s.local_id), 0), COALESCE(s.remote_total, 0), COALESCE(s.cash_rounding_diff, 0), "
        "COALESCE((SELECT SUM(o.total) FROM orders o WHERE o.session_local_id = s.local_id AND o.status != 'void'), "
        "0) FROM sessions s WHERE s.status = 'closed' AND s.settled_day = ?1 "
        "ORDER BY s.closed_at DESC, s.local_id DESC",
        day);
    if (!bills) return fail(std::move(bills.error()));
    std::vector<ClosedSessionRow> out;
    out.reserve(bills->size());
    std::unordered_map<std::int64_t, BillShareBase> base;
    for (const auto& [id, table_no, label, total, closed_at, method, refunded_cents, remote, rounding, live] : *bills) {
        // out.size() is taken before the push below, so it is the index this bill is about to get.
        // An index stays valid however the vector stores its rows.
        base[id] = BillShareBase{out.size(), total, remote, rounding, live};
        out.push_back(
            ClosedSessionRow{id, table_no, label, total, closed_at, method, round2(cents_to_lira(refunded_cents)), 0});
    }
    if (out.empty()) return out;

    // Each order is measured against what the refund would let it give back, so a counted order is never refused.
    auto candidates = conn.query_rows<std::int64_t, double, std::int64_t>(
        "SELECT o.session_local_id, o.total, COALESCE((SELECT SUM(r.amount_cents) FROM refunds r "
        "WHERE r.order_local_id = o.local_id), 0) FROM sessions s JOIN orders o ON o.session_local_id = s.local_id "
        "WHERE s.status = 'closed' AND s.settled_day = ?1 AND o.status != 'void' "
        "AND o.source NOT IN ('personel', 'bedelsiz')",
        day);
    if (!candidates) return fail(std::move(candidates.error()));
    for (const auto& [session, order_total, refunded_cents] : *candidates) {
        const auto it = base.find(session);
        if (it == base.end()) continue;
        const BillShareBase& b = it->second;
        const double refundable =
            refunds::bill_refundable_share(order_total, b.total, b.remote_total, b.cash_rounding_diff, b.live_sum);
        // Rounding removes floating-point residue before the test. With 40.00 refundable, 4000
        // cents refunded leave 0 and the order is not counted; 3999 cents leave 0.01 and it is.
        if (round2(refundable - cents_to_lira(refunded_cents)) > 0) ++out[b.row].refundable_order_count;
    }
    return out;
}

// Filters by status and source only, not by what is left to refund: an order already refunded in
// full is still listed here, though closed_sessions does not count it.
Result<std::vector<orders::OrderRecord>> closed_session_orders(Connection& conn, std::int64_t session_local_id) {
    auto all = orders::session_orders(conn, session_local_id);
    if (!all) return fail(std::move(all.error()));
    std::erase_if(*all,
                  [](const orders::OrderRecord& o) { return o.status == "void" || !refundable_source(o.source); });
    return all;
}

}  // namespace tavolin::closing
