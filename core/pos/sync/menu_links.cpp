/*
 * Writes links between menu rows once both ends can be found by uid, and keeps a table of links
 * that have to wait. Recipe and bundle lines run through one template driven by a small set of
 * member names and SQL texts, while an item's modifier group is inserted or deleted by its pair of
 * ids. The three apply functions answer applied, waiting or an error, and a waiting link is parked
 * by the caller, not by them. replay_pending_links reads the parked rows, sends each through the
 * matching apply function again and drops it once applied.
 */
#include "core/pos/sync/menu_links.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/pos/outbox/outbox.hpp"
#include "core/pos/store/local_id.hpp"
#include "core/pos/store/migrations.hpp"
#include "core/pos/sync/lenient_json.hpp"

namespace tavolin::sync {
namespace {

using store::Connection;

// A member taken only when it is a JSON text.
std::optional<std::string> string_member(const json::Json& data, std::string_view name) {
    return json_opt_string(json_member(data, name));
}

// A failed Result is a database error; an empty optional means that no stock item has this uid,
// which apply_line turns into waiting.
Result<std::optional<std::int64_t>> stock_item_by_uid(Connection& conn, std::string_view uid) {
    return conn.query_value<std::int64_t>("SELECT local_id FROM stock_items WHERE uid = ?1", uid);
}

// What a recipe and a bundle line share: the two ends found by uid, then one row by its own uid.
struct LineLink {
    const char* first_member;
    const char* second_member;
    // Chooses the table for the second end: stock_items for a recipe line, the menu items for a
    // bundle line.
    bool second_is_stock;
    const char* find_sql;    // ?1 uid
    // apply_line passes the same values in the same places to both statements except for ?1, so a
    // column moved in one text has to move in the other and in both tables below.
    const char* update_sql;  // ?1 local_id, ?2 first, ?3 second, ?4 amount, ?5 rev, ?6 updated_at, ?7 deleted
    const char* insert_sql;  // ?1 uid, ?2 first, ?3 second, ?4 amount, ?5 rev, ?6 updated_at, ?7 deleted
};

constexpr LineLink kRecipe{
    "menu_item_uid",
    "stock_item_uid",
    true,
    "SELECT local_id FROM recipes WHERE uid = ?1",
    "UPDATE recipes SET menu_item_id = ?2, stock_item_id = ?3, qty_per_unit = ?4, rev = ?5, updated_at = ?6, "
    "deleted = ?7 WHERE local_id = ?1",
    // Another uid for the same item and stock item keeps its row: the pair is unique.
    "INSERT OR IGNORE INTO recipes (uid, menu_item_id, stock_item_id, qty_per_unit, rev, updated_at, deleted) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
};

constexpr LineLink kBundle{
    "bundle_item_uid",
    "included_item_uid",
    false,
    "SELECT local_id FROM menu_item_bundles WHERE uid = ?1",
    "UPDATE menu_item_bundles SET bundle_item_id = ?2, included_item_id = ?3, qty_limit = ?4, rev = ?5, "
    "updated_at = ?6, deleted = ?7 WHERE local_id = ?1",
    "INSERT OR IGNORE INTO menu_item_bundles (uid, bundle_item_id, included_item_id, qty_limit, rev, updated_at, "
    "deleted) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
};

// amount_of reads the quantity of the kind at hand, which lets a recipe and a bundle pass
// different types through the same steps. The incoming rev is stored without being compared with
// the row's: rev 3 arriving for a row at rev 5 leaves rev 3.
template <class Amount>
Result<LinkResult> apply_line(Connection& conn, const json::Json& element, const LineLink& link, Amount amount_of) {
    const std::string uid = outbox::json_str(element, "uid");
    // Without a uid the line could be neither found again nor parked, so it counts as done.
    if (uid.empty()) return LinkResult::applied;
    const std::int64_t rev = json_i64(json_member(element, "rev")).value_or(1);
    const bool deleted = json_bool(element, "deleted", false);
    const json::Json& data = json_data_of(element);
    const auto first_uid = string_member(data, link.first_member);
    const auto second_uid = string_member(data, link.second_member);
    // A line that cannot name both ends can never be written: nothing to wait for.
    if (!first_uid || !second_uid) return LinkResult::applied;
    const auto amount = amount_of(data);

    // Two layers in each lookup: the Result fails on a database error, the optional inside is
    // empty when the uid is unknown.
    auto first = store::local_id_by_uid(conn, store::MenuTable::items, *first_uid);
    if (!first) return fail(std::move(first.error()));
    auto second = link.second_is_stock ? stock_item_by_uid(conn, *second_uid)
                                       : store::local_id_by_uid(conn, store::MenuTable::items, *second_uid);
    if (!second) return fail(std::move(second.error()));
    // Holds for a deleted line too: the deletion waits until both ends are known.
    if (!*first || !*second) return LinkResult::waiting;

    auto existing = conn.query_value<std::int64_t>(link.find_sql, uid);
    if (!existing) return fail(std::move(existing.error()));
    const std::string now = now_rfc3339();
    // The double star opens first the Result and then the optional. A deleted line is written like
    // any other with its flag set, so no row is removed here.
    Status written = *existing ? conn.execute(link.update_sql, **existing, **first, **second, amount, rev, now, deleted)
                               : conn.execute(link.insert_sql, uid, **first, **second, amount, rev, now, deleted);
    if (!written) return fail(std::move(written.error()));
    return LinkResult::applied;
}

// Asks SQLite's own list of tables, because reading a table that does not exist yet would be an
// error and not an empty answer.
Result<bool> has_pending_table(Connection& conn) {
    auto found = conn.query_value<std::int64_t>(
        "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'pending_menu_links'");
    if (!found) return fail(std::move(found.error()));
    return found->has_value();
}

}  // namespace

Result<LinkResult> apply_recipe(Connection& conn, const json::Json& element) {
    return apply_line(conn, element, kRecipe, [](const json::Json& data) { return json_f64(data, "qty_per_unit"); });
}

Result<LinkResult> apply_bundle(Connection& conn, const json::Json& element) {
    return apply_line(conn, element, kBundle, [](const json::Json& data) -> std::optional<std::int64_t> {
        // Only a JSON integer is a limit: the text "2" is none.
        const json::Json* limit = json_member(data, "qty_limit");
        // The number 2.0 is no limit either, since the parser holds it as a floating value.
        if (limit == nullptr || !limit->is_number_integer()) return std::nullopt;
        return json_i64(limit);
    });
}

// The pair of ids is the whole link, and no rev is compared. Deleting a pair that is not there, or
// inserting one that the table ignores, still counts as applied.
Result<LinkResult> apply_item_group_link(Connection& conn, bool deleted, const json::Json& data) {
    const std::string item_uid = outbox::json_str(data, "item_uid");
    const std::string group_uid = outbox::json_str(data, "group_uid");
    if (item_uid.empty() || group_uid.empty()) return LinkResult::applied;
    auto item = store::local_id_by_uid(conn, store::MenuTable::items, item_uid);
    if (!item) return fail(std::move(item.error()));
    auto group = store::local_id_by_uid(conn, store::MenuTable::modifier_groups, group_uid);
    if (!group) return fail(std::move(group.error()));
    if (!*item || !*group) return LinkResult::waiting;
    Status written =
        deleted ? conn.execute("DELETE FROM menu_item_modifier_groups WHERE menu_item_id = ?1 AND group_id = ?2",
                               **item, **group)
                : conn.execute(
                      "INSERT OR IGNORE INTO menu_item_modifier_groups (menu_item_id, group_id) "
                      "VALUES (?1, ?2)",
                      **item, **group);
    if (!written) return fail(std::move(written.error()));
    return LinkResult::applied;
}

Status park_pending_link(Connection& conn, std::string_view kind, std::string_view uid, std::int64_t rev, bool deleted,
                         const json::Json& data) {
    if (uid.empty()) return {};
    // Runs at each parking, so the DDL has to succeed when the table is already there.
    if (auto s = conn.exec(store::pending_menu_links_ddl()); !s) return s;
    std::string text = "{}";
    // When dump throws, the assignment does not happen and text keeps the empty object from the
    // line above.
    try {
        text = data.dump();
    } catch (const json::Json::exception&) {
        // Text that is not UTF-8 cannot be written as JSON; the link then waits with no data.
    }
    // The WHERE belongs to the update half. With rev 4 parked, rev 3 changes nothing and is still
    // a success, while rev 4 or 5 replaces the content.
    return conn.execute(
        "INSERT INTO pending_menu_links (kind, uid, rev, deleted, data, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
        "ON CONFLICT (uid) DO UPDATE SET kind = excluded.kind, rev = excluded.rev, deleted = excluded.deleted, "
        "data = excluded.data WHERE excluded.rev >= pending_menu_links.rev",
        kind, uid, rev, deleted, text, now_rfc3339());
}

void drop_pending_link(Connection& conn, std::string_view uid) {
    if (uid.empty()) return;
    (void)conn.execute("DELETE FROM pending_menu_links WHERE uid = ?1", uid);
}

// Copies the matching rows out and finishes the statement before returning, so the caller can
// delete from the same table while it walks the result.
Result<std::vector<ParkedLink>> parked_links(Connection& conn, std::span<const std::string_view> kinds) {
    std::vector<ParkedLink> parked;
    auto exists = has_pending_table(conn);
    if (!exists) return fail(std::move(exists.error()));
    if (!*exists) return parked;

    auto stmt = conn.prepare("SELECT kind, uid, rev, deleted, data FROM pending_menu_links");
    if (!stmt) return fail(std::move(stmt.error()));
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(std::move(row.error()));
        if (!*row) break;
        auto kind = stmt->get<std::string>(0);
        auto uid = stmt->get<std::string>(1);
        auto rev = stmt->get<std::int64_t>(2);
        auto deleted = stmt->get<std::int64_t>(3);
        auto data = stmt->get<std::string>(4);
        // A row that cannot be read is left where it is.
        if (!kind || !uid || !rev || !deleted || !data) continue;
        if (std::find(kinds.begin(), kinds.end(), *kind) == kinds.end()) continue;
        // An object without the uids of its ends gives nothing to link, so a replay counts such a
        // row as applied and drops it.
        auto parsed = json::parse_last_wins(*data);
        parked.push_back({std::move(*kind), std::move(*uid), *rev, *deleted != 0,
                          parsed && parsed->is_object() ? std::move(*parsed) : json::Json::object()});
    }
    return parked;
}

Status replay_pending_links(Connection& conn, std::span<const std::string_view> kinds) {
    auto parked = parked_links(conn, kinds);
    if (!parked) return fail(std::move(parked.error()));
    for (ParkedLink& link : *parked) {
        // A kind with no branch below keeps this value, so its row stays parked even when the
        // caller lists that kind.
        Result<LinkResult> result = LinkResult::waiting;
        if (link.kind == "item_modifier_group") {
            result = apply_item_group_link(conn, link.deleted, link.data);
        } else if (link.kind == "recipe" || link.kind == "bundle") {
            // apply_line expects uid, rev and deleted beside `data`, so the shape of a delta
            // element is built again. Only the data is moved out; link.uid is still needed for the
            // drop.
            const json::Json element = {
                {"uid", link.uid}, {"rev", link.rev}, {"deleted", link.deleted}, {"data", std::move(link.data)}};
            result = link.kind == "recipe" ? apply_recipe(conn, element) : apply_bundle(conn, element);
        }
        if (!result) return fail(std::move(result.error()));
        if (*result == LinkResult::applied) drop_pending_link(conn, link.uid);
    }
    return {};
}

}  // namespace tavolin::sync
