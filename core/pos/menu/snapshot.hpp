#pragma once

// The whole local menu in one answer, for every screen that shows or sells items: categories, items with their
// modifier groups and each group's options, and when the menu was last pulled.

#include <nlohmann/json.hpp>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::menu {

// {categories, items, synced_at}, members in a fixed order; every row is listed, deleted and inactive ones too.
// A group linked to several items appears, with its options, under each of them.
Result<nlohmann::ordered_json> menu_snapshot(store::Connection& conn);

}  // namespace tavolin::menu
