/*
 * Loads menu rows into records and turns those records into JSON. menu_item_with_modifiers reads
 * the item row, then read_groups fetches its linked groups and calls read_options for each; the
 * JSON builders follow the same nesting. These reads stop at the first error and return no partial
 * record. They use the caller's connection, so the editor can call them inside its transaction and
 * see its own uncommitted writes. item_vat_rate differs in that it falls back to a setting instead
 * of reporting failure.
 */
#include "core/pos/menu/records.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "core/pos/menu/row_reader.hpp"
#include "core/pos/store/pos_settings.hpp"
#include "core/pos/store/row_read.hpp"

namespace tavolin::menu {
namespace {

using Json = nlohmann::ordered_json;

using detail::read_row;

// A group without options gives an empty vector, not an error. The id breaks ties in sort_order,
// so options 9 and 4 with equal sort_order come out as 4, 9 on every read.
Result<std::vector<ModifierOption>> read_options(store::Connection& conn, std::int64_t group_id) {
    auto stmt = conn.prepare(
        "SELECT id, name, price_delta, is_default, max_qty FROM menu_modifiers WHERE group_id = ?1 "
        "ORDER BY sort_order, id");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind_all(group_id); !b) return fail(std::move(b.error()));
    std::vector<ModifierOption> out;
    while (true) {
        auto row = stmt->step();
        if (!row) return fail(std::move(row.error()));
        if (!*row) break;
        ModifierOption o;
        // Columns are matched to fields by position alone, so the SELECT list and this argument
        // list must change together.
        if (auto s = read_row(*stmt, o.id, o.name, o.price_delta, o.is_default, o.max_qty); !s) {
            return fail(std::move(s.error()));
        }
        out.push_back(std::move(o));
    }
    return out;
}

Result<std::vector<ModifierGroup>> read_groups(store::Connection& conn, std::int64_t item_id) {
    auto stmt = conn.prepare(
        "SELECT g.id, g.name, g.type, g.is_required, g.min_select, g.max_select FROM menu_item_modifier_groups l "
        "JOIN menu_modifier_groups g ON g.id = l.group_id WHERE l.menu_item_id = ?1 ORDER BY g.sort_order, g.id");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind_all(item_id); !b) return fail(std::move(b.error()));
    std::vector<ModifierGroup> out;
    while (true) {
        auto row = stmt->step();
        if (!row) return fail(std::move(row.error()));
        if (!*row) break;
        ModifierGroup g;
        if (auto s = read_row(*stmt, g.id, g.name, g.type, g.is_required, g.min_select, g.max_select); !s) {
            return fail(std::move(s.error()));
        }
        out.push_back(std::move(g));
    }
    // Options are fetched only after the group rows have been read to the end, with one query per
    // group: an item with three groups costs four queries here.
    for (auto& g : out) {
        auto options = read_options(conn, g.id);
        // One unreadable option discards the groups already loaded, so a caller does not mistake a
        // partial list for the full one.
        if (!options) return fail(std::move(options.error()));
        g.options = std::move(*options);
    }
    return out;
}

}  // namespace

// ordered_json keeps insertion order, so the sequence of these assignments is the key order in the
// output; the other builders depend on this too.
Json to_json(const ModifierOption& o) {
    Json j = Json::object();
    j["id"] = o.id;
    j["name"] = o.name;
    j["price_delta"] = o.price_delta;
    j["is_default"] = o.is_default;
    j["max_qty"] = o.max_qty;
    return j;
}

Json to_json(const ModifierGroup& g) {
    // Created as an array up front, so a group without options is written as [] and not as null.
    Json options = Json::array();
    for (const auto& o : g.options) options.push_back(to_json(o));
    Json j = Json::object();
    j["id"] = g.id;
    j["name"] = g.name;
    j["type"] = g.type;
    j["is_required"] = g.is_required;
    j["min_select"] = g.min_select;
    j["max_select"] = g.max_select;
    j["options"] = std::move(options);
    return j;
}

