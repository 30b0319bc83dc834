#pragma once

// The stock screen's work on stock items: create, edit, delete, and the two lists. Each writing operation runs
// under the caller's hold of the store lock: first the manager and stock guards, then its checks, then the row,
// its movement and its outbox row in one transaction of its own, then the item is read back. The caller must not
// have a transaction open.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/pos/stock/stock.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::stock {

// A stock item as the user interface sends it, before normalisation.
struct StockItemInput {
    std::optional<std::string> sku;
    std::string name;
    std::string unit = "adet";
    double qty_on_hand = 0;
    std::optional<double> low_threshold;
    std::int64_t unit_cost_cents = 0;

    friend bool operator==(const StockItemInput&, const StockItemInput&) = default;
};

// An object with snake_case members, or an array of up to six values in the member order above. An absent member
// takes its default and other keys are ignored; `sku` and `low_threshold` may be null, and so may
// `unit_cost_cents` (the user interface sends null for no cost), which then is 0. Any other member of the wrong
// type, or null, refuses the whole input.
Status from_json_strict(const nlohmann::json& v, StockItemInput& out);

// The values as they are stored: sku and unit trimmed (a blank sku is none, a blank unit "adet"), the name trimmed
// and not empty ("stok kalemi adi bos olamaz"), the quantity on hundredths, a negative cost 0. The threshold is
// taken as it is.
Result<StockItemInput> normalize_stock_input(const StockItemInput& input);

// A new live item (rev 1, source "pos") with an "opening" movement when its quantity is not zero.
Result<StockItem> create_stock_item(store::Connection& conn, const StockItemInput& input,
                                    SysTime now = std::chrono::system_clock::now());

// Replaces the live item's values; a change of quantity (on hundredths) is booked as a "manual_edit" movement.
// There is no negative-stock guard: the edit sets what was counted.
Result<StockItem> update_stock_item(store::Connection& conn, std::int64_t local_id, const StockItemInput& input,
                                    SysTime now = std::chrono::system_clock::now());

// Marks the live item and its live recipe lines deleted and queues each of them. Movements and quantity stay.
Status delete_stock_item(store::Connection& conn, std::int64_t local_id,
                         SysTime now = std::chrono::system_clock::now());

// The live items by name, then local id (byte order of the name, as the database compares it).
Result<std::vector<StockItem>> list_stock_items(store::Connection& conn);

// The live items at or below their threshold, deepest shortfall first, then by name. No threshold, never low.
Result<std::vector<StockItem>> low_stock_items(store::Connection& conn);

}  // namespace tavolin::stock
