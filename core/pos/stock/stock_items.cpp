/*
 * Checks, stores and lists stock items. Input from the user interface is parsed into a
 * StockItemInput, normalised, and written together with its ledger movement and outbox entry in
 * one transaction, after which the item is read back from the table. The guards run before that
 * transaction opens, and one timestamp text is made up front and shared by the statements inside
 * it. Deleting sets a flag on the row, and the edits and lists here look at rows with deleted = 0.
 */
#include "core/pos/stock/stock_items.hpp"

#include <string_view>
#include <utility>

#include "core/pos/staff/guards.hpp"
#include "core/pos/stock/recipes.hpp"
#include "core/util/bounds.hpp"
#include "core/util/field_text.hpp"
#include "core/util/ids.hpp"
#include "core/util/json.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace tavolin::stock {
namespace {

using store::Connection;

// The member at `key` of an object, or at `index` of an array (absent past its end).
const nlohmann::json* member(const nlohmann::json& v, std::string_view key, std::size_t index) {
    // A short array reads as if its missing tail were absent members. On a scalar, find would
    // return end() and look like an absent member too, which is why from_json_strict refuses
    // anything but an array or object first.
    if (v.is_array()) return index < v.size() ? &v[index] : nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

// An absent member leaves `out` untouched, so the caller's default stands. A null is present and
// goes to `as` like any other value.
template <class T, class As>
Status read_member(const nlohmann::json& v, std::string_view key, std::size_t index, T& out, As as) {
    const nlohmann::json* m = member(v, key, index);
    if (!m) return {};
    auto value = as(*m, key);
    if (!value) return fail(std::move(value.error()));
    out = std::move(*value);
    return {};
}

// Differs from read_member in that null and absent both clear `out`, so a default already held
// there does not survive.
template <class T, class As>
Status read_nullable(const nlohmann::json& v, std::string_view key, std::size_t index, std::optional<T>& out, As as) {
    const nlohmann::json* m = member(v, key, index);
    if (!m || m->is_null()) {
        out.reset();
        return {};
    }
    auto value = as(*m, key);
    if (!value) return fail(std::move(value.error()));
    out = std::move(*value);
    return {};
}

// Runs the query to its end and gives the rows in query order; a failure on any row drops those
// already read. The sql must select the columns read_stock_item reads, so both callers build it
// from kStockItemColumns.
Result<std::vector<StockItem>> select_items(Connection& conn, std::string_view sql) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    std::vector<StockItem> items;
    while (true) {
        auto row = stmt->step();
        if (!row) return fail(std::move(row.error()));
        if (!*row) break;
        auto item = read_stock_item(*stmt);
        if (!item) return fail(std::move(item.error()));
        items.push_back(std::move(*item));
    }
    return items;
}

// The manager session is checked first, so when both would refuse, the caller sees the manager's
// error.
Status writing_guards(Connection& conn) {
    if (auto s = staff::require_manager_session(conn); !s) return s;
    return staff::require_stock_capability(conn);
}

// The ledger row alone: these writers set the quantity in the statement that writes the item.
Status record_movement(Connection& conn, std::int64_t stock_item_id, double delta, std::string_view reason,
                       std::string_view at) {
    return conn.execute(
        "INSERT INTO stock_movements (uid, stock_item_id, delta, reason, ref_order_uid, created_at) "
        "VALUES (?1, ?2, ?3, ?4, NULL, ?5)",
        new_uid(), stock_item_id, delta, reason, at);
}

}  // namespace

Status from_json_strict(const nlohmann::json& v, StockItemInput& out) {
    if (v.is_array()) {
        // Fewer than six is accepted: ["K1", "Un"] gives sku K1 and name Un, with the defaults for
        // the rest.
        if (v.size() > 6) return fail("en çok altı elemanlı dizi bekleniyordu");
    } else if (!v.is_object()) {
        return fail("bir JSON nesnesi bekleniyordu");
    }
    // Filled aside and moved into `out` at the end, so a refused input leaves the caller's value
    // as it was.
    StockItemInput in;
    // The struct's cost cannot hold null, so it is read through an optional and becomes 0 when
    // null or absent.
    std::optional<std::int64_t> cost;
    // The chain stops at the first member that fails, and `s` then holds that member's error. The
    // index passed with each key is its place in the array form, so the two forms must be changed
    // together.
    Status s;
    (void)((s = read_nullable(v, "sku", 0, in.sku, json::as_string)) &&
           (s = read_member(v, "name", 1, in.name, json::as_string)) &&
           (s = read_member(v, "unit", 2, in.unit, json::as_string)) &&
           (s = read_member(v, "qty_on_hand", 3, in.qty_on_hand, json::as_double)) &&
           (s = read_nullable(v, "low_threshold", 4, in.low_threshold, json::as_double)) &&
           (s = read_nullable(v, "unit_cost_cents", 5, cost, json::as_int)));
    if (!s) return s;
    in.unit_cost_cents = cost.value_or(0);
    out = std::move(in);
    return {};
}

