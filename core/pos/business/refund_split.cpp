/*
 * Divides the money of one refund among businesses. It loads the refund, then either books each
 * refunded line to the business that sold the item or, when the lines cannot tell, spreads the
 * whole amount by the order's remaining line totals. Both ways collect into one sorted map, which
 * becomes the answer.
 */
#include "core/pos/business/refund_split.hpp"

#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "core/pos/orders/alloc.hpp"
#include "core/pos/orders/refund_stock.hpp"
#include "core/util/money.hpp"

namespace tavolin::business {
namespace {

// The map's key order gives the promised order, since an empty optional compares less than any
// number.
std::vector<BusinessShare> as_list(const std::map<std::optional<std::int64_t>, std::int64_t>& totals) {
    return {totals.begin(), totals.end()};
}

// The lines when every one of them names an item, else none.
std::optional<std::vector<orders::RefundLineInput>> itemised_lines(const std::string& scope,
                                                                   const std::string& lines_json) {
    if (scope != "partial") return std::nullopt;
    auto lines = orders::read_refund_line_inputs(std::string_view(lines_json));
    if (!lines || lines->empty()) return std::nullopt;
    // A single line without an item sends the whole refund to the split by weight; the two ways
    // are not mixed within one refund.
    for (const auto& l : *lines) {
        if (!l.menu_item_id) return std::nullopt;
    }
    return std::move(*lines);
}

}  // namespace

Result<std::vector<BusinessShare>> split_by_business(store::Connection& conn, std::int64_t refund_local_id) {
    auto refund = conn.query_rows<std::int64_t, std::int64_t, std::string, std::string>(
        "SELECT order_local_id, amount_cents, scope, lines_json FROM refunds WHERE local_id = ?1", refund_local_id);
    if (!refund) return fail(std::move(refund.error()));
    if (refund->empty()) return std::vector<BusinessShare>{};
    const auto& [order_id, amount_cents, scope, lines_json] = refund->front();

    std::map<std::optional<std::int64_t>, std::int64_t> totals;
    if (auto lines = itemised_lines(scope, lines_json)) {
        for (const auto& l : *lines) {
            // The unary plus keeps the planner on the order's own lines, not on every sale of the item.
            auto biz = conn.query_value<std::int64_t>(
                "SELECT business_id FROM order_items WHERE order_local_id = ?1 AND +menu_item_id = ?2 "
                "ORDER BY local_id LIMIT 1",
                order_id, *l.menu_item_id);
            if (!biz) return fail(std::move(biz.error()));
            // An item without a line in the order gives an empty optional, which is itself a key
            // here. Lines of the same business add up: 500 and 250 kuruş become 750.
            totals[*biz] += to_cents(l.amount);
        }
        return as_list(totals);
    }

    // Void lines carry no weight, so a business whose lines were all voided takes no part in the
    // split.
    auto rows = conn.query_rows<std::int64_t, double>(
        "SELECT business_id, COALESCE(SUM(line_total), 0) FROM order_items WHERE order_local_id = ?1 "
        "AND status != 'void' GROUP BY business_id ORDER BY business_id",
        order_id);
    if (!rows) return fail(std::move(rows.error()));
    std::vector<orders::BusinessWeight> weights;
    weights.reserve(rows->size());
    for (const auto& [biz, sum] : *rows) weights.emplace_back(biz, to_cents(sum));
    // Weights of 3000 and 1000 turn a refund of 1000 kuruş into 750 and 250.
    for (const auto& [biz, share] : orders::alloc_cents_by_weight(amount_cents, weights)) totals[biz] = share;
    return as_list(totals);
}

}  // namespace tavolin::business
