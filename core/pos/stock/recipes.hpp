#pragma once

// Recipes: which stock items one unit of a menu item consumes, and how much of each. Lines are master data shared
// with the cloud, so a removed line is only marked deleted, and a pair removed and listed again revives its row
// (same uid, higher rev).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>
#include <vector>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::stock {

// One line of a recipe as the commands exchange it.
struct RecipeLine {
    std::int64_t stock_item_id = 0;
    double qty_per_unit = 0;

    friend bool operator==(const RecipeLine&, const RecipeLine&) = default;
};

// {"stock_item_id", "qty_per_unit"}, in this order.
void to_json(nlohmann::ordered_json& j, const RecipeLine& line);
// An object with both fields (other keys ignored), or a two-element array in the same order.
Status from_json_strict(const nlohmann::json& v, RecipeLine& out);

// The live lines of the menu item, ascending by stock item id.
Result<std::vector<RecipeLine>> recipe_lines(store::Connection& conn, std::int64_t menu_item_id);

// Queues the row's current values (live or deleted) as its recipe.upsert outbox row, giving it a uid first when it
// has none. The key holds the rev, so every change is a row of its own. An id without a row queues nothing. Runs
// in the caller's transaction.
Status save_recipe_outbox(store::Connection& conn, std::int64_t local_id,
                          SysTime now = std::chrono::system_clock::now());

struct WrittenRecipeLine {
    std::int64_t local_id = 0;
    bool created = false;
};

// Sets the amount of the pair's row, live or deleted (reviving it), or inserts the row. Nothing is queued. Runs in
// the caller's transaction.
Result<WrittenRecipeLine> write_recipe_line(store::Connection& conn, std::int64_t menu_item_id,
                                            std::int64_t stock_item_id, double qty_per_unit, std::string_view at);

// Replaces the item's whole recipe behind the manager and stock guards, in a transaction of its own: every live
// line is marked deleted, then each given line with an amount above 0 updates (and revives) the row of its pair or
// inserts one; a later entry for the same stock item wins. Every row of the item, old and new, is queued. Returns
// the live lines afterwards. The caller must not have a transaction open.
Result<std::vector<RecipeLine>> set_recipe(store::Connection& conn, std::int64_t menu_item_id,
                                           std::span<const RecipeLine> lines,
                                           SysTime now = std::chrono::system_clock::now());

}  // namespace tavolin::stock
