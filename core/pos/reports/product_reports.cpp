/*
 * Builds two reports, product profit and the use of box menu contents, and writes the per-day
 * totals that the first one reads back. The profit report takes closed days from stored totals
 * where it can, reads the rest of the window from the order lines, and merges both by ProductKey
 * before naming businesses and sorting. With no usable stored day, one query over the whole window
 * gives the rows directly. The usage report loads the menu, then the lines, and counts afterwards.
 * The void, staff and complimentary filters stand in the whole-window, stretch and storing queries
 * alike; if they differ, results depend on which days are stored.
 */
#include "core/pos/reports/product_reports.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <map>
#include <set>
#include <unordered_map>

#include "core/pos/business/business.hpp"
#include "core/pos/reports/day_totals.hpp"
#include "core/pos/reports/report_order.hpp"
#include "core/pos/reports/report_query.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/util/money.hpp"

namespace tavolin::reports {

namespace {

// The window's orders by their creation, through the index on created_at (CROSS JOIN keeps the orders first): with
// an end, a range; without, from the start on.
constexpr std::string_view kProductSalesBetween =
    "SELECT oi.menu_item_id, oi.name_snapshot, oi.business_id, COALESCE(SUM(oi.qty), 0), "
    "COALESCE(SUM(oi.line_total), 0), COALESCE(SUM(oi.cost_cents), 0), "
    "COALESCE(MIN(CASE WHEN oi.qty > 0 THEN oi.line_total / oi.qty END), 0), "
    "COALESCE(MAX(CASE WHEN oi.qty > 0 THEN oi.line_total / oi.qty END), 0) "
    "FROM orders o CROSS JOIN order_items oi ON o.local_id = oi.order_local_id "
    "WHERE o.created_at BETWEEN ?1 AND ?2 AND o.status != 'void' AND oi.status != 'void' "
    "AND o.source NOT IN ('personel', 'bedelsiz') AND (?3 IS NULL OR oi.business_id = ?3) "
    "GROUP BY oi.menu_item_id, oi.name_snapshot, oi.business_id";
// Uses ?1 and ?3 but no ?2, so the caller can bind the same three arguments to either statement:
// SQLite counts parameters up to the highest number, and a value bound to the unused ?2 has no
// effect.
constexpr std::string_view kProductSalesFrom =
    "SELECT oi.menu_item_id, oi.name_snapshot, oi.business_id, COALESCE(SUM(oi.qty), 0), "
    "COALESCE(SUM(oi.line_total), 0), COALESCE(SUM(oi.cost_cents), 0), "
    "COALESCE(MIN(CASE WHEN oi.qty > 0 THEN oi.line_total / oi.qty END), 0), "
    "COALESCE(MAX(CASE WHEN oi.qty > 0 THEN oi.line_total / oi.qty END), 0) "
    "FROM orders o CROSS JOIN order_items oi ON o.local_id = oi.order_local_id "
    "WHERE o.created_at >= ?1 AND o.status != 'void' AND oi.status != 'void' "
    "AND o.source NOT IN ('personel', 'bedelsiz') AND (?3 IS NULL OR oi.business_id = ?3) "
    "GROUP BY oi.menu_item_id, oi.name_snapshot, oi.business_id";

// Has no filter on the order source, so staff and complimentary orders count as use of an item
// too. The lines come ungrouped because the modifiers of each line decide how its contents are
// counted.
constexpr std::string_view kWindowLinesBetween =
    "SELECT oi.menu_item_id, oi.qty, oi.modifiers_json FROM orders o "
    "CROSS JOIN order_items oi ON oi.order_local_id = o.local_id "
    "WHERE o.created_at BETWEEN ?1 AND ?2 AND o.status != 'void' AND oi.status != 'void'";
constexpr std::string_view kWindowLinesFrom =
    "SELECT oi.menu_item_id, oi.qty, oi.modifiers_json FROM orders o "
    "CROSS JOIN order_items oi ON oi.order_local_id = o.local_id "
    "WHERE o.created_at >= ?1 AND o.status != 'void' AND oi.status != 'void'";

// The same sums over a stretch between stored days, the unit prices left NULL when no line had a quantity so
// that stretches can be merged: [?1, ?2), [?1, ?2] or from ?1 on.
enum class Stretch { half_open, closed, from };

// Only the bound on created_at changes between the three forms, and only fixed text is put into
// the statement; the values stay bound parameters. The `from` form leaves ?2 unused, yet ?3 keeps
// the parameter count at three, so add_lines binds alike for all forms.
std::string stretch_sql(Stretch stretch) {
    const char* bound = stretch == Stretch::half_open ? "o.created_at >= ?1 AND o.created_at < ?2"
                        : stretch == Stretch::closed  ? "o.created_at BETWEEN ?1 AND ?2"
                                                      : "o.created_at >= ?1";
    return fmt::format(
        "SELECT oi.menu_item_id, oi.name_snapshot, oi.business_id, COALESCE(SUM(oi.qty), 0), "
        "COALESCE(SUM(oi.line_total), 0), COALESCE(SUM(oi.cost_cents), 0), "
        "MIN(CASE WHEN oi.qty > 0 THEN oi.line_total / oi.qty END), "
        "MAX(CASE WHEN oi.qty > 0 THEN oi.line_total / oi.qty END) "
        "FROM orders o CROSS JOIN order_items oi ON o.local_id = oi.order_local_id "
        "WHERE {} AND o.status != 'void' AND oi.status != 'void' "
        "AND o.source NOT IN ('personel', 'bedelsiz') AND (?3 IS NULL OR oi.business_id = ?3) "
        "GROUP BY oi.menu_item_id, oi.name_snapshot, oi.business_id",
        bound);
}

// The stored days (?1, a JSON list) summed alike; the revenue is kuruş, read back as lira.
constexpr std::string_view kStoredProductSales =
    "SELECT menu_item_id, name, business_id, COALESCE(SUM(qty), 0), COALESCE(SUM(total_kurus), 0) / 100.0, "
    "COALESCE(SUM(cost_cents), 0), MIN(unit_min), MAX(unit_max) FROM report_day_products "
    "WHERE day IN (SELECT value FROM json_each(?1)) AND (?2 IS NULL OR business_id = ?2) "
    "GROUP BY menu_item_id, name, business_id";

// One closed day's product sales: the orders created inside its session windows (?2, [[opened, closed], ...],
// each [opened, closed)), summed as above with the revenue in kuruş.
constexpr std::string_view kStoreProductTotals =
    "INSERT INTO report_day_products (day, menu_item_id, name, business_id, qty, total_kurus, cost_cents, "
    "unit_min, unit_max) "
    "SELECT ?1, oi.menu_item_id, oi.name_snapshot, oi.business_id, COALESCE(SUM(oi.qty), 0), "
    "COALESCE(SUM(CAST(ROUND(oi.line_total * 100) AS INTEGER)), 0), COALESCE(SUM(oi.cost_cents), 0), "
    "MIN(CASE WHEN oi.qty > 0 THEN oi.line_total / oi.qty END), "
    "MAX(CASE WHEN oi.qty > 0 THEN oi.line_total / oi.qty END) "
    "FROM json_each(?2) w CROSS JOIN orders o ON o.created_at >= json_extract(w.value, '$[0]') "
    "AND o.created_at < json_extract(w.value, '$[1]') "
    "CROSS JOIN order_items oi ON o.local_id = oi.order_local_id "
    "WHERE o.status != 'void' AND oi.status != 'void' AND o.source NOT IN ('personel', 'bedelsiz') "
    "GROUP BY oi.menu_item_id, oi.name_snapshot, oi.business_id";

// A product row's key in the order the lines' GROUP BY gives: no item first, then by id, name, business.
struct ProductKey {
    std::optional<std::int64_t> menu_item_id;
    std::string name;
    std::int64_t business_id = 0;

