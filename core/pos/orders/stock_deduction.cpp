/*
 * Turns sold or returned lines into stock movements by walking from menu item to ingredients.
 * deduct_recipe_stock scales each line into signed units, move_item_stock follows a box menu into
 * its companions by calling itself, and move_recipe_stock writes the movements of one item's
 * recipe. The sign and the scale travel down in the units alone, so the lower steps do not know
 * whether they serve a sale or a refund.
 */
#include "core/pos/orders/stock_deduction.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/pos/stock/stock.hpp"

namespace tavolin::orders {
namespace {

// An item contained in a box menu, with its quantity per one box.
struct Companion {
    std::string menu_item_uid;
    double qty = 1.0;
};

// One entry as an object {menu_item_uid, qty} or as an array [uid, qty]; qty 1 when absent.
std::optional<Companion> read_companion(const nlohmann::json& v) {
    // Both shapes are reduced to two pointers into v, so the type checks below serve both. Null
    // means the part is absent; an explicit "qty": null is present but not a number, and rejects
    // the entry.
    const nlohmann::json* uid = nullptr;
    const nlohmann::json* qty = nullptr;
    if (v.is_object()) {
        if (auto it = v.find("menu_item_uid"); it != v.end()) uid = &*it;
        if (auto it = v.find("qty"); it != v.end()) qty = &*it;
    } else if (v.is_array() && !v.empty() && v.size() <= 2) {
        uid = &v[0];
        if (v.size() == 2) qty = &v[1];
    } else {
        return std::nullopt;
    }
    if (uid == nullptr || !uid->is_string()) return std::nullopt;
    Companion c{uid->get<std::string>()};
    if (qty != nullptr) {
        if (!qty->is_number()) return std::nullopt;
        c.qty = qty->get<double>();
    }
    return c;
}

// Text that is not a list of companions, in whole, counts as no companions.
std::vector<Companion> read_companions(const std::string& text) {
    // The last argument turns exceptions off: malformed text comes back as a discarded value.
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return {};
    std::vector<Companion> out;
    out.reserve(parsed.size());
    for (const auto& entry : parsed) {
        auto c = read_companion(entry);
        // One bad entry drops the whole list, the good ones before it included, so [["a", 2],
        // ["b", "x"]] gives no companions at all.
        if (!c) return {};
        out.push_back(std::move(*c));
    }
    return out;
}

}  // namespace

Status deduct_recipe_stock(store::Connection& conn, std::string_view ref_order_uid, std::span<const StockLine> lines,
                           std::string_view reason, double multiplier, SysTime now) {
    const std::string at = format_rfc3339(now);
    for (const auto& line : lines) {
        if (!line.menu_item_id || line.qty == 0) continue;
        // A sale of 2 with multiplier −1 gives −2 units; a recipe row of 0.15 per unit then moves
        // −0.30.
        const double units = static_cast<double>(line.qty) * multiplier;
        if (auto s = move_item_stock(conn, *line.menu_item_id, units, ref_order_uid, at, reason, 0); !s) return s;
    }
    return {};
}

Status move_item_stock(store::Connection& conn, std::int64_t menu_item_id, double units, std::string_view ref_order_uid,
                       std::string_view created_at, std::string_view reason, unsigned depth) {
    // The sold item is depth 0 and levels up to 5 are worked. Going deeper ends quietly with
    // success, so what was already moved stands.
    if (depth > kMaxBoxMenuDepth) return {};

    std::vector<Companion> companions;
    {
        auto stmt = conn.prepare("SELECT is_box_menu, companions_json FROM menu_items WHERE id = ?1");
        if (!stmt) return fail(std::move(stmt.error()));
        if (auto b = stmt->bind_all(menu_item_id); !b) return b;
        auto row = stmt->step();
        if (!row) return fail(std::move(row.error()));
        if (!*row) return {};
        auto is_box = stmt->get<std::optional<std::int64_t>>(0);
        if (!is_box) return fail(std::move(is_box.error()));
        auto json_text = stmt->get<std::optional<std::string>>(1);
        if (!json_text) return fail(std::move(json_text.error()));
        // The companion text counts only while the item is flagged as a box menu; left on an
        // ordinary item it is ignored.
        if (is_box->value_or(0) != 0 && *json_text) companions = read_companions(**json_text);
    }

    for (const auto& c : companions) {
        // A negative quantity would reverse the direction of the movement, so only finite
        // quantities above 0 go on. Here just the one companion is skipped, not the list.
        if (!std::isfinite(c.qty) || !(c.qty > 0)) continue;
        auto id = conn.query_value<std::int64_t>("SELECT id FROM menu_items WHERE uid = ?1", c.menu_item_uid);
        if (!id) return fail(std::move(id.error()));
        if (!*id) continue;
        // Quantities multiply down the levels: −2 boxes with 3 of a companion each pass −6 units
        // on.
        if (auto s = move_item_stock(conn, **id, units * c.qty, ref_order_uid, created_at, reason, depth + 1); !s) {
            return s;
        }
    }
    // A box menu moves its own recipe as well as its companions'.
    return move_recipe_stock(conn, menu_item_id, units, ref_order_uid, created_at, reason);
}

Status move_recipe_stock(store::Connection& conn, std::int64_t menu_item_id, double units,
                         std::string_view ref_order_uid, std::string_view created_at, std::string_view reason) {
    auto rows = conn.query_rows<std::int64_t, double>(
        "SELECT stock_item_id, qty_per_unit FROM recipes WHERE menu_item_id = ?1 AND deleted = 0", menu_item_id);
    if (!rows) return fail(std::move(rows.error()));
    for (const auto& [stock_item_id, per_unit] : *rows) {
        const double delta = per_unit * units;
        if (delta == 0) continue;
        if (auto s = stock::insert_stock_movement(conn, stock_item_id, delta, reason, ref_order_uid, created_at); !s) {
            return s;
        }
    }
    return {};
}

}  // namespace tavolin::orders
