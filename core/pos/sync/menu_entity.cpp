/*
 * Applies one menu change to the local tables: the row is looked up by uid, then updated, inserted
 * or deleted. apply_menu_entity turns the kind into a table, compares revs and passes a write to
 * write_row, which picks the writer for that table. Each writer reads the JSON members leniently
 * and binds them to fixed SQL, an UPDATE when it is given an id and an INSERT under the new id
 * otherwise. One change can take several statements, so after a failure the caller's transaction
 * has to undo those that already ran.
 */
#include "core/pos/sync/menu_entity.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "core/pos/outbox/outbox.hpp"
#include "core/pos/sync/lenient_json.hpp"
#include "core/pos/sync/menu_links.hpp"

namespace tavolin::sync {
namespace {

using store::Connection;
using store::MenuTable;

// What every written row carries besides its own columns.
struct Stamp {
    // A view of the caller's text, so a Stamp must not outlive the apply call. Only the INSERTs
    // bind it; an UPDATE leaves the uid by which the row was found.
    std::string_view uid;
    std::int64_t rev = 1;
    std::string updated_at;
};

// Fixed SQL per table: no text of an answer ever names a table.
struct TableSql {
    const char* rev;     // ?1 id
    const char* remove;  // ?1 id
};

TableSql table_sql(MenuTable table) {
    switch (table) {
        case MenuTable::items:
            return {"SELECT rev FROM menu_items WHERE id = ?1", "DELETE FROM menu_items WHERE id = ?1"};
        case MenuTable::categories:
            return {"SELECT rev FROM menu_categories WHERE id = ?1", "DELETE FROM menu_categories WHERE id = ?1"};
        case MenuTable::modifier_groups:
            return {"SELECT rev FROM menu_modifier_groups WHERE id = ?1",
                    "DELETE FROM menu_modifier_groups WHERE id = ?1"};
        case MenuTable::modifiers:
            return {"SELECT rev FROM menu_modifiers WHERE id = ?1", "DELETE FROM menu_modifiers WHERE id = ?1"};
    }
    // Reached only by a value outside the enum, since the switch handles the four tables. The
    // recursion ends at once because `items` has a case.
    return table_sql(MenuTable::items);
}

std::int64_t i64_or(const json::Json& data, std::string_view name, std::int64_t fallback) {
    return json_i64(json_member(data, name)).value_or(fallback);
}

std::optional<std::string> string_member(const json::Json& data, std::string_view name) {
    return json_opt_string(json_member(data, name));
}

// A reference to a parent row: its uid when that is a non-empty text (none when the parent is not here), else the
// plain id.
Result<std::optional<std::int64_t>> parent_ref(Connection& conn, const json::Json& data, std::string_view uid_member,
                                               std::string_view id_member, MenuTable parent) {
    const std::string uid = outbox::json_str(data, uid_member);
    // A uid that finds no row does not fall through to the plain id. The caller then gets none,
    // which an UPDATE turns into "keep the stored parent" through COALESCE.
    if (!uid.empty()) return store::local_id_by_uid(conn, parent, uid);
    return json_i64(json_member(data, id_member));
}

// An update overwrites every column read here, with the same defaults as an insert: a change
// without "station" clears the stored station, and one without "is_active" makes the category
// active again.
Status write_category(Connection& conn, std::optional<std::int64_t> id, std::int64_t new_id, const Stamp& stamp,
                      const json::Json& data) {
    const std::string name = outbox::json_str(data, "name");
    const auto station = string_member(data, "station");
    const std::int64_t sort_order = i64_or(data, "sort_order", 0);
    const bool is_active = json_bool(data, "is_active", true);
    if (id) {
        return conn.execute(
            "UPDATE menu_categories SET name = ?2, station = ?3, sort_order = ?4, is_active = ?5, rev = ?6, "
            "updated_at = ?7, source = 'platform', deleted = 0 WHERE id = ?1",
            *id, name, station, sort_order, is_active, stamp.rev, stamp.updated_at);
    }
    // Arguments are bound by placeholder number, not by column order: uid stands in the middle of
    // the column list but is ?8, the last argument. A new column needs both its number and its
    // argument position to match.
    return conn.execute(
        "INSERT INTO menu_categories (id, tenant_id, name, station, sort_order, is_active, uid, rev, updated_at, "
        "source, deleted) VALUES (?1, 0, ?2, ?3, ?4, ?5, ?8, ?6, ?7, 'platform', 0)",
        new_id, name, station, sort_order, is_active, stamp.rev, stamp.updated_at, stamp.uid);
}

// On an update the columns fall into two groups. Category, business_id, no_solo_ticket, image_url
// and image_rev keep their stored value when the change brings none; the others are overwritten,
// so a change without "vat_rate" or "allergens" clears them and one without "price" sets 0.
Status write_item(Connection& conn, std::optional<std::int64_t> id, std::int64_t new_id, const Stamp& stamp,
                  const json::Json& data) {
    auto category = parent_ref(conn, data, "category_uid", "category_id", MenuTable::categories);
    if (!category) return fail(std::move(category.error()));
    const std::string name = outbox::json_str(data, "name");
    const double price = json_f64(data, "price");
    const json::Json* status = json_member(data, "status");
    // A draft is stored as unavailable even when "is_available" is true. Any other status, or
    // none, leaves the decision to "is_available".
    const bool draft = status != nullptr && status->is_string() && *status == "draft";
    const bool is_available = !draft && json_bool(data, "is_available", true);
    const std::int64_t sort_order = i64_or(data, "sort_order", 0);
    const bool is_box_menu = json_bool(data, "is_box_menu", false);
    const auto companions = companions_text(data);
    const auto vat_rate = json_opt_f64(json_member(data, "vat_rate"));
    const auto allergens = json_opt_text(json_member(data, "allergens"));
    const auto daily_qty_limit = json_i64(json_member(data, "daily_qty_limit"));
    auto business_id = json_i64(json_member(data, "business_id"));
    // Zero and negative ids are treated as missing, so an update keeps the stored business and an
    // insert takes 1.
    if (business_id && *business_id <= 0) business_id.reset();
    const json::Json* solo = json_member(data, "no_solo_ticket");
    // Held as 0 or 1: g++ 12 warns falsely about an optional<bool> read in the binding.
    std::optional<std::int64_t> no_solo_ticket;
    // Stricter than json_bool: only a JSON boolean counts. A 1 or "true" leaves this empty, so an
    // update keeps the stored flag and an insert writes 0.
    if (solo != nullptr && solo->is_boolean()) no_solo_ticket = solo->get<bool>() ? 1 : 0;
    const auto image_url = string_member(data, "image_url");
    // Also decides whether image_local survives an update. With 3 stored, an incoming 4 sets
    // image_local to NULL and image_rev to 4; an incoming 3, or none, leaves both as they are.
    const auto image_rev = json_i64(json_member(data, "image_rev"));

    if (id) {
        // The right-hand sides read the row as it was, so image_local compares with the stored image_rev.
        return conn.execute(
            "UPDATE menu_items SET category_id = COALESCE(?2, category_id), name = ?3, price = ?4, "
            "is_available = ?5, sort_order = ?6, is_box_menu = ?7, companions_json = ?8, vat_rate = ?9, "
            "allergens = ?10, daily_qty_limit = ?11, business_id = COALESCE(?12, business_id), "
            "no_solo_ticket = COALESCE(?13, no_solo_ticket), image_url = COALESCE(?14, image_url), "
            "image_local = CASE WHEN ?15 IS NOT NULL AND (image_rev IS NULL OR image_rev <> ?15) THEN NULL "
            "ELSE image_local END, image_rev = COALESCE(?15, image_rev), rev = ?16, updated_at = ?17, "
            "source = 'platform', deleted = 0 WHERE id = ?1",
            *id, *category, name, price, is_available, sort_order, is_box_menu, companions, vat_rate, allergens,
            daily_qty_limit, business_id, no_solo_ticket, image_url, image_rev, stamp.rev, stamp.updated_at);
    }
    // A new row has no stored values to fall back on, so fixed defaults replace COALESCE here:
    // business 1, no_solo_ticket 0, image_rev 0. An unresolved category is passed on as none, with
    // no default id.
    return conn.execute(
        "INSERT INTO menu_items (id, tenant_id, category_id, name, price, is_available, sort_order, is_box_menu, "
        "companions_json, vat_rate, allergens, daily_qty_limit, business_id, no_solo_ticket, image_url, image_rev, "
        "image_local, uid, rev, updated_at, source, deleted) VALUES (?1, 0, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
        "?11, ?12, ?13, ?14, ?15, NULL, ?18, ?16, ?17, 'platform', 0)",
        new_id, *category, name, price, is_available, sort_order, is_box_menu, companions, vat_rate, allergens,
        daily_qty_limit, business_id.value_or(1), no_solo_ticket.value_or(0), image_url, image_rev.value_or(0),
        stamp.rev, stamp.updated_at, stamp.uid);
}

// The defaults hold for updates as well: a change without "max_select" sets it to 1 whatever the
// row held before.
Status write_group(Connection& conn, std::optional<std::int64_t> id, std::int64_t new_id, const Stamp& stamp,
                   const json::Json& data) {
    const std::string name = outbox::json_str(data, "name");
    // An empty type is taken as it stands; only a missing or non-text one is "single".
    const std::string type = string_member(data, "type").value_or("single");
    const bool is_required = json_bool(data, "is_required", false);
    const std::int64_t min_select = i64_or(data, "min_select", 0);
    const std::int64_t max_select = i64_or(data, "max_select", 1);
    const std::int64_t sort_order = i64_or(data, "sort_order", 0);
    if (id) {
        return conn.execute(
            "UPDATE menu_modifier_groups SET name = ?2, type = ?3, is_required = ?4, min_select = ?5, "
            "max_select = ?6, sort_order = ?7, rev = ?8, updated_at = ?9, source = 'platform', deleted = 0 "
            "WHERE id = ?1",
            *id, name, type, is_required, min_select, max_select, sort_order, stamp.rev, stamp.updated_at);
    }
    return conn.execute(
        "INSERT INTO menu_modifier_groups (id, tenant_id, name, type, is_required, min_select, max_select, "
        "sort_order, uid, rev, updated_at, source, deleted) VALUES (?1, 0, ?2, ?3, ?4, ?5, ?6, ?7, ?10, ?8, ?9, "
        "'platform', 0)",
        new_id, name, type, is_required, min_select, max_select, sort_order, stamp.rev, stamp.updated_at, stamp.uid);
}

Status write_modifier(Connection& conn, std::optional<std::int64_t> id, std::int64_t new_id, const Stamp& stamp,
                      const json::Json& data) {
    auto group = parent_ref(conn, data, "group_uid", "group_id", MenuTable::modifier_groups);
    if (!group) return fail(std::move(group.error()));
    const std::string name = outbox::json_str(data, "name");
    const double price_delta = json_f64(data, "price_delta");
    const bool is_default = json_bool(data, "is_default", false);
    const std::int64_t sort_order = i64_or(data, "sort_order", 0);
    const std::int64_t max_qty = i64_or(data, "max_qty", 5);
    if (id) {
        return conn.execute(
            "UPDATE menu_modifiers SET group_id = COALESCE(?2, group_id), name = ?3, price_delta = ?4, "
            "is_default = ?5, sort_order = ?6, max_qty = ?7, rev = ?8, updated_at = ?9, source = 'platform', "
            "deleted = 0 WHERE id = ?1",
            *id, *group, name, price_delta, is_default, sort_order, max_qty, stamp.rev, stamp.updated_at);
    }
    // A modifier whose group cannot be resolved is still inserted, with group_id 0. A later change
    // that resolves the group replaces the 0 through the COALESCE of the UPDATE.
    return conn.execute(
        "INSERT INTO menu_modifiers (id, group_id, tenant_id, name, price_delta, is_default, sort_order, max_qty, "
        "uid, rev, updated_at, source, deleted) VALUES (?1, ?2, 0, ?3, ?4, ?5, ?6, ?7, ?10, ?8, ?9, 'platform', 0)",
        new_id, group->value_or(0), name, price_delta, is_default, sort_order, max_qty, stamp.rev, stamp.updated_at,
        stamp.uid);
}

// Either `id` or `new_id` matters, never both: with an `id` the writers update and ignore
// `new_id`, without one they insert under `new_id`.
Status write_row(Connection& conn, MenuTable table, std::optional<std::int64_t> id, std::int64_t new_id,
                 const Stamp& stamp, const json::Json& data) {
    switch (table) {
        case MenuTable::items:
            return write_item(conn, id, new_id, stamp, data);
        case MenuTable::categories:
            return write_category(conn, id, new_id, stamp, data);
        case MenuTable::modifier_groups:
            return write_group(conn, id, new_id, stamp, data);
        case MenuTable::modifiers:
            return write_modifier(conn, id, new_id, stamp, data);
    }
    // Only a value outside the enum gets here; it reports success with nothing written, so a new
    // table needs its own case above.
    return {};
}

// The row and what hangs on it: an item's group links, recipe and bundle lines; a group's links.
Status remove_row(Connection& conn, MenuTable table, std::int64_t id) {
    if (table == MenuTable::items) {
        if (auto s = conn.execute("DELETE FROM menu_item_modifier_groups WHERE menu_item_id = ?1", id); !s) return s;
        if (auto s = conn.execute("DELETE FROM recipes WHERE menu_item_id = ?1", id); !s) return s;
        // Both columns are matched because an item can be a bundle itself or a part of others: its
        // own lines go, and so do the lines that include it elsewhere.
        if (auto s =
                conn.execute("DELETE FROM menu_item_bundles WHERE bundle_item_id = ?1 OR included_item_id = ?1", id);
            !s) {
            return s;
        }
    } else if (table == MenuTable::modifier_groups) {
        if (auto s = conn.execute("DELETE FROM menu_item_modifier_groups WHERE group_id = ?1", id); !s) return s;
    }
    // The row is really deleted, not flagged, so its rev goes with it. A later change for the same
    // uid finds nothing to compare with and takes the insert path.
    return conn.execute(table_sql(table).remove, id);
}

}  // namespace

// The match is exact and case-sensitive. "item_modifier_group" has no table here, which is why
// apply_menu_entity handles it before calling this.
std::optional<store::MenuTable> menu_table_of_kind(std::string_view kind) {
    if (kind == "category") return MenuTable::categories;
    if (kind == "item") return MenuTable::items;
    if (kind == "modifier_group") return MenuTable::modifier_groups;
    if (kind == "modifier") return MenuTable::modifiers;
    return std::nullopt;
}

std::optional<std::string> companions_text(const json::Json& data) {
    // An empty array is a value too: it is stored as "[]" and does not fall through to
    // "companions_json".
    if (const json::Json* companions = json_member(data, "companions");
        companions != nullptr && !companions->is_null()) {
        return companions->dump();
    }
    return json_opt_string(json_member(data, "companions_json"));
}

Result<EntityResult> apply_menu_entity(Connection& conn, std::string_view kind, std::string_view uid, std::int64_t rev,
                                       bool deleted, const json::Json& data) {
    // Links skip the uid lookup and the rev comparison below: neither `uid` nor `rev` is passed
    // on. Whatever the link call reports short of an error counts as applied.
    if (kind == "item_modifier_group") {
        auto link = apply_item_group_link(conn, deleted, data);
        if (!link) return fail(std::move(link.error()));
        return EntityResult::applied;
    }
    const auto table = menu_table_of_kind(kind);
    if (!table) return EntityResult::not_applied;

    auto found = store::local_id_by_uid(conn, *table, uid);
    if (!found) return fail(std::move(found.error()));
    // updated_at is the local system time of this apply, not a time taken from the change.
    const Stamp stamp{uid, rev, now_rfc3339()};

    if (*found) {
        auto stored = conn.query_value<std::optional<std::int64_t>>(table_sql(*table).rev, **found);
        if (!stored) return fail(std::move(stored.error()));
        // Two layers of optional: the outer is empty when the query gives no row, the inner when
        // rev is NULL. Both count as rev 1, so against a NULL a change with rev 0 is skipped and
        // one with rev 1 is written.
        const std::int64_t local_rev = stored->value_or(std::nullopt).value_or(1);
        // Stands before the removal branch so that an old removal cannot delete a newer row: with
        // 5 stored, a removal at rev 4 does nothing, one at rev 5 deletes.
        if (rev < local_rev) return EntityResult::applied;
        if (deleted) {
            if (auto s = remove_row(conn, *table, **found); !s) return fail(std::move(s.error()));
            return EntityResult::applied;
        }
        if (auto s = write_row(conn, *table, *found, 0, stamp, data); !s) return fail(std::move(s.error()));
        return EntityResult::applied;
    }

    // Checked before the allocation, so a removal of an unknown uid takes no id.
    if (deleted) return EntityResult::applied;
    // A failed allocation fails the apply: a row with id 0 would collide with the next one.
    auto new_id = store::alloc_local_id(conn, store::menu_table_name(*table));
    if (!new_id) return fail(std::move(new_id.error()));
    if (auto s = write_row(conn, *table, std::nullopt, *new_id, stamp, data); !s) return fail(std::move(s.error()));
    return EntityResult::applied;
}

}  // namespace tavolin::sync
