#pragma once

// What a refund does to the stock: the refunded goods go back on the shelf ("restock") or are booked as waste
// ("waste"). Either way only what no earlier refund of the order handled moves, and waste is exactly what this
// refund gave back.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/orders/stock_deduction.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::orders {

// One line of a partial refund; fields in the order of its array form.
struct RefundLineInput {
    std::string name;
    std::int64_t qty = 1;
    double amount = 0;  // lira
    std::optional<std::int64_t> menu_item_id;

    friend bool operator==(const RefundLineInput&, const RefundLineInput&) = default;
};

// One line from an object (keys matched exactly, unknown keys skipped, `name` required, the others defaulted when
// absent, null only for `menu_item_id`) or from an array of 1 to 4 values in field order.
Result<RefundLineInput> read_refund_line_input(const nlohmann::json& value);
// A JSON array of lines; the first bad element fails the whole list.
Result<std::vector<RefundLineInput>> read_refund_line_inputs(const nlohmann::json& value);
// The same from a stored JSON text.
Result<std::vector<RefundLineInput>> read_refund_line_inputs(std::string_view text);

// The request lines that name an item with a quantity above 0, in request order.
std::vector<StockLine> partial_stock_lines(std::span<const RefundLineInput> lines);

// What a full refund still has to move: the order's live quantities per item (lines without an item form one group)
// less the lines of the earlier refunds that moved stock; groups left above 0. Unreadable earlier lines are skipped.
Result<std::vector<StockLine>> remaining_stock_lines(store::Connection& conn, std::int64_t order_local_id);

// The refund's share of the order's live lines per VAT rate (a line without a rate at the quick-sale rate), as
// compact [{"gross":…,"rate":…}] ascending by rate, the share capped at the whole. None for a refund or an order
// total of 0 or below, or an order without live lines.
Result<std::optional<std::string>> refund_vat_breakdown(store::Connection& conn, std::int64_t order_local_id,
                                                        double refund_amount, double order_total);

// One fiscal line per breakdown row, {"name":"IADE %<rate>","qty":1,"unit_price_gross_kurus":…,"vat":…}; rows of
// 0.001 or less and rows without a numeric rate or gross are left out, unreadable text gives none.
std::vector<nlohmann::json> fiscal_refund_lines(const std::optional<std::string>& breakdown);

// "waste" or "restock" exactly (lower case, already trimmed); anything else is none.
std::optional<std::string> normalize_stock_disposition(std::optional<std::string_view> trimmed);

// Gives the refunded stock back as "refund_restock" movements. A partial refund returns the recipe quantities of
// its lines; a full refund ignores the lines and returns, per stock item, what the order's sales took and no void
// or earlier refund has given back (an earlier refund booked as waste counts as handled). Runs in the caller's
// transaction.
Status restock_refunded_order(store::Connection& conn, std::string_view order_uid, std::span<const StockLine> lines,
                              bool full_refund, SysTime now = std::chrono::system_clock::now());

// "restock": restock_refunded_order. "waste": the same, then exactly what it gave back booked out again as waste.
// None: nothing. Runs in the caller's transaction.
Status apply_refund_stock_disposition(store::Connection& conn, std::string_view order_uid,
                                      std::span<const StockLine> lines, std::optional<std::string_view> disposition,
                                      bool full_refund, SysTime now = std::chrono::system_clock::now());

}  // namespace tavolin::orders
