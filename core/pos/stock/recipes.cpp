/*
 * Stores a menu item's recipe lines and queues them for the cloud. set_recipe drives the rest: in
 * one transaction it marks the live rows deleted, lets write_recipe_line revive or insert the rows
 * of the new lines, and only then calls save_recipe_outbox for each row it touched. That order
 * matters, because the outbox payload is read back from the table and carries whatever values and
 * rev it finds there. Writing and queuing are separate steps, so any other caller of
 * write_recipe_line has to queue the row itself.
 */
#include "core/pos/stock/recipes.hpp"

#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/pos/outbox/outbox.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/util/ids.hpp"
#include "core/util/json.hpp"

namespace tavolin::stock {
namespace {

// A uid read as null when the row is missing, the value is NULL or the read fails.
nlohmann::json uid_or_null(store::Connection& conn, std::string_view sql, std::int64_t id) {
    // The value sits in three layers: the read's Result, whether a row was found, and whether its
    // column is NULL. The checks peel them in that order, so the triple dereference is reached
    // only with a real string.
    auto uid = conn.query_value<std::optional<std::string>>(sql, id);
    if (!uid || !*uid || !**uid) return nullptr;
    return ***uid;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const RecipeLine& line) {
    j = nlohmann::ordered_json::object();
    j["stock_item_id"] = line.stock_item_id;
    j["qty_per_unit"] = line.qty_per_unit;
}

// out is assigned only after both values have been read, so a failure leaves it as it was. The
// array [7, 0.25] means item 7 at 0.25 per unit. The amount's range is not checked here;
// set_recipe skips amounts that are not above zero.
Status from_json_strict(const nlohmann::json& v, RecipeLine& out) {
    if (v.is_array()) {
        if (v.size() != 2) return fail("iki elemanlı dizi bekleniyordu");
        auto id = json::as_int(v[0], "stock_item_id");
        if (!id) return fail(std::move(id.error()));
        auto qty = json::as_double(v[1], "qty_per_unit");
        if (!qty) return fail(std::move(qty.error()));
        out = RecipeLine{*id, *qty};
        return {};
    }
    auto id = json::get_int(v, "stock_item_id");
    if (!id) return fail(std::move(id.error()));
    auto qty = json::get_double(v, "qty_per_unit");
    if (!qty) return fail(std::move(qty.error()));
    out = RecipeLine{*id, *qty};
    return {};
}

Result<std::vector<RecipeLine>> recipe_lines(store::Connection& conn, std::int64_t menu_item_id) {
    auto rows = conn.query_rows<std::int64_t, double>(
        "SELECT stock_item_id, qty_per_unit FROM recipes WHERE menu_item_id = ?1 AND deleted = 0 "
        "ORDER BY stock_item_id",
        menu_item_id);
    if (!rows) return fail(std::move(rows.error()));
    std::vector<RecipeLine> lines;
    lines.reserve(rows->size());
    for (const auto& [id, qty] : *rows) lines.push_back(RecipeLine{id, qty});
    return lines;
}

// The query has no deleted filter, so a removed line is found as well and goes out with deleted
// true.
Status save_recipe_outbox(store::Connection& conn, std::int64_t local_id, SysTime now) {
    auto rows = conn.query_rows<std::optional<std::string>, std::int64_t, std::int64_t, std::int64_t,
                                std::optional<double>, std::int64_t, std::string>(
        "SELECT uid, COALESCE(rev, 1), menu_item_id, stock_item_id, qty_per_unit, deleted, updated_at "
        "FROM recipes WHERE local_id = ?1",
        local_id);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return {};
    auto [uid, rev, menu_item_id, stock_item_id, qty, deleted, updated_at] = std::move(rows->front());
    if (!uid) {
        uid = new_uid();
        // A uid that cannot be stored is sent all the same; the next change tries again.
        (void)conn.execute("UPDATE recipes SET uid = ?2 WHERE local_id = ?1", local_id, *uid);
    }

    // A row with uid u1 at rev 4 gets the key u1:4. A change has to raise rev before it is queued,
    // or it would share the key of the one before.
    const std::string key = fmt::format("{}:{}", *uid, rev);
    // nlohmann::json keeps keys in ascending byte order at every level, as the payload wants.
    nlohmann::json data = {
        {"menu_item_id", menu_item_id},
        {"menu_item_uid", uid_or_null(conn, "SELECT uid FROM menu_items WHERE id = ?1", menu_item_id)},
        {"qty_per_unit", store::finite_or_null<nlohmann::json>(qty)},
        {"stock_item_id", stock_item_id},
        {"stock_item_uid", uid_or_null(conn, "SELECT uid FROM stock_items WHERE local_id = ?1", stock_item_id)},
    };
    nlohmann::json payload = {
        {"data", std::move(data)},  {"deleted", deleted != 0}, {"idempotency_key", key}, {"rev", rev}, {"uid", *uid},
        {"updated_at", updated_at},
    };
    return outbox::outbox_upsert(conn, "recipe", local_id, "recipe.upsert", payload.dump(), key, now);
}

// The UPDATE is tried first and ignores the deleted flag, so a removed pair comes back in its old
// row; the INSERT runs only when the pair has no row at all.
Result<WrittenRecipeLine> write_recipe_line(store::Connection& conn, std::int64_t menu_item_id,
                                            std::int64_t stock_item_id, double qty_per_unit, std::string_view at) {
    if (auto s = conn.execute("UPDATE recipes SET qty_per_unit = ?3, deleted = 0, rev = rev + 1, updated_at = ?4 "
                              "WHERE menu_item_id = ?1 AND stock_item_id = ?2",
                              menu_item_id, stock_item_id, qty_per_unit, at);
        !s) {
        return fail(std::move(s.error()));
    }
    // changes() speaks of the latest write, so it has to be asked before another one runs.
    if (conn.changes() > 0) {
        auto id = conn.query_value<std::int64_t>(
            "SELECT local_id FROM recipes WHERE menu_item_id = ?1 AND stock_item_id = ?2", menu_item_id, stock_item_id);
        if (!id) return fail(std::move(id.error()));
        if (!*id) return fail("reçete satırı okunamadı");
        return WrittenRecipeLine{**id, false};
    }
    if (auto s = conn.execute("INSERT INTO recipes (uid, menu_item_id, stock_item_id, qty_per_unit, rev, "
                              "updated_at, deleted) VALUES (?1, ?2, ?3, ?4, 1, ?5, 0)",
                              new_uid(), menu_item_id, stock_item_id, qty_per_unit, at);
        !s) {
        return fail(std::move(s.error()));
    }
    return WrittenRecipeLine{conn.last_insert_rowid(), true};
}

Result<std::vector<RecipeLine>> set_recipe(store::Connection& conn, std::int64_t menu_item_id,
                                           std::span<const RecipeLine> lines, SysTime now) {
    if (auto s = staff::require_manager_session(conn); !s) return fail(std::move(s.error()));
    if (auto s = staff::require_stock_capability(conn); !s) return fail(std::move(s.error()));
    const std::string at = format_rfc3339(now);

    // Immediate takes SQLite's write lock at once, so no other connection can change the rows
    // between the read below and the writes.
    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));

