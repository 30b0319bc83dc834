/*
 * Works out how many units of each item on a bill are covered by the bundles sold on it, and what
 * those units are worth. bundle_included_usage counts the bundles sold, adds up what they allow
 * per included item and caps that at the quantity sold. session_item_totals calls it and prices
 * the covered units at their average on the bill. Both build their line queries on the same SQL
 * fragment, so they agree on which lines count; its ?1 is the bill's id.
 */
#include "core/pos/orders/bundles.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "core/pos/store/row_read.hpp"
#include "core/util/money.hpp"

namespace tavolin::orders {
namespace {

// The bill's lines: lines of its orders that are not void. A voided line has qty and line_total 0 already.
constexpr std::string_view kBillLines =
    "FROM order_items oi JOIN orders o ON o.local_id = oi.order_local_id "
    "WHERE o.session_local_id = ?1 AND o.status != 'void'";

}  // namespace

// nlohmann finds this overload by argument-dependent lookup, so its name and signature must stay
// as they are.
void to_json(nlohmann::ordered_json& j, const bundle_usage_row& row) {
    j = nlohmann::ordered_json::object();
    j["included_item_id"] = row.included_item_id;
    j["name"] = row.name;
    j["limit"] = store::or_null(row.limit);
    j["sold_qty"] = row.sold_qty;
    j["included_qty"] = row.included_qty;
    j["extra_qty"] = row.extra_qty;
}

Result<std::vector<bundle_usage_row>> bundle_included_usage(store::Connection& conn, std::int64_t session_local_id) {
    // Most menus have no bundles: one probe of the small table spares the join over the bill's lines, which every
    // send, move and close runs for its bill.
    auto any = conn.query_value<std::int64_t>("SELECT 1 FROM menu_item_bundles WHERE deleted = 0 LIMIT 1");
    if (!any) return fail(std::move(any.error()));
    if (!*any) return std::vector<bundle_usage_row>{};
    std::vector<std::pair<std::int64_t, std::int64_t>> bundles_sold;
    {
        // Sums the quantity per bundle, so a bundle sold on several lines gives one entry. Only
        // menu items with at least one bundle row not marked deleted are taken.
        auto stmt =
            conn.prepare(std::string("SELECT oi.menu_item_id, COALESCE(SUM(oi.qty), 0) ") + std::string(kBillLines) +
                         " AND oi.menu_item_id IS NOT NULL AND oi.menu_item_id IN (SELECT DISTINCT "
                         "bundle_item_id FROM menu_item_bundles WHERE deleted = 0) GROUP BY oi.menu_item_id");
        if (!stmt) return fail(std::move(stmt.error()));
        if (auto b = stmt->bind(1, session_local_id); !b) return fail(std::move(b.error()));
        while (true) {
            auto row = stmt->step();
            if (!row) return fail(std::move(row.error()));
            if (!*row) break;
            auto id = stmt->get<std::int64_t>(0);
            if (!id) return fail(std::move(id.error()));
            auto n = stmt->get<std::int64_t>(1);
            if (!n) return fail(std::move(n.error()));
            bundles_sold.emplace_back(*id, *n);
        }
    }
    if (bundles_sold.empty()) return std::vector<bundle_usage_row>{};

    // Included item -> allowance; none stands for unlimited, and once unlimited it stays so.
    std::map<std::int64_t, std::optional<std::int64_t>> allowances;
    // Prepared once and run again for each bundle sold.
    auto covering = conn.prepare(
        "SELECT included_item_id, qty_limit FROM menu_item_bundles WHERE bundle_item_id = ?1 AND deleted = 0");
    if (!covering) return fail(std::move(covering.error()));
    for (const auto& [bundle, n] : bundles_sold) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
        // must come before the bind.
        covering->reset();
        if (auto b = covering->bind(1, bundle); !b) return fail(std::move(b.error()));
        while (true) {
            auto row = covering->step();
            if (!row) return fail(std::move(row.error()));
            if (!*row) break;
            auto included = covering->get<std::int64_t>(0);
            if (!included) return fail(std::move(included.error()));
            auto limit = covering->get<std::optional<std::int64_t>>(1);
            if (!limit) return fail(std::move(limit.error()));
            auto [it, _] = allowances.try_emplace(*included, std::int64_t{0});
            // A new entry starts at 0 and grows by limit times bundles sold: two of a bundle with
            // limit 3 and one of another with limit 4 allow 2 × 3 + 4 = 10. A NULL limit empties
            // the entry, and since try_emplace leaves an existing entry alone, later limits land
            // in the else branch too.
            if (it->second && *limit) {
                *it->second += **limit * n;
            } else {
                it->second.reset();
            }
        }
    }

    std::vector<bundle_usage_row> rows;
    // The map is ordered, so the rows come out ascending by included item id.
    for (const auto& [item, allowance] : allowances) {
        auto sold = conn.query_value<std::int64_t>(
            std::string("SELECT COALESCE(SUM(oi.qty), 0) ") + std::string(kBillLines) + " AND oi.menu_item_id = ?2",
            session_local_id, item);
        if (!sold) continue;
        const std::int64_t sold_qty = sold->value_or(0);
        // Items that a bundle covers but the bill does not contain get no row.
        if (sold_qty <= 0) continue;
        auto name = conn.query_value<std::string>("SELECT name FROM menu_items WHERE id = ?1", item);
        bundle_usage_row row;
        row.name = name && *name ? **name : std::string();
        row.included_item_id = item;
        row.sold_qty = sold_qty;
        if (allowance) {
            // With an allowance of 6 and 8 sold, 6 are included and 2 are extra; with 10 allowed
            // and 7 sold, all 7 are included. A negative allowance covers nothing, though limit
            // still reports it as summed.
            row.included_qty = std::min(std::max<std::int64_t>(*allowance, 0), sold_qty);
            row.limit = *allowance;
        } else {
            // Unlimited: every unit is covered, limit stays unset and extra_qty below becomes 0.
            row.included_qty = sold_qty;
        }
        row.extra_qty = sold_qty - row.included_qty;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Returns the value of the covered units only, not the sum of all the bill's items.
Result<double> session_item_totals(store::Connection& conn, std::int64_t session_local_id) {
    auto usage = bundle_included_usage(conn, session_local_id);
    if (!usage) return fail(std::move(usage.error()));
    double credit = 0.0;
    auto stmt = conn.prepare(std::string("SELECT COALESCE(SUM(oi.line_total), 0), COALESCE(SUM(oi.qty), 0) ") +
                             std::string(kBillLines) + " AND oi.menu_item_id = ?2");
    // From here on a failed read doesn't fail the call: the item concerned adds nothing to the
    // credit.
    if (!stmt) return credit;
    for (const auto& row : *usage) {
        if (row.included_qty <= 0) continue;
        stmt->reset();
        if (!stmt->bind_all(session_local_id, row.included_item_id)) continue;
        auto has_row = stmt->step();
        if (!has_row || !*has_row) continue;
        auto total = stmt->get<double>(0);
        auto qty = stmt->get<double>(1);
        // The quantity must be above zero because it is the divisor in the next step.
        if (!total || !qty || !(*qty > 0)) continue;
        // Lines of one item may differ in price, so the average is used: 4 units at 4.00 and 4 at
        // 6.00 make 40.00 for 8, and 6 covered units are worth 6 × 5.00 = 30.00.
        credit += static_cast<double>(row.included_qty) * (*total / *qty);
    }
    // Rounded once at the end, so that rounding errors of single items do not add up.
    return round2(credit);
}

}  // namespace tavolin::orders
