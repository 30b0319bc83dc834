#include "core/pos/orders/refund_stock.hpp"

#include <cstdint>
#include <utility>
#include <vector>

#include "core/pos/stock/stock.hpp"

namespace tavolin::orders {

std::optional<std::string> normalize_stock_disposition(std::optional<std::string_view> trimmed) {
    if (trimmed && (*trimmed == "waste" || *trimmed == "restock")) return std::string(*trimmed);
    return std::nullopt;
}

Status restock_refunded_order(store::Connection& conn, std::string_view order_uid, std::span<const StockLine> lines,
                              bool full_refund, SysTime now) {
    if (!full_refund) return deduct_recipe_stock(conn, order_uid, lines, "refund_restock", +1.0, now);

    // Waste movements stay out of the net: stock an earlier refund gave back and wasted is handled, and returning
    // it again would put goods on the shelf that were thrown away.
    auto open = conn.query_rows<std::int64_t, double>(
        "SELECT stock_item_id, COALESCE(SUM(delta), 0) FROM stock_movements WHERE ref_order_uid = ?1 "
        "AND reason IN ('sale', 'void', 'refund_restock') GROUP BY stock_item_id ORDER BY stock_item_id",
        order_uid);
    if (!open) return fail(std::move(open.error()));
    const std::string at = format_rfc3339(now);
    for (const auto& [item, net] : *open) {
        if (!(net < 0)) continue;
        if (auto s = stock::insert_stock_movement(conn, item, -net, "refund_restock", order_uid, at); !s) return s;
    }
    return {};
}

Status apply_refund_stock_disposition(store::Connection& conn, std::string_view order_uid,
                                      std::span<const StockLine> lines, std::optional<std::string_view> disposition,
                                      bool full_refund, SysTime now) {
    const auto kind = normalize_stock_disposition(disposition);
    if (!kind) return {};
    auto mark = stock::last_stock_movement_id(conn);
    if (!mark) return fail(std::move(mark.error()));
    if (auto s = restock_refunded_order(conn, order_uid, lines, full_refund, now); !s) return s;
    if (*kind != "waste") return {};
    return stock::waste_voided_order(conn, order_uid, *mark, now);
}

}  // namespace tavolin::orders
