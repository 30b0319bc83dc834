/*
 * Carries menu edits from JSON to the database, with a change record for each edited category or
 * item. The from_json_strict overloads decode an input and leave ranges and names to the checks
 * that run later. Each create or update then passes the menu-edit guard, validates, writes the row
 * inside a transaction, calls save_menu_entity and returns the row as read back from the table.
 * That order matters, because save_menu_entity works on the stored row: it must run after an
 * insert or update, but before a delete. The delete operations also clear or detach the rows that
 * refer to the one being removed.
 */
#include "core/pos/menu/editor.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "core/pos/menu/business.hpp"
#include "core/pos/menu/change_record.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/local_id.hpp"
#include "core/util/bounds.hpp"
#include "core/util/field_text.hpp"
#include "core/util/json.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace tavolin::menu {
namespace {

using store::Connection;

// A member that the input may leave out: absent keeps the default; present, it must have the member's type
// (null included: these members have no null).
template <class T, class As>
Status read_member(const nlohmann::json& obj, std::string_view key, T& out, As as) {
    // An absent key leaves out as the caller initialised it, which is how the defaults in the
    // input structs take effect: {"name": "Su"} keeps sort_order 0 and is_active true.
    auto it = obj.find(key);
    if (it == obj.end()) return {};
    auto v = as(*it, key);
    if (!v) return fail(std::move(v.error()));
    out = std::move(*v);
    return {};
}

// A member whose null means none, as absence does.
template <class T, class Get>
Status read_nullable(const nlohmann::json& obj, std::string_view key, std::optional<T>& out, Get get) {
    // The getter does the lookup itself, so unlike read_member a successful read assigns out even
    // when the key is absent; it then becomes an empty optional.
    auto v = get(obj, key);
    if (!v) return fail(std::move(v.error()));
    out = std::move(*v);
    return {};
}

// Has to come before the member reads: find on a non-object yields end(), so read_member would
// take an array or a number for an input with its members left out.
Status must_be_object(const nlohmann::json& v) {
    if (!v.is_object()) return fail("bir JSON nesnesi bekleniyordu");
    return {};
}

// An empty station means none, so the sale screen's default station applies.
std::optional<std::string> stored_station(const std::optional<std::string>& station) {
    // Only a zero-length string becomes none. The station is not trimmed, so a single space is
    // stored as given.
    if (!station || station->empty()) return std::nullopt;
    return station;
}

// Expects the name already trimmed by the caller; that is how a name of only spaces arrives here
// empty and is refused. text_refusal hands back a message when it objects and an empty optional
// otherwise.
Status check_category_name(const std::string& trimmed) {
    if (trimmed.empty()) return fail("kategori adi bos olamaz");
    if (auto refused = text_refusal("Kategori adı", trimmed, TextKind::name)) return fail(std::move(*refused));
    return {};
}

// Shared by create_item and update_item, and run before their transaction opens. The price is
// tested as given, before the callers round it, so -0.001 is refused. A cost equal to
// kMaxAmountCents passes; above it, the dereference relies on cents_refusal having a message for
// every such cost.
Status check_item_input(const std::string& trimmed, double price, std::int64_t cost_cents) {
    if (trimmed.empty()) return fail("urun adi bos olamaz");
    if (auto refused = text_refusal("Ürün adı", trimmed, TextKind::name)) return fail(std::move(*refused));
    if (price < 0) return fail("fiyat negatif olamaz");
    // A negative cost is stored as none; a cost past the money bound is refused.
    if (cost_cents > kMaxAmountCents) return fail(*cents_refusal("Maliyet", cost_cents));
    return {};
}

// Applied as the cost is bound, after check_item_input has capped it, so the column receives 0 to
// kMaxAmountCents: -5 is stored as 0, 1250 as 1250.
std::int64_t stored_cost(std::int64_t cost_cents) { return cost_cents < 0 ? 0 : cost_cents; }

}  // namespace

// Decodes into a local and moves it to out only at the end, so a failure on a later member leaves
// the caller's value untouched. A missing name decodes as an empty string and is refused later, by
// check_category_name.
Status from_json_strict(const nlohmann::json& v, CategoryInput& out) {
    if (auto s = must_be_object(v); !s) return s;
    CategoryInput in;
    if (auto s = read_member(v, "name", in.name, json::as_string); !s) return s;
    if (auto s = read_nullable(v, "station", in.station, json::get_opt_string); !s) return s;
    if (auto s = read_member(v, "sort_order", in.sort_order, json::as_int); !s) return s;
    if (auto s = read_member(v, "is_active", in.is_active, json::as_bool); !s) return s;
    out = std::move(in);
    return {};
}