    // Compares the members in their declared order, so moving a member changes the order of the
    // merged rows. An empty optional sorts before any id, as NULL does in SQLite. That order shows
    // in the report, since the final sort is stable and leaves rows of equal profit as they came.
    friend auto operator<=>(const ProductKey&, const ProductKey&) = default;
};

struct ProductPart {
    std::int64_t qty = 0;
    // Whole kuruş, so merging stretches and stored days adds integers and gathers no
    // floating-point error.
    std::int64_t revenue_cents = 0;
    std::int64_t cost_cents = 0;
    // Stays empty until a line with a quantity above zero gives a unit price; a zero here would
    // win every later minimum.
    std::optional<double> unit_min;
    std::optional<double> unit_max;
};

using ProductSums = std::map<ProductKey, ProductPart>;

// One row of a stretch or of the stored days.
struct PartRow {
    ProductKey key;
    ProductPart part;
};

// Reads both the stretch query and kStoredProductSales, so the two must keep the same eight
// columns in the same order. The columns are read first and one check at the end turns a recorded
// failure into the error.
Result<PartRow> part_from_row(const store::Statement& row) {
    std::optional<Error> failure;
    PartRow out;
    double revenue = 0;
    store::col(row, 0, out.key.menu_item_id, failure);
    store::col(row, 1, out.key.name, failure);
    store::col(row, 2, out.key.business_id, failure);
    store::col(row, 3, out.part.qty, failure);
    store::col(row, 4, revenue, failure);
    store::col(row, 5, out.part.cost_cents, failure);
    store::col(row, 6, out.part.unit_min, failure);
    store::col(row, 7, out.part.unit_max, failure);
    if (failure) return fail(std::move(*failure));
    // Stored revenue arrives as kuruş divided by 100.0 and goes back to the same integer here:
    // 12990 is read as 129.9 and becomes 12990 again.
    out.part.revenue_cents = to_cents(round2(revenue));
    return out;
}

// An empty side means no price was seen, not a price of zero: 45.0 against an empty value stays
// 45.0, while 45.0 against 40.0 gives 40.0. Two empty sides stay empty.
std::optional<double> lower(std::optional<double> a, std::optional<double> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

std::optional<double> higher(std::optional<double> a, std::optional<double> b) {
    if (!a) return b;
    if (!b) return a;
    return std::max(*a, *b);
}

// A key seen for the first time starts from a zeroed part with empty unit prices, so the first row
// and later ones take the same path. A product sold in two gaps and on a stored day ends as one
// entry.
void add_part(ProductSums& sums, PartRow row) {
    ProductPart& p = sums[row.key];
    p.qty += row.part.qty;
    p.revenue_cents += row.part.revenue_cents;
    p.cost_cents += row.part.cost_cents;
    p.unit_min = lower(p.unit_min, row.part.unit_min);
    p.unit_max = higher(p.unit_max, row.part.unit_max);
}

// Adds one gap's rows to `sums`. The whole list is read before anything is added, so a failed
// query leaves `sums` as it was.
Status add_lines(store::Connection& conn, Stretch stretch, std::string_view from, const std::optional<std::string>& to,
                 std::optional<std::int64_t> business_id, ProductSums& sums) {
    auto rows =
        detail::query_list<PartRow>(conn, stretch_sql(stretch), part_from_row, std::string(from), to, business_id);
    if (!rows) return fail(std::move(rows.error()));
    for (auto& row : *rows) add_part(sums, std::move(row));
    return {};
}

// Gives merged sums the same derived fields that product_profit_from_row gives a directly read
// row. The two must follow the same rules for profit, unknown cost and unit prices, or a product
// would change with the path taken.
ProductProfitRow finish_product_row(const ProductKey& key, const ProductPart& part) {
    ProductProfitRow row;
    row.menu_item_id = key.menu_item_id;
    row.name = key.name;
    row.business_id = key.business_id;
    row.qty = part.qty;
    row.revenue_cents = part.revenue_cents;
    row.cost_cents = part.cost_cents;
    if (__builtin_sub_overflow(row.revenue_cents, row.cost_cents, &row.profit_cents)) {
        // The difference did not fit in 64 bits. Subtracting a negative cost can only overflow
        // upwards, any other cost only downwards, so the sign of the cost picks the limit.
        row.profit_cents = row.cost_cents < 0 ? INT64_MAX : INT64_MIN;
    }
    row.cost_unknown = row.cost_cents == 0;
    // A product with no priced line ends with 0 here, the value that the COALESCE in the
    // whole-window queries gives.
    row.unit_min_cents = to_cents(part.unit_min.value_or(0));
    row.unit_max_cents = to_cents(part.unit_max.value_or(0));
    return row;
}

// A box menu's contents are bounded in depth, so a menu that contains itself ends.
constexpr int kMaxBoxDepth = 3;

struct Companion {
    std::string uid;
    double qty = 0;
};

struct MenuEntry {
    std::string name;
    std::int64_t business_id = 1;
    bool is_box_menu = false;
    // Filled for each menu item whose column holds a valid list, box menu or not, so is_box_menu
    // has to be checked before these are used.
    std::vector<Companion> companions;
};

// NULL, text that does not parse and JSON of another kind all give nullopt, so one malformed
// column leaves that item or line without entries instead of failing the report.
std::optional<json::Json> parse_array(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto parsed = json::parse_strict(*text);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    return std::move(*parsed);
}

// Elements with a text uid and a finite quantity above zero; anything else gives none.
std::vector<Companion> read_companions(const std::optional<std::string>& text) {
    std::vector<Companion> out;
    const auto array = parse_array(text);
    if (!array) return out;
    for (const auto& e : *array) {
        if (!e.is_object()) continue;
        const auto uid = e.find("menu_item_uid");
        const auto qty = e.find("qty");
        if (uid == e.end() || qty == e.end() || !uid->is_string() || !qty->is_number()) continue;
        const double q = qty->get<double>();
        if (!std::isfinite(q) || q <= 0) continue;
        out.push_back({uid->get<std::string>(), q});
    }
    return out;
}

// The menu item ids a line's chosen modifiers name: integers above zero.
std::vector<std::int64_t> named_items(const std::optional<std::string>& text) {
    std::vector<std::int64_t> out;
    const auto array = parse_array(text);
    if (!array) return out;
    for (const auto& e : *array) {
        if (!e.is_object()) continue;
        const auto id = e.find("menu_item_id");
        if (id == e.end() || !id->is_number_integer()) continue;
        // The unsigned case is read as such and checked against INT64_MAX first; reading a larger
        // value straight into a signed integer would turn it into some other id.
        if (id->is_number_unsigned()) {
            const auto v = id->get<std::uint64_t>();
            if (v > 0 && v <= static_cast<std::uint64_t>(INT64_MAX)) out.push_back(static_cast<std::int64_t>(v));
        } else if (const auto v = id->get<std::int64_t>(); v > 0) {
            out.push_back(v);
        }
    }
    return out;
}

// Held in memory because the lines are needed twice: once to collect the tracked items, then to
// count against the complete set.
struct Line {
    std::optional<std::int64_t> menu_item_id;
    std::int64_t qty = 0;
    std::optional<std::string> modifiers_json;
};

}  // namespace

Result<std::vector<ProductProfitRow>> product_sales_by_business(store::Connection& conn, std::string_view start,
                                                                const std::optional<std::string>& end,
                                                                std::optional<std::int64_t> business_id) {
    // The closed days whose every session window lies inside the window come from their stored totals, the rest
    // of the window (before, between and after them) from the lines. Windows that overlap an earlier one stay
    // with the lines, so no order is counted twice.
    std::vector<std::string> days;
    // The session windows of the accepted days, kept sorted and free of overlaps; the gap loop
    // below relies on both.
    std::vector<std::pair<std::string, std::string>> covered;
    // A failure here is not reported: `days` stays empty and the whole window is read from the
    // lines, which is slower but needs no stored totals.
    if (auto fresh = fresh_days(conn, "", "~")) {
        for (const auto& d : *fresh) {
            const bool inside = std::all_of(d.windows.begin(), d.windows.end(), [&](const auto& w) {
                // The text comparison works on the bounds as they are. A close equal to the end is
                // still inside, because the window itself leaves out its closing moment.
                return w.first >= start && w.first < w.second && (!end || w.second <= *end);
            });
            if (!inside) continue;
            auto after = covered;
            after.insert(after.end(), d.windows.begin(), d.windows.end());
            std::sort(after.begin(), after.end());
            bool apart = true;
            // Touching windows pass, as each one excludes its close: 08:00-12:00 followed by
            // 12:00-18:00 is fine, while 11:00-18:00 after 08:00-12:00 rejects the day. The new
            // day's own windows are checked against each other as well.
            for (std::size_t i = 1; i < after.size(); ++i) apart = apart && after[i - 1].second <= after[i].first;
            if (!apart) continue;
            covered = std::move(after);
            days.push_back(d.day);
        }
    }
    std::vector<ProductProfitRow> rows;
    if (days.empty()) {
        auto read = detail::query_list<ProductProfitRow>(conn, end ? kProductSalesBetween : kProductSalesFrom,
                                                         product_profit_from_row, std::string(start), end, business_id);
        if (!read) return fail(std::move(read.error()));
        rows = std::move(*read);
    } else {
        // The gaps: [start, first opening), [each close, next opening), [last close, end].
        ProductSums sums;
        // `from` is the first moment not yet accounted for. With a window of 06:00 to 23:00 and
        // covered sessions 08:00-12:00 and 14:00-22:00, the lines are read for [06:00, 08:00),
        // [12:00, 14:00) and [22:00, 23:00].
        std::string from(start);
        for (const auto& [opened, closed] : covered) {
            if (from < opened) {
                if (auto s = add_lines(conn, Stretch::half_open, from, opened, business_id, sums); !s) {
                    return fail(std::move(s.error()));
                }
            }
            from = closed;
        }
        // Equality still needs a read: when the last session closes exactly at the end, an order
        // created at that moment is not in the stored totals but belongs to the report, so [end,
        // end] is queried.
        if (!end || from <= *end) {
            if (auto s = add_lines(conn, end ? Stretch::closed : Stretch::from, from, end, business_id, sums); !s) {
                return fail(std::move(s.error()));
            }
        }
        // Each accepted day is taken whole, which is right only because all its windows passed the
        // check above. The business filter is applied on reading, since the totals are stored for
        // every business.
        auto stored =
            detail::query_list<PartRow>(conn, kStoredProductSales, part_from_row, json::Json(days).dump(), business_id);
        if (!stored) return fail(std::move(stored.error()));
        for (auto& row : *stored) add_part(sums, std::move(row));
        for (const auto& [key, part] : sums) rows.push_back(finish_product_row(key, part));
    }

    auto businesses = business::list_businesses(conn);
    if (!businesses) return fail(std::move(businesses.error()));
    // Holds pointers into `businesses`, which must stay alive and unchanged until the rows are
    // filled.
    std::map<std::int64_t, const business::Business*> by_id;
    for (const auto& b : *businesses) by_id.emplace(b.id, &b);
    for (auto& row : rows) {
        const auto b = by_id.find(row.business_id);
        row.business_code = b == by_id.end() ? "?" : b->second->short_code;
        if (b != by_id.end()) row.business_name = b->second->name;
    }
    sort_product_profit_rows(rows);
    return rows;
}

// Loads the menu, then the lines, collecting the tracked ids on the way, and counts only after
// that: whether a line counts as a standalone sale depends on the full set, which a later line's
// modifiers may still extend. Each tracked item gets a row, even with zero quantities.
Result<std::vector<CompanionUsageRow>> companion_usage_report(store::Connection& conn, std::string_view start,
                                                              const std::optional<std::string>& end) {
    std::unordered_map<std::int64_t, MenuEntry> items;
    std::unordered_map<std::string, std::int64_t> id_by_uid;
    {
        auto stmt = conn.prepare(
            "SELECT id, COALESCE(uid, ''), name, COALESCE(business_id, 1), COALESCE(is_box_menu, 0), companions_json "
            "FROM menu_items ORDER BY id");
        if (!stmt) return fail(std::move(stmt.error()));
        for (;;) {
            auto more = stmt->step();
            if (!more) return fail(std::move(more.error()));
            if (!*more) break;
            auto id = stmt->get<std::int64_t>(0);
            auto uid = stmt->get<std::string>(1);
            auto name = stmt->get<std::string>(2);
            auto business = stmt->get<std::int64_t>(3);
            auto box = stmt->get<std::int64_t>(4);
            auto companions = stmt->get<std::optional<std::string>>(5);
            if (!id) return fail(std::move(id.error()));
            if (!uid) return fail(std::move(uid.error()));
            if (!name) return fail(std::move(name.error()));
            if (!business) return fail(std::move(business.error()));
            if (!box) return fail(std::move(box.error()));
            if (!companions) return fail(std::move(companions.error()));
            // An item without a uid cannot be named as a companion. If two items share a uid, the
            // one with the higher id wins, as the rows come by id.
            if (!uid->empty()) id_by_uid[*uid] = *id;
            items[*id] = {std::move(*name), *business, *box != 0, read_companions(*companions)};
        }
    }

    // An ordered set, so items with equal total and name stay in id order through the stable sort,
    // whatever order the hash map gives.
    std::set<std::int64_t> tracked;
    for (const auto& [id, item] : items) {
        if (!item.is_box_menu) continue;
        for (const auto& c : item.companions) {
            if (const auto to = id_by_uid.find(c.uid); to != id_by_uid.end()) tracked.insert(to->second);
        }
    }
    std::vector<Line> lines;
    {
        auto stmt = conn.prepare(end ? kWindowLinesBetween : kWindowLinesFrom);
        if (!stmt) return fail(std::move(stmt.error()));
        if (auto s = stmt->bind(1, std::string(start)); !s) return fail(std::move(s.error()));
        // The open-ended statement has no ?2, and SQLite refuses a value for a parameter that does
        // not exist.
        if (end) {
            if (auto s = stmt->bind(2, *end); !s) return fail(std::move(s.error()));
        }
        for (;;) {
            auto more = stmt->step();
            if (!more) return fail(std::move(more.error()));
            if (!*more) break;
            auto item = stmt->get<std::optional<std::int64_t>>(0);
            auto qty = stmt->get<std::int64_t>(1);
            auto modifiers = stmt->get<std::optional<std::string>>(2);
            if (!item) return fail(std::move(item.error()));
            if (!qty) return fail(std::move(qty.error()));
            if (!modifiers) return fail(std::move(modifiers.error()));
            Line line{*item, *qty, std::move(*modifiers)};
            for (const auto id : named_items(line.modifiers_json)) tracked.insert(id);
            lines.push_back(std::move(line));
        }
    }
    if (tracked.empty()) return std::vector<CompanionUsageRow>{};

    std::unordered_map<std::int64_t, std::int64_t> standalone;
    std::unordered_map<std::int64_t, double> in_menu;
    // Adds the fixed contents of a box menu and, through nested menus, theirs, multiplying
    // quantities on the way down: 2 menus with 1.5 of B each add 3 to B, and if B is a box menu
    // with 2 of C, 6 to C. It takes itself as an argument because a lambda cannot name itself.
    const auto expand = [&](auto&& self, std::int64_t id, double multiplier, int depth) -> void {
        // Depths 0 to 3 are expanded, four levels in all: a menu that holds one of itself, sold
        // once, adds 4 to its own count and stops.
        if (depth > kMaxBoxDepth) return;
        const auto item = items.find(id);
        if (item == items.end() || !item->second.is_box_menu) return;
        for (const auto& c : item->second.companions) {
            const auto to = id_by_uid.find(c.uid);
            if (to == id_by_uid.end()) continue;
            in_menu[to->second] += c.qty * multiplier;
            self(self, to->second, c.qty * multiplier, depth + 1);
        }
    };
    for (const auto& line : lines) {
        if (!line.menu_item_id) continue;
        const std::int64_t m = *line.menu_item_id;
        const double q = static_cast<double>(line.qty);
        // The line's own item counts as standalone even when it is a box menu, provided something
        // else made it tracked.
        if (tracked.contains(m)) standalone[m] += line.qty;
        // What the guest chose stands for the menu's fixed contents.
        if (const auto chosen = named_items(line.modifiers_json); !chosen.empty()) {
            // An id chosen twice on a line is added twice: 2 menus with the same drink picked two
            // times add 4. A chosen item that is itself a box menu is not expanded further.
            for (const auto x : chosen) in_menu[x] += q;
            continue;
        }
        expand(expand, m, q, 0);
    }

    std::vector<CompanionUsageRow> rows;
    for (const auto id : tracked) {
        CompanionUsageRow row;
        row.menu_item_id = id;
        if (const auto item = items.find(id); item != items.end()) {
            // Name and business come from the menu as it is now, not from the order line. An id
            // found only in modifiers may have no menu entry and gets the placeholder below.
            row.name = item->second.name;
            row.business_id = item->second.business_id;
        } else {
            row.name = "?";
            row.business_id = 1;
        }
        if (const auto s = standalone.find(id); s != standalone.end()) row.standalone_qty = s->second;
        if (const auto n = in_menu.find(id); n != in_menu.end()) row.in_menu_qty = n->second;
        row.total_qty = static_cast<double>(row.standalone_qty) + row.in_menu_qty;
        // Any failure of the lookup, not just an unknown id, ends in the placeholder, so it never
        // fails the report; business 7 would then show as "Bilinmeyen (7)".
        if (auto b = business::get_business(conn, row.business_id)) {
            row.business_code = b->short_code;
            row.business_name = b->name;
        } else {
            row.business_code = "?";
            row.business_name = fmt::format("Bilinmeyen ({})", row.business_id);
        }
        rows.push_back(std::move(row));
    }
    sort_companion_usage_rows(rows);
    return rows;
}

// A row without a menu item gives null for its id; both branches are wrapped so that the
// conditional has one type. The business name is left out here, unlike in the companion rows.
json::OrderedJson product_profit_row_json(const ProductProfitRow& row) {
    return {{"menu_item_id", row.menu_item_id ? json::OrderedJson(*row.menu_item_id) : json::OrderedJson(nullptr)},
            {"name", row.name},
            {"business_id", row.business_id},
            {"business_code", row.business_code},
            {"qty", row.qty},
            {"revenue_cents", row.revenue_cents},
            {"cost_cents", row.cost_cents},
            {"profit_cents", row.profit_cents},
            {"cost_unknown", row.cost_unknown},
            {"unit_min_cents", row.unit_min_cents},
            {"unit_max_cents", row.unit_max_cents}};
}

json::OrderedJson companion_usage_row_json(const CompanionUsageRow& row) {
    return {{"menu_item_id", row.menu_item_id},   {"name", row.name},
            {"business_id", row.business_id},     {"business_code", row.business_code},
            {"business_name", row.business_name}, {"standalone_qty", row.standalone_qty},
            {"in_menu_qty", row.in_menu_qty},     {"total_qty", row.total_qty}};
}

void to_json(json::OrderedJson& j, const ProductProfitRow& row) { j = product_profit_row_json(row); }
void to_json(json::OrderedJson& j, const CompanionUsageRow& row) { j = companion_usage_row_json(row); }

namespace detail {

// Only inserts, so clearing earlier rows of the day is up to the caller. The windows must not
// overlap: the join gives an order once per window that holds it, and its lines would be summed
// twice.
Status store_product_totals(store::Connection& conn, std::string_view day, std::string_view windows_json) {
    return conn.execute(kStoreProductTotals, std::string(day), std::string(windows_json));
}

}  // namespace detail

}  // namespace tavolin::reports
