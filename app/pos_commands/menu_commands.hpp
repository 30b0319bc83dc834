#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/pos/menu/editor.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// The menu editor: pos_menu_create_category, pos_menu_update_category, pos_menu_delete_category,
// pos_menu_create_item, pos_menu_update_item, pos_menu_delete_item, pos_menu_set_item_available. Each runs behind
// the menu-edit guard under one hold of the store lock. The clock is the Clock in the application state when one
// was put there (tests), else the wall clock.
void register_menu_commands(CommandTable& table);

Result<nlohmann::ordered_json> pos_menu_create_category(App& app, menu::CategoryInput input);
Result<nlohmann::ordered_json> pos_menu_update_category(App& app, std::int64_t id, menu::CategoryInput input);
Status pos_menu_delete_category(App& app, std::int64_t id);
Result<nlohmann::ordered_json> pos_menu_create_item(App& app, menu::MenuItemInput input);
Result<nlohmann::ordered_json> pos_menu_update_item(App& app, std::int64_t id, menu::MenuItemInput input);
Status pos_menu_delete_item(App& app, std::int64_t id);
Result<nlohmann::ordered_json> pos_menu_set_item_available(App& app, std::int64_t id, bool available);

}  // namespace tavolin::app