Result<StockItemInput> normalize_stock_input(const StockItemInput& input) {
    StockItemInput n;
    // A sku of blanks falls through and stays unset, so it is stored as NULL and not as an empty
    // text.
    if (input.sku) {
        std::string sku = trim(*input.sku);
        if (!sku.empty()) n.sku = std::move(sku);
    }
    n.name = trim(input.name);
    if (n.name.empty()) return fail("stok kalemi adi bos olamaz");
    if (auto refused = text_refusal("Stok kalemi adı", n.name, TextKind::name)) return fail(std::move(*refused));
    n.unit = trim(input.unit);
    if (n.unit.empty()) n.unit = "adet";
    // Adding 0.0 turns a rounded -0.0 into 0, so a tiny negative input books no opening movement.
    n.qty_on_hand = round2(input.qty_on_hand) + 0.0;
    n.low_threshold = input.low_threshold;
    // The upper limit refuses while the lower one corrects: a cost above kMaxAmountCents is an
    // error, but -50 is stored as 0.
    if (input.unit_cost_cents > kMaxAmountCents) return fail(*cents_refusal("Birim maliyet", input.unit_cost_cents));
    n.unit_cost_cents = input.unit_cost_cents < 0 ? 0 : input.unit_cost_cents;
    return n;
}

Result<StockItem> create_stock_item(Connection& conn, const StockItemInput& input, SysTime now) {
    if (auto s = writing_guards(conn); !s) return fail(std::move(s.error()));
    auto in = normalize_stock_input(input);
    if (!in) return fail(std::move(in.error()));
    const std::string uid = new_uid();
    const std::string at = format_rfc3339(now);
    // Set inside the transaction and used after it to read the new item back.
    std::int64_t id = 0;
    Status written = store::in_transaction(conn, [&](Connection&) -> Status {
        if (auto s = conn.execute(
                "INSERT INTO stock_items (uid, tenant_id, sku, name, unit, qty_on_hand, low_threshold, "
                "unit_cost_cents, rev, source, updated_at, deleted) VALUES (?1, 0, ?2, ?3, ?4, ?5, ?6, ?7, 1, 'pos', "
                "?8, 0)",
                uid, in->sku, in->name, in->unit, in->qty_on_hand, in->low_threshold, in->unit_cost_cents, at);
            !s) {
            return s;
        }
        // Taken before the movement is inserted, because that insert would replace the
        // connection's last row id.
        id = conn.last_insert_rowid();
        // The item row already holds the quantity, so the movement only explains it: an item
        // created with 12.5 gets the row at 12.5 and an "opening" delta of 12.5. At zero there is
        // nothing to explain.
        if (in->qty_on_hand != 0) {
            if (auto s = record_movement(conn, id, in->qty_on_hand, "opening", at); !s) return s;
        }
        // Queued inside the transaction, so the item and its outbox entry are committed together
        // or not at all.
        return save_stock_outbox(conn, id, now);
    });
    if (!written) return fail(std::move(written.error()));
    return stock_item_row(conn, id);
}