Json menu_item_to_json(const MenuItem& item) {
    // Built first but moved in between sort_order and is_box_menu, which keeps the key at its
    // declared place; no groups gives [].
    Json groups = Json::array();
    for (const auto& g : item.modifier_groups) groups.push_back(to_json(g));
    Json j = Json::object();
    j["id"] = item.id;
    j["category_id"] = store::or_null(item.category_id);
    j["name"] = item.name;
    j["price"] = item.price;
    j["is_available"] = item.is_available;
    j["sort_order"] = item.sort_order;
    j["modifier_groups"] = std::move(groups);
    j["is_box_menu"] = item.is_box_menu;
    j["no_solo_ticket"] = item.no_solo_ticket;
    j["business_id"] = item.business_id;
    j["cost_cents"] = item.cost_cents;
    j["image_url"] = store::or_null(item.image_url);
    j["image_rev"] = item.image_rev;
    j["image_local"] = store::or_null(item.image_local);
    return j;
}

Json category_to_json(const MenuCategory& c) {
    Json j = Json::object();
    j["id"] = c.id;
    j["name"] = c.name;
    j["station"] = store::or_null(c.station);
    j["sort_order"] = c.sort_order;
    j["is_active"] = c.is_active;
    return j;
}

// The two COALESCE columns fill fields that cannot hold null, so NULL reads as false or 0.
// category_id, image_url and image_local go into optionals and keep their NULL.
Result<MenuItem> menu_item_with_modifiers(store::Connection& conn, std::int64_t id) {
    auto stmt = conn.prepare(
        "SELECT id, category_id, name, price, is_available, sort_order, is_box_menu, business_id, cost_cents, "
        "COALESCE(no_solo_ticket, 0), image_url, COALESCE(image_rev, 0), image_local FROM menu_items WHERE id = ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind_all(id); !b) return fail(std::move(b.error()));
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));
    // A missing row is an error here rather than an empty item, and it is settled before any group
    // is read.
    if (!*row) return fail(fmt::format("urun bulunamadi: {}", id));
    MenuItem item;
    if (auto s = read_row(*stmt, item.id, item.category_id, item.name, item.price, item.is_available, item.sort_order,
                          item.is_box_menu, item.business_id, item.cost_cents, item.no_solo_ticket, item.image_url,
                          item.image_rev, item.image_local);
        !s) {
        return fail(std::move(s.error()));
    }
    auto groups = read_groups(conn, id);
    if (!groups) return fail(std::move(groups.error()));
    item.modifier_groups = std::move(*groups);
    return item;
}

Result<MenuCategory> category_row(store::Connection& conn, std::int64_t id) {
    // The column order has to match the read_row call below; station is the one field here that
    // may be empty.
    auto stmt = conn.prepare("SELECT id, name, station, sort_order, is_active FROM menu_categories WHERE id = ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind_all(id); !b) return fail(std::move(b.error()));
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return fail(fmt::format("kategori bulunamadi: {}", id));
    MenuCategory c;
    if (auto s = read_row(*stmt, c.id, c.name, c.station, c.sort_order, c.is_active); !s) {
        return fail(std::move(s.error()));
    }
    return c;
}

double item_vat_rate(store::Connection& conn, std::optional<std::int64_t> menu_item_id) {
    if (menu_item_id) {
        auto rate = conn.query_value<double>("SELECT vat_rate FROM menu_items WHERE id = ?1", *menu_item_id);
        // The tests run in this order because each guards the next dereference: query succeeded,
        // value present, value usable. A rate of 0 counts as the item's own and is returned, while
        // -1 or infinity falls through to the setting.
        if (rate && *rate && std::isfinite(**rate) && **rate >= 0) return **rate;
    }
    return store::quick_sale_vat_rate_setting(conn);
}

}  // namespace tavolin::menu
