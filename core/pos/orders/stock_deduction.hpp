#pragma once

// Recipe stock of sold lines: every menu item reached takes its ingredients off the stock items, and a box menu
// first moves the items it contains. Refunds run the same walk with the opposite sign, so the stock given back is
// what the sale took as long as recipes and companions are unchanged.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::orders {

// One sold (or returned) line: the menu item, when the line has one, and its quantity.
struct StockLine {
    std::optional<std::int64_t> menu_item_id;
    std::int64_t qty = 0;
};

// Box menus nest at most this many levels below the sold item; the bound also ends box menus that name each
// other.
inline constexpr unsigned kMaxBoxMenuDepth = 5;

// Writes one movement per recipe row reached, delta = qty_per_unit × qty × multiplier, all stamped with one time
// (a sale passes "sale" and −1, a partial refund "refund_restock" and +1). Runs on the caller's connection inside
// the caller's transaction and opens none; the first database failure is returned and the caller rolls back.
// Data problems (unknown items, bad companions, no recipe) move nothing and never fail.
Status deduct_recipe_stock(store::Connection& conn, std::string_view ref_order_uid, std::span<const StockLine> lines,
                           std::string_view reason, double multiplier, SysTime now = std::chrono::system_clock::now());

// A box menu's companions first (depth + 1 each), then the item's own recipe; nothing above kMaxBoxMenuDepth or
// for an item without a row.
Status move_item_stock(store::Connection& conn, std::int64_t menu_item_id, double units, std::string_view ref_order_uid,
                       std::string_view created_at, std::string_view reason, unsigned depth);

// The item's live recipe rows, read completely before the first movement is written; a delta of exactly 0 writes
// nothing.
Status move_recipe_stock(store::Connection& conn, std::int64_t menu_item_id, double units,
                         std::string_view ref_order_uid, std::string_view created_at, std::string_view reason);

}  // namespace tavolin::orders
