#pragma once

// What a refund does to the stock: the refunded goods go back on the shelf ("restock") or are booked as waste
// ("waste"). Either way only what no earlier refund of the order handled moves, and waste is exactly what this
// refund gave back.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/pos/orders/stock_deduction.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::orders {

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