// All or nothing, like the category overload. Only types are judged here: a price of -1 decodes
// without complaint and is refused by check_item_input when the item is created or updated.
Status from_json_strict(const nlohmann::json& v, MenuItemInput& out) {
    if (auto s = must_be_object(v); !s) return s;
    MenuItemInput in;
    if (auto s = read_nullable(v, "category_id", in.category_id, json::get_opt_int); !s) return s;
    if (auto s = read_member(v, "name", in.name, json::as_string); !s) return s;
    if (auto s = read_member(v, "price", in.price, json::as_double); !s) return s;
    if (auto s = read_member(v, "is_available", in.is_available, json::as_bool); !s) return s;
    if (auto s = read_member(v, "sort_order", in.sort_order, json::as_int); !s) return s;
    if (auto s = read_member(v, "is_box_menu", in.is_box_menu, json::as_bool); !s) return s;
    if (auto s = read_member(v, "no_solo_ticket", in.no_solo_ticket, json::as_bool); !s) return s;
    // Absent or null stays empty at this stage; require_business_for_item settles it on a concrete
    // business, or refuses, when the item is written.
    if (auto s = read_nullable(v, "business_id", in.business_id, json::get_opt_int); !s) return s;
    if (auto s = read_member(v, "cost_cents", in.cost_cents, json::as_int); !s) return s;
    out = std::move(in);
    return {};
}

Result<MenuCategory> create_category(Connection& conn, const CategoryInput& input, SysTime now) {
    if (auto s = staff::require_menu_edit(conn); !s) return fail(std::move(s.error()));
    const std::string name = trim(input.name);
    if (auto s = check_category_name(name); !s) return fail(std::move(s.error()));
    // Taken only once the guard and the name check have passed, so an input refused by either does
    // not use up an id.
    auto id = store::alloc_local_id(conn, "menu_categories");
    if (!id) return fail(std::move(id.error()));
    return store::in_transaction(conn, [&](Connection&) -> Result<MenuCategory> {
        if (auto s = conn.execute("INSERT INTO menu_categories (id, tenant_id, name, station, sort_order, is_active) "
                                  "VALUES (?1, 0, ?2, ?3, ?4, ?5)",
                                  *id, name, stored_station(input.station), input.sort_order, input.is_active);
            !s) {
            return fail(std::move(s.error()));
        }
        // Needs the row inserted just above. The insert sets no uid, so this call is also what
        // gives the new category one.
        if (auto s = save_menu_entity(conn, MenuKind::category, *id, false, now); !s) {
            return fail(std::move(s.error()));
        }
        // Read back rather than built from the input, so the caller gets what was stored: the
        // trimmed name, and no station where an empty one was sent.
        return category_row(conn, *id);
    });
}

// Overwrites every editable column rather than merging. An input decoded from {"name": "Tatlı"}
// therefore also clears the station, sets sort_order to 0 and makes the category active, so
// callers must send the full state.
Result<MenuCategory> update_category(Connection& conn, std::int64_t id, const CategoryInput& input, SysTime now) {
    if (auto s = staff::require_menu_edit(conn); !s) return fail(std::move(s.error()));
    const std::string name = trim(input.name);
    if (auto s = check_category_name(name); !s) return fail(std::move(s.error()));
    return store::in_transaction(conn, [&](Connection&) -> Result<MenuCategory> {
        if (auto s = conn.execute(
                "UPDATE menu_categories SET name = ?2, station = ?3, sort_order = ?4, is_active = ?5 WHERE id = ?1", id,
                name, stored_station(input.station), input.sort_order, input.is_active);
            !s) {
            return fail(std::move(s.error()));
        }
        // SQLite counts rows matched by the WHERE, even when the values stay the same, so 0 means
        // there is no such id. It must be read before save_menu_entity, whose own statements would
        // replace the count.
        if (conn.changes() == 0) return fail(fmt::format("kategori bulunamadi: {}", id));
        if (auto s = save_menu_entity(conn, MenuKind::category, id, false, now); !s) {
            return fail(std::move(s.error()));
        }
        return category_row(conn, id);
    });
}