Result<StockItem> update_stock_item(Connection& conn, std::int64_t local_id, const StockItemInput& input, SysTime now) {
    if (auto s = writing_guards(conn); !s) return fail(std::move(s.error()));
    auto in = normalize_stock_input(input);
    if (!in) return fail(std::move(in.error()));
    const std::string at = format_rfc3339(now);
    Status written = store::in_transaction(conn, [&](Connection&) -> Status {
        // Read before the UPDATE overwrites it, since the movement needs the difference. The outer
        // result says whether the read worked, the inner optional whether a live row was found.
        auto old = conn.query_value<double>("SELECT qty_on_hand FROM stock_items WHERE local_id = ?1 AND deleted = 0",
                                            local_id);
        if (!old) return fail(std::move(old.error()));
        if (!*old) return fail(stock_item_not_found(local_id));
        if (auto s = conn.execute(
                "UPDATE stock_items SET sku = ?2, name = ?3, unit = ?4, qty_on_hand = ?5, low_threshold = ?6, "
                "unit_cost_cents = ?7, rev = rev + 1, source = 'pos', updated_at = ?8 "
                "WHERE local_id = ?1 AND deleted = 0",
                local_id, in->sku, in->name, in->unit, in->qty_on_hand, in->low_threshold, in->unit_cost_cents, at);
            !s) {
            return s;
        }
        // Has to come straight after the UPDATE: the movement's insert would set the change count
        // anew.
        if (conn.changes() == 0) return fail(stock_item_not_found(local_id));
        // From 10 to 7.5 books -2.5. Rounding to hundredths also drops binary noise: a stored 0.1
        // + 0.2 edited to 0.3 differs by about 5e-17, which becomes 0 and books nothing.
        const double diff = round2(in->qty_on_hand - **old) + 0.0;
        if (diff != 0) {
            if (auto s = record_movement(conn, local_id, diff, "manual_edit", at); !s) return s;
        }
        return save_stock_outbox(conn, local_id, now);
    });
    if (!written) return fail(std::move(written.error()));
    return stock_item_row(conn, local_id);
}

Status delete_stock_item(Connection& conn, std::int64_t local_id, SysTime now) {
    // An edit that changes only the name or the cost moves no stock, and neither does a delete: no
    // movement is recorded here.
    if (auto s = writing_guards(conn); !s) return s;
    const std::string at = format_rfc3339(now);
    return store::in_transaction(conn, [&](Connection&) -> Status {
        if (auto s = conn.execute("UPDATE stock_items SET deleted = 1, rev = rev + 1, source = 'pos', updated_at = ?2 "
                                  "WHERE local_id = ?1 AND deleted = 0",
                                  local_id, at);
            !s) {
            return s;
        }
        // A second delete of the same item ends here, since its row no longer matches deleted = 0;
        // rev is not raised again. The recipe ids are collected next, before their UPDATE, because
        // afterwards the same filter would find none of them.
        if (conn.changes() == 0) return fail(stock_item_not_found(local_id));

        // The menu items that used the stock item stop consuming it: their lines go with it, each one queued.
        auto lines = conn.query_rows<std::int64_t>(
            "SELECT local_id FROM recipes WHERE stock_item_id = ?1 AND deleted = 0 ORDER BY local_id", local_id);
        if (!lines) return fail(std::move(lines.error()));
        if (!lines->empty()) {
            if (auto s = conn.execute("UPDATE recipes SET deleted = 1, rev = rev + 1, updated_at = ?2 "
                                      "WHERE stock_item_id = ?1 AND deleted = 0",
                                      local_id, at);
                !s) {
                return s;
            }
        }
        // Queued after the updates, the item first and then its recipe lines by ascending id. An
        // error on any of them fails the whole transaction, the deletion included.
        if (auto s = save_stock_outbox(conn, local_id, now); !s) return s;
        for (const auto& [line] : *lines) {
            if (auto s = save_recipe_outbox(conn, line, now); !s) return s;
        }
        return {};
    });
}

Result<std::vector<StockItem>> list_stock_items(Connection& conn) {
    return select_items(conn, std::string("SELECT ") + std::string(kStockItemColumns) +
                                  " FROM stock_items WHERE deleted = 0 ORDER BY name, local_id");
}

// A quantity equal to its threshold counts as low. Sorting by quantity minus threshold puts the
// largest gap first: 1 against 5 gives -4 and comes before 3 against 4, which gives -1.
Result<std::vector<StockItem>> low_stock_items(Connection& conn) {
    // The local id last only makes equal rows come out the same way every time.
    return select_items(conn, std::string("SELECT ") + std::string(kStockItemColumns) +
                                  " FROM stock_items WHERE deleted = 0 AND low_threshold IS NOT NULL "
                                  "AND qty_on_hand <= low_threshold "
                                  "ORDER BY qty_on_hand - low_threshold, name, local_id");
}

}  // namespace tavolin::stock
