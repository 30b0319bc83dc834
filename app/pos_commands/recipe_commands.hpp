#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/pos/stock/recipes.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// Recipes: pos_recipe_get (no guard) and pos_recipe_set (a logged-in manager while PIN mode is on, and the stock
// capability), each under one hold of the store lock. The clock is the Clock in the application state when one was
// put there (tests), else the wall clock.
void register_recipe_commands(CommandTable& table);

Result<std::vector<stock::RecipeLine>> pos_recipe_get(App& app, std::int64_t menu_item_id);
Result<std::vector<stock::RecipeLine>> pos_recipe_set(App& app, std::int64_t menu_item_id,
                                                      std::vector<stock::RecipeLine> lines);

}  // namespace tavolin::app