Status delete_category(Connection& conn, std::int64_t id, SysTime now) {
    if (auto s = staff::require_menu_edit(conn); !s) return s;
    return store::in_transaction(conn, [&](Connection&) -> Status {
        // Items are detached first, so none still points at the category when its row goes.
        if (auto s = conn.execute("UPDATE menu_items SET category_id = NULL WHERE category_id = ?1", id); !s) return s;
        // Two layers come back: the outer one fails when the query fails, the inner one is empty
        // when no row matches.
        auto exists = conn.query_value<std::int64_t>("SELECT 1 FROM menu_categories WHERE id = ?1", id);
        if (!exists) return fail(std::move(exists.error()));
        if (!*exists) return fail(fmt::format("kategori bulunamadi: {}", id));
        // Queued while the row still exists, because save_menu_entity builds the record from it
        // and refuses a missing row. Swapping this with the delete below would make every deletion
        // fail.
        if (auto s = save_menu_entity(conn, MenuKind::category, id, true, now); !s) return s;
        return conn.execute("DELETE FROM menu_categories WHERE id = ?1", id);
    });
}

Result<MenuItem> create_item(Connection& conn, const MenuItemInput& input, SysTime now) {
    if (auto s = staff::require_menu_edit(conn); !s) return fail(std::move(s.error()));
    const std::string name = trim(input.name);
    if (auto s = check_item_input(name, input.price, input.cost_cents); !s) return fail(std::move(s.error()));
    // Allocated outside the transaction below: a create refused after this point still uses the id up.
    auto id = store::alloc_local_id(conn, "menu_items");
    if (!id) return fail(std::move(id.error()));
    // Rounded before the insert, so the table, the change record built from the row and the
    // returned item carry the same price.
    const double price = round2(input.price);
    return store::in_transaction(conn, [&](Connection&) -> Result<MenuItem> {
        // Resolved inside the transaction, so the business lookup and the row that relies on it
        // belong to one unit of work.
        auto business = require_business_for_item(conn, input.business_id);
        if (!business) return fail(std::move(business.error()));
        if (auto s = conn.execute(
                "INSERT INTO menu_items (id, tenant_id, category_id, name, price, is_available, sort_order, "
                "is_box_menu, business_id, cost_cents, no_solo_ticket) VALUES (?1, 0, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
                "?10)",
                *id, input.category_id, name, price, input.is_available, input.sort_order, input.is_box_menu, *business,
                stored_cost(input.cost_cents), input.no_solo_ticket);
            !s) {
            return fail(std::move(s.error()));
        }
        if (auto s = save_menu_entity(conn, MenuKind::item, *id, false, now); !s) {
            return fail(std::move(s.error()));
        }
        return menu_item_with_modifiers(conn, *id);
    });
}

// A full overwrite, like update_category: an omitted category_id takes the item out of its
// category, and an omitted cost_cents sets the cost to 0.
Result<MenuItem> update_item(Connection& conn, std::int64_t id, const MenuItemInput& input, SysTime now) {
    if (auto s = staff::require_menu_edit(conn); !s) return fail(std::move(s.error()));
    const std::string name = trim(input.name);
    if (auto s = check_item_input(name, input.price, input.cost_cents); !s) return fail(std::move(s.error()));
    const double price = round2(input.price);
    return store::in_transaction(conn, [&](Connection&) -> Result<MenuItem> {
        auto business = require_business_for_item(conn, input.business_id);
        if (!business) return fail(std::move(business.error()));
        if (auto s = conn.execute(
                "UPDATE menu_items SET category_id = ?2, name = ?3, price = ?4, is_available = ?5, sort_order = ?6, "
                "is_box_menu = ?7, business_id = ?8, cost_cents = ?9, no_solo_ticket = ?10 WHERE id = ?1",
                id, input.category_id, name, price, input.is_available, input.sort_order, input.is_box_menu, *business,
                stored_cost(input.cost_cents), input.no_solo_ticket);
            !s) {
            return fail(std::move(s.error()));
        }
        if (conn.changes() == 0) return fail(fmt::format("urun bulunamadi: {}", id));
        if (auto s = save_menu_entity(conn, MenuKind::item, id, false, now); !s) {
            return fail(std::move(s.error()));
        }
        return menu_item_with_modifiers(conn, id);
    });
}

