#pragma once

// The menu as the user interface and the cloud's menu read see it: categories, items with their modifier groups
// and options. The caller holds the store lock for the whole command; nothing here takes a lock or opens a
// transaction of its own.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::menu {

struct ModifierOption {
    std::int64_t id = 0;
    std::string name;
    double price_delta = 0;
    bool is_default = false;
    std::int64_t max_qty = 0;
    friend bool operator==(const ModifierOption&, const ModifierOption&) = default;
};

struct ModifierGroup {
    std::int64_t id = 0;
    std::string name;
    std::string type;
    bool is_required = false;
    std::int64_t min_select = 0;
    std::int64_t max_select = 0;
    std::vector<ModifierOption> options;
    friend bool operator==(const ModifierGroup&, const ModifierGroup&) = default;
};

struct MenuItem {
    std::int64_t id = 0;
    std::optional<std::int64_t> category_id;
    std::string name;
    double price = 0;
    bool is_available = true;
    std::int64_t sort_order = 0;
    std::vector<ModifierGroup> modifier_groups;
    bool is_box_menu = false;
    bool no_solo_ticket = false;
    std::int64_t business_id = 1;
    std::int64_t cost_cents = 0;
    std::optional<std::string> image_url;
    std::int64_t image_rev = 0;
    std::optional<std::string> image_local;
    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct MenuCategory {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> station;
    std::int64_t sort_order = 0;
    bool is_active = true;
    friend bool operator==(const MenuCategory&, const MenuCategory&) = default;
};

// The records with their members in declared order; absent values are null.
nlohmann::ordered_json menu_item_to_json(const MenuItem& item);
nlohmann::ordered_json category_to_json(const MenuCategory& category);
nlohmann::ordered_json to_json(const ModifierGroup& group);
nlohmann::ordered_json to_json(const ModifierOption& option);

// The item with its linked groups (by the group's sort_order, then id) and each group's options (likewise),
// deleted rows included; "urun bulunamadi: <id>" when there is no such item. A link to a missing group yields
// nothing; a row of the wrong storage type fails the whole read.
Result<MenuItem> menu_item_with_modifiers(store::Connection& conn, std::int64_t id);
// "kategori bulunamadi: <id>" when there is no such category.
Result<MenuCategory> category_row(store::Connection& conn, std::int64_t id);

// The VAT rate a line of this item is sold at, in percent: the item's own `vat_rate` when it has one, else the
// quick-sale rate setting (also for no item, a missing item or a failed read).
double item_vat_rate(store::Connection& conn, std::optional<std::int64_t> menu_item_id);

}  // namespace tavolin::menu
