#pragma once

// The device's menu editor: create, update and delete categories and items, and switch an item on or off sale.
// Each operation runs under the caller's hold of the store lock: first the menu-edit guard, then its checks, then
// the row, its cascades and its change record in one transaction, then the result is read inside it. A new row's
// id is allocated before that transaction, so an id once handed out stays used even when the create is refused.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/pos/menu/records.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::menu {

// A category as the user interface sends it.
struct CategoryInput {
    std::string name;
    std::optional<std::string> station;
    std::int64_t sort_order = 0;
    bool is_active = true;
};

// An item as the user interface sends it.
struct MenuItemInput {
    std::optional<std::int64_t> category_id;
    std::string name;
    double price = 0;
    bool is_available = true;
    std::int64_t sort_order = 0;
    bool is_box_menu = false;
    bool no_solo_ticket = false;
    std::optional<std::int64_t> business_id;
    std::int64_t cost_cents = 0;
};

// Snake_case members; an absent member takes its default, other members are ignored. A member of the wrong type,
// or null where the type has no null, refuses the whole input.
Status from_json_strict(const nlohmann::json& v, CategoryInput& out);
Status from_json_strict(const nlohmann::json& v, MenuItemInput& out);

Result<MenuCategory> create_category(store::Connection& conn, const CategoryInput& input, SysTime now);
Result<MenuCategory> update_category(store::Connection& conn, std::int64_t id, const CategoryInput& input, SysTime now);
// The category's items are left without a category; they get no change record of their own.
Status delete_category(store::Connection& conn, std::int64_t id, SysTime now);

Result<MenuItem> create_item(store::Connection& conn, const MenuItemInput& input, SysTime now);
// Keeps what only the cloud writes (companions, daily limit, VAT rate, allergens, image).
Result<MenuItem> update_item(store::Connection& conn, std::int64_t id, const MenuItemInput& input, SysTime now);
Result<MenuItem> set_item_available(store::Connection& conn, std::int64_t id, bool available, SysTime now);
// Also removes the item's group links, recipe lines and bundles, and each of its groups (with its options) that no
// other item links to any more. Only the item gets a change record.
Status delete_item(store::Connection& conn, std::int64_t id, SysTime now);

}  // namespace tavolin::menu