    auto existing = conn.query_rows<std::int64_t>("SELECT local_id FROM recipes WHERE menu_item_id = ?1", menu_item_id);
    if (!existing) return fail(std::move(existing.error()));
    std::set<std::int64_t> touched;
    for (const auto& [id] : *existing) touched.insert(id);
    // Rows already deleted keep their rev. A live row at rev 3 goes to 4 here and, if listed once
    // again, to 5 in write_recipe_line, but is queued only once, at 5.
    if (auto s = conn.execute("UPDATE recipes SET deleted = 1, rev = rev + 1, updated_at = ?2 "
                              "WHERE menu_item_id = ?1 AND deleted = 0",
                              menu_item_id, at);
        !s) {
        return fail(std::move(s.error()));
    }
    // When an id is repeated, the last amount above zero is the one that stays.
    for (const auto& line : lines) {
        // Not above zero (and not a number) stays removed.
        if (!(line.qty_per_unit > 0)) continue;
        auto row = write_recipe_line(conn, menu_item_id, line.stock_item_id, line.qty_per_unit, at);
        if (!row) return fail(std::move(row.error()));
        touched.insert(row->local_id);
    }
    for (std::int64_t id : touched) {
        if (auto s = save_recipe_outbox(conn, id, now); !s) return fail(std::move(s.error()));
    }
    if (auto s = tx->commit(); !s) return fail(std::move(s.error()));
    return recipe_lines(conn, menu_item_id);
}

}  // namespace tavolin::stock