// Writes a single column and skips the name, price and cost checks, so an item whose stored values
// would now be refused can still be switched. Setting the value it already has still raises rev
// and queues a record.
Result<MenuItem> set_item_available(Connection& conn, std::int64_t id, bool available, SysTime now) {
    if (auto s = staff::require_menu_edit(conn); !s) return fail(std::move(s.error()));
    return store::in_transaction(conn, [&](Connection&) -> Result<MenuItem> {
        if (auto s = conn.execute("UPDATE menu_items SET is_available = ?2 WHERE id = ?1", id, available); !s) {
            return fail(std::move(s.error()));
        }
        if (conn.changes() == 0) return fail(fmt::format("urun bulunamadi: {}", id));
        if (auto s = save_menu_entity(conn, MenuKind::item, id, false, now); !s) {
            return fail(std::move(s.error()));
        }
        return menu_item_with_modifiers(conn, id);
    });
}

Status delete_item(Connection& conn, std::int64_t id, SysTime now) {
    if (auto s = staff::require_menu_edit(conn); !s) return s;
    return store::in_transaction(conn, [&](Connection&) -> Status {
        auto exists = conn.query_value<std::int64_t>("SELECT 1 FROM menu_items WHERE id = ?1", id);
        if (!exists) return fail(std::move(exists.error()));
        if (!*exists) return fail(fmt::format("urun bulunamadi: {}", id));
        // Comes before the deletes for the same reason as in delete_category: the record is built
        // from the live row.
        if (auto s = save_menu_entity(conn, MenuKind::item, id, true, now); !s) return s;

        // The group ids are collected before the links are deleted, since afterwards nothing would
        // tell which groups this item used.
        std::vector<std::int64_t> groups;
        {
            // The enclosing block ends the statement's lifetime before the deletes below touch the
            // table it reads.
            auto stmt = conn.prepare("SELECT group_id FROM menu_item_modifier_groups WHERE menu_item_id = ?1");
            if (!stmt) return fail(std::move(stmt.error()));
            if (auto b = stmt->bind_all(id); !b) return b;
            while (true) {
                auto row = stmt->step();
                if (!row) return fail(std::move(row.error()));
                if (!*row) break;
                auto group = stmt->get<std::int64_t>(0);
                if (!group) return fail(std::move(group.error()));
                groups.push_back(*group);
            }
        }
        // Each statement binds the item id as ?1. The links have to go before the groups are
        // counted, or this item's own link would keep every group alive. Bundles are cleared in
        // both roles, as the bundle and as an included item.
        for (std::string_view sql : {
                 "DELETE FROM menu_item_modifier_groups WHERE menu_item_id = ?1",
                 // Recipe lines go outright, soft-deleted ones too, and queue nothing: the item's own record tells
                 // the cloud.
                 "DELETE FROM recipes WHERE menu_item_id = ?1",
                 "DELETE FROM menu_item_bundles WHERE bundle_item_id = ?1",
                 "DELETE FROM menu_item_bundles WHERE included_item_id = ?1",
             }) {
            if (auto s = conn.execute(sql, id); !s) return s;
        }
        // A group another item still offers stays, with its options.
        for (std::int64_t group : groups) {
            // Counts what is left after this item's links are gone. With groups 4 and 7, and
            // another item linked to 7, the counts are 0 and 1: group 4 goes with its options and
            // group 7 stays.
            auto users = conn.query_value<std::int64_t>(
                "SELECT COUNT(*) FROM menu_item_modifier_groups WHERE group_id = ?1", group);
            if (!users) return fail(std::move(users.error()));
            if (users->value_or(0) > 0) continue;
            // Options go before their group, so none is left referring to a deleted group.
            if (auto s = conn.execute("DELETE FROM menu_modifiers WHERE group_id = ?1", group); !s) return s;
            if (auto s = conn.execute("DELETE FROM menu_modifier_groups WHERE id = ?1", group); !s) return s;
        }
        // The item row goes last, once the rows cleared above no longer refer to it.
        return conn.execute("DELETE FROM menu_items WHERE id = ?1", id);
    });
}

}  // namespace tavolin::menu
