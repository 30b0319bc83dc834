/*
 * Builds the sales report for a range of days from two sources that must agree: the order lines
 * and the stored totals of closed days. build_filtered_report splits the range, sends the
 * stretches without fresh totals to lines_part and the fresh days to stored_part, and both add
 * into one Partial from which the rows are made. Small functions assemble the line SQL from a
 * Selection; store_filtered_totals uses the same ones to write the stored totals, so a change to
 * what counts as a sold line reaches both. Filters are numbered and bound in one fixed order:
 * business, category, method.
 */
#include "core/pos/reports/filtered_report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <tuple>

#include "core/pos/business/business.hpp"
#include "core/pos/reports/day_totals.hpp"
#include "core/pos/reports/report_order.hpp"
#include "core/pos/reports/report_query.hpp"
#include "core/pos/reports/report_rows.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace tavolin::reports {

namespace {

// One way of grouping: the name a request gives, the title shown and the SQL key expressions. The
// aliases in the keys (mc, dmc, b) exist only when line_joins adds them for that grouping.
struct Grouping {
    ReportGrouping kind;
    const char* name;
    const char* title;
    // The key of a sold line and of a box drink; {day} stands for the branch's business day.
    const char* line_key;
    const char* drink_key;
};

// The COALESCE fallbacks name the group of lines whose join finds nothing. stored_shape repeats
// them, and the two have to stay equal, or one group would split into two rows when a range mixes
// both sources.
constexpr Grouping kGroupings[] = {
    {ReportGrouping::product, "urun", "URUN BAZLI", "oi.name_snapshot", "dmi.name"},
    {ReportGrouping::category, "kategori", "KATEGORI BAZLI", "COALESCE(mc.name, 'Kategorisiz')",
     "COALESCE(dmc.name, 'Kategorisiz')"},
    {ReportGrouping::business, "isletme", "ISLETME BAZLI", "COALESCE(b.name, 'Atanmamis')",
     "COALESCE(b.name, 'Atanmamis')"},
    {ReportGrouping::day, "gun", "GUN BAZLI", "{day}", "{day}"},
    {ReportGrouping::method, "yontem", "ODEME YONTEMI",
     "COALESCE(NULLIF(oi.pay_method, ''), o.payment_method, 'bilinmiyor')",
     "COALESCE(NULLIF(oi.pay_method, ''), o.payment_method, 'bilinmiyor')"},
};

// The search result is dereferenced directly, so each ReportGrouping value needs its row in the
// table. The reference points into that constant table, which is why a Selection can hold its
// address.
const Grouping& grouping_of(ReportGrouping kind) {
    return *std::find_if(std::begin(kGroupings), std::end(kGroupings),
                         [&](const Grouping& g) { return g.kind == kind; });
}

// Checks the form alone: ten characters, dashes at index 4 and 7, digits elsewhere. The rest
// relies on this form, because such texts compare in date order.
bool is_day_text(std::string_view day) {
    if (day.size() != 10) return false;
    for (std::size_t i = 0; i < day.size(); ++i) {
        const bool dash = i == 4 || i == 7;
        // The cast matters: isdigit is undefined for a negative char, which a non-ASCII byte can
        // be.
        if (dash ? day[i] != '-' : !std::isdigit(static_cast<unsigned char>(day[i]))) return false;
    }
    return true;
}

// A method not listed here is shown as it is stored.
std::string method_title(std::string_view method) {
    if (method == "nakit") return "Nakit";
    if (method == "kart") return "Kart";
    if (method == "meal_card") return "Yemek Karti";
    if (method == "account") return "Cari";
    if (method == "online") return "Online";
    if (method == "parcali") return "Parcali";
    return std::string(method);
}

// The bills whose first payment settled in the range, found once per report: the orders without a day of their own
// count on that day. Only the bills with a payment settled in the range can have their first one there.
constexpr std::string_view kFirstSettlements =
    "SELECT session_local_id, MIN(settled_day) FROM session_payments WHERE settled_day IS NOT NULL AND "
    "session_local_id IN (SELECT session_local_id FROM session_payments WHERE settled_day BETWEEN ?1 AND ?2) "
    "GROUP BY session_local_id HAVING MIN(settled_day) BETWEEN ?1 AND ?2";

// The bill list, bound as ?3, read back as the table `sp`.
constexpr std::string_view kSettledBills =
    "WITH sp AS (SELECT json_extract(value, '$[0]') AS session_local_id, json_extract(value, '$[1]') AS settled_day "
    "FROM json_each(?3))";

// One shape of the selection. Every piece is fixed text; the days, the bill list and the filter values are bound.
struct Selection {
    // Selections are built by position, so the order of these fields matters: drinks, grouping,
    // args, cube, with_category.
    bool drinks = false;  // the drinks chosen inside box menus instead of the sold lines
    const Grouping* grouping = nullptr;
    const FilteredReportArgs* args = nullptr;
    // For the stored totals: a chosen drink keeps its item id unmatched; a sold line can carry its item's category.
    bool cube = false;
    bool with_category = false;

    bool by_category() const { return grouping->kind == ReportGrouping::category; }
    bool by_business() const { return grouping->kind == ReportGrouping::business; }
    // A blank method means no filter. bind_filters, stored_filters and stored_part test the same
    // way; if one differed, the parameter numbers would no longer fit the bound values.
    bool has_method() const { return args->pay_method && !is_blank(*args->pay_method); }
};

// The filters with their parameter numbers, after the days and the bill list.
std::string line_filters(const Selection& sel) {
    std::string out;
    // The days and the bill list are ?1 to ?3. A filter that is not set takes no number: category
    // 5 and method "kart" without a business become ?4 and ?5, and bind_filters skips in the same
    // way.
    int next = 4;
    if (sel.args->business_id) out += fmt::format(" AND oi.business_id = ?{}", next++);
    // For drinks this is the category of the drink itself, not of the menu it was chosen in.
    if (sel.args->category_id) out += fmt::format(" AND {}.category_id = ?{}", sel.drinks ? "dmi" : "mi", next++);
    // The line's own method wins over that of the order, an empty one counting as none. There is
    // no 'bilinmiyor' fallback here: a line with neither gives NULL, which equals no filter value.
    if (sel.has_method())
        out += fmt::format(" AND COALESCE(NULLIF(oi.pay_method, ''), o.payment_method) = ?{}", next++);
    return out;
}

// The joins a line needs for its key and its filters: only those, so the planner reads nothing more.
std::string line_joins(const Selection& sel) {
    std::string sql;
    if (sel.drinks) {
        // One row per entry of the line's modifiers, so a line of quantity 2 with two drinks
        // counts 2 for each of them.
        sql += "JOIN json_each(oi.modifiers_json) j ";
        // The inner join drops modifiers that point to no menu item. With cube it is left out, and
        // stored_part makes the same match when it reads.
        if (!sel.cube) sql += "JOIN menu_items dmi ON dmi.id = json_extract(j.value, '$.menu_item_id') ";
        if (sel.by_category()) sql += "LEFT JOIN menu_categories dmc ON dmc.id = dmi.category_id ";
    }
    // A LEFT JOIN, so a line whose item is gone still counts, under the fallback name when grouped
    // by category; a category filter does drop it.
    if (!sel.drinks && (sel.by_category() || sel.args->category_id || sel.with_category)) {
        sql += "LEFT JOIN menu_items mi ON mi.id = oi.menu_item_id ";
    }
    if (!sel.drinks && sel.by_category()) sql += "LEFT JOIN menu_categories mc ON mc.id = mi.category_id ";
    if (sel.by_business()) sql += "LEFT JOIN businesses b ON b.id = oi.business_id ";
    return sql;
}

// The orders of one branch: those with a business day of their own, found by it, or the orders without one of the
// bills in `sp`, found by their bill.
std::string orders_of(bool dated) {
    // SQLite keeps the written order of a CROSS JOIN, so the undated branch starts from the bills
    // in sp and goes on to their orders instead of searching all orders for a match.
    return dated ? "FROM orders o " : "FROM sp CROSS JOIN orders o ON o.session_local_id = sp.session_local_id ";
}

std::string order_conditions(const Selection& sel, bool dated) {
    // One start wants a day and the other wants NULL, which is why an order cannot come out of
    // both branches. An undated order needs a bill, as nothing else could give it a day.
    std::string sql = dated ? "WHERE o.day BETWEEN ?1 AND ?2 " : "WHERE o.day IS NULL AND o.session_local_id > 0 ";
    // For an order without a bill s.local_id and s.status are NULL; the IS NULL test keeps such an
    // order, which the status comparison alone would drop. An order with neither a bill nor a
    // queue number is not counted.
    sql +=
        "AND o.status != 'void' AND o.source NOT IN ('personel', 'bedelsiz') "
        "AND (s.local_id IS NULL OR s.status != 'written_off') "
        "AND (o.session_local_id > 0 OR o.queue_no IS NOT NULL)";
    // Box drinks of unpaid pay-later sales count.
    if (!sel.drinks) sql += " AND COALESCE(o.payment_status, 'paid') != 'unpaid'";
    return sql;
}

// The test for a bill sits in ON and not in WHERE, so orders without one are kept, with NULLs for
// the bill.
constexpr std::string_view kBill =
    "LEFT JOIN sessions s ON o.session_local_id > 0 AND s.local_id = o.session_local_id ";

// FROM and WHERE of one branch over the lines. Lines without modifiers are left to the partial index.
std::string branch(const Selection& sel, bool dated) {
    // The pieces must come in this order: the joins, then order_conditions, which opens the WHERE,
    // then the parts that begin with AND. The CROSS JOIN makes SQLite go from the orders to their
    // lines.
    return fmt::format(
        "{}CROSS JOIN order_items oi ON oi.order_local_id = o.local_id {}{}{} AND oi.status != 'void'{}{}",
        orders_of(dated), line_joins(sel), kBill, order_conditions(sel, dated),
        sel.drinks ? " AND oi.modifiers_json != '[]'" : "", line_filters(sel));
}

// An order with its own day is keyed by it; one without is keyed by the day its bill was first
// settled.
std::string key_of(const Selection& sel, bool dated) {
    std::string key = sel.drinks ? sel.grouping->drink_key : sel.grouping->line_key;
    if (key == "{day}") key = dated ? "o.day" : "sp.settled_day";
    return key;
}

// Both branches, each line once, with its key and its figures.
std::string lines_of(const Selection& sel, std::string_view columns) {
    // UNION ALL, because a plain UNION would merge two lines with the same key, quantity and
    // total, and one of them would be lost from the sums.
    return fmt::format("SELECT {} AS k, {} {} UNION ALL SELECT {} AS k, {} {}", key_of(sel, true), columns,
                       branch(sel, true), key_of(sel, false), columns, branch(sel, false));
}

// The orders with at least one counted line, each once: the branches do not overlap.
std::string counted_orders(const Selection& sel, bool dated) {
    // Under EXISTS an order with three matching lines is still one row; a join would return it
    // three times.
    std::string lines = "SELECT 1 FROM order_items oi ";
    // Needed for the category filter alone. line_filters calls the table mi, as the selection
    // counted here is one of sold lines.
    if (sel.args->category_id) lines += "LEFT JOIN menu_items mi ON mi.id = oi.menu_item_id ";
    lines += "WHERE oi.order_local_id = o.local_id AND oi.status != 'void'" + line_filters(sel);
    return fmt::format("SELECT o.local_id {}{}{} AND EXISTS ({})", orders_of(dated), kBill,
                       order_conditions(sel, dated), lines);
}

// The values behind ?1, ?2 and ?3, shared by the queries over one stretch of days.
struct Bound {
    std::string first;
    std::string last;
    std::string bills;  // [[bill id, first settlement day], ...]
};

// The filter values from parameter `next` on, in the order the filters are written.
template <class Stmt>
Status bind_filters(Stmt& stmt, const FilteredReportArgs& args, int next) {
    // Conditions and order repeat those of line_filters and stored_filters; a filter added there
    // needs its bind at the same place here. The count starts at 4 for the lines and at 2 for the
    // stored tables.
    if (args.business_id) {
        if (auto s = stmt.bind(next++, *args.business_id); !s) return s;
    }
    if (args.category_id) {
        if (auto s = stmt.bind(next++, *args.category_id); !s) return s;
    }
    if (args.pay_method && !is_blank(*args.pay_method)) {
        if (auto s = stmt.bind(next++, *args.pay_method); !s) return s;
    }
    return {};
}

template <class Stmt>
Status bind_all_of(Stmt& stmt, const FilteredReportArgs& args, const Bound& bound) {
    if (auto s = stmt.bind(1, bound.first); !s) return s;
    if (auto s = stmt.bind(2, bound.last); !s) return s;
    // Bound as one JSON text, so a list of any length takes a single parameter.
    if (auto s = stmt.bind(3, bound.bills); !s) return s;
    return bind_filters(stmt, args, 4);
}

// The reader turns one row into an R, so the columns a query selects must match what its reader
// expects.
template <class R, class Read>
Result<std::vector<R>> run(store::Connection& conn, const std::string& sql, const FilteredReportArgs& args,
                           const Bound& bound, Read&& read) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto s = bind_all_of(*stmt, args, bound); !s) return fail(std::move(s.error()));
    return read_report_list<R>(*stmt, std::forward<Read>(read));
}

// Gives the bills as [[12,"2024-03-02"],...]. The MIN runs over all settled days of a bill, not
// just those in the range: with payments on 03-01 and 03-03 and a range that starts on 03-02, the
// first is 03-01 and the bill is left out, since its undated orders count on 03-01.
Result<std::string> settled_bills(store::Connection& conn, std::string_view first, std::string_view last) {
    auto stmt = conn.prepare(kFirstSettlements);
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto s = stmt->bind_all(std::string(first), std::string(last)); !s) return fail(std::move(s.error()));
    json::Json bills = json::Json::array();
    for (;;) {
        auto more = stmt->step();
        if (!more) return fail(std::move(more.error()));
        if (!*more) break;
        auto id = stmt->get<std::int64_t>(0);
        auto day = stmt->get<std::string>(1);
        if (!id) return fail(std::move(id.error()));
        if (!day) return fail(std::move(day.error()));
        // A number and a text in braces make a two-element JSON array, which the sp table takes
        // apart by position.
        bills.push_back({*id, std::move(*day)});
    }
    // With no bills this is [], so sp is empty and the undated branch yields nothing.
    return bills.dump();
}

Result<std::int64_t> count_orders(store::Connection& conn, const Selection& sel, const Bound& bound) {
    const std::string sql = fmt::format("{} SELECT COUNT(*) FROM ({} UNION ALL {})", kSettledBills,
                                        counted_orders(sel, true), counted_orders(sel, false));
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto s = bind_all_of(*stmt, *sel.args, bound); !s) return fail(std::move(s.error()));
    auto more = stmt->step();
    if (!more) return fail(std::move(more.error()));
    if (!*more) return 0;
    return stmt->get<std::int64_t>(0);
}

std::vector<std::string> filter_lines(store::Connection& conn, const FilteredReportArgs& args, std::string_view first,
                                      std::string_view last) {
    std::vector<std::string> lines;
    lines.push_back(first == last ? "Tarih: " + parse_report_day(first)
                                  : fmt::format("Tarih: {} - {}", parse_report_day(first), parse_report_day(last)));
    if (args.business_id) {
        auto b = business::get_business(conn, *args.business_id);
        // A business that cannot be read is still named in the heading, by its id, as in "#7"; the
        // category below is treated the same way.
        lines.push_back("Isletme: " + (b ? b->name : fmt::format("#{}", *args.business_id)));
    }
    if (args.category_id) {
        auto name = conn.query_value<std::string>("SELECT name FROM menu_categories WHERE id = ?1", *args.category_id);
        lines.push_back("Kategori: " + (name && *name ? **name : fmt::format("#{}", *args.category_id)));
    }
    if (args.pay_method && !is_blank(*args.pay_method)) lines.push_back("Odeme: " + method_title(*args.pay_method));
    if (args.include_box_drinks) lines.emplace_back("Menu ici icecekler: DAHIL (adet, ciro yok)");
    return lines;
}

// A report's figures gathered from its parts: the lines of some stretches of days and the stored totals of others.
struct Sums {
    std::int64_t qty = 0;
    // Whole kuruş, so adding up many parts gathers no rounding drift.
    std::int64_t kurus = 0;
};

struct Partial {
    // Keyed by the group's text: the same product from two stretches, or from the lines and the
    // stored totals, adds up in one entry.
    std::map<std::string, Sums> rows;
    std::map<std::string, std::int64_t> drinks;
    // An order belongs to one day, its own or the first settlement day of its bill, so the counts
    // of separate stretches add up without counting it twice.
    std::int64_t orders = 0;
};

// The day `by` days from a day text; a text that is no date comes back as it was.
std::string shifted_day(std::string_view day, int by) {
    // The calendar does the carrying over months: 2024-02-28 shifted by 1 gives 2024-02-29, and
    // 2024-03-01 shifted by -1 gives the same day.
    const auto d = store::parse_day(day);
    if (!d) return std::string(day);
    return date::format("%F", *d + date::days{by});
}

// [first, last] read from the lines, as the report always was.
Status lines_part(store::Connection& conn, const FilteredReportArgs& args, const Grouping& g, std::string_view first,
                  std::string_view last, Partial& part) {
    // The bills are looked up for this stretch alone. Everything below adds to the given part and
    // sets nothing, so the function can run once per stretch.
    auto bills = settled_bills(conn, first, last);
    if (!bills) return fail(std::move(bills.error()));
    const Bound bound{std::string(first), std::string(last), std::move(*bills)};
    // Carries the grouping and the filters as asked; the order count at the end uses the same
    // selection, so rows and count cover the same lines.
    const Selection sold{false, &g, &args};
    auto rows = run<ProductSale>(
        conn,
        fmt::format("{} SELECT k, COALESCE(SUM(qty), 0), COALESCE(SUM(line_total), 0) FROM ({}) GROUP BY k",
                    kSettledBills, lines_of(sold, "oi.qty AS qty, oi.line_total AS line_total")),
        args, bound, report_group_from_row);
    if (!rows) return fail(std::move(rows.error()));
    for (const auto& row : *rows) {
        Sums& sums = part.rows[row.name];
        sums.qty += row.qty;
        // The query sums lira, and the sum of a group is turned into kuruş before it meets the
        // other parts.
        sums.kurus += to_cents(row.revenue);
    }
    if (args.include_box_drinks) {
        // Drinks go into a map of their own because they bring a quantity and no money.
        const Selection drinks{true, &g, &args};
        auto boxed = run<BoxDrinkGroup>(conn,
                                        fmt::format("{} SELECT k, COALESCE(SUM(qty), 0) FROM ({}) GROUP BY k",
                                                    kSettledBills, lines_of(drinks, "oi.qty AS qty")),
                                        args, bound, box_drink_group_from_row);
        if (!boxed) return fail(std::move(boxed.error()));
        for (const auto& drink : *boxed) part.drinks[drink.key] += drink.qty;
    }
    part.orders += count_orders(conn, sold, bound).value_or(0);
    return {};
}

// The group key of a stored row (`t`), its joins and its filters, matching what the lines give.
struct StoredShape {
    const char* key;
    const char* drink_key;
};

// The counterpart of the keys in kGroupings over the stored columns. store_filtered_totals keeps a
// missing method as NULL, so the 'bilinmiyor' fallback is applied here, on reading.
constexpr StoredShape stored_shape(ReportGrouping kind) {
    switch (kind) {
        case ReportGrouping::product:
            return {"t.name", "dmi.name"};
        case ReportGrouping::category:
            return {"COALESCE(mc.name, 'Kategorisiz')", "COALESCE(dmc.name, 'Kategorisiz')"};
        case ReportGrouping::business:
            return {"COALESCE(b.name, 'Atanmamis')", "COALESCE(b.name, 'Atanmamis')"};
        case ReportGrouping::day:
            return {"t.day", "t.day"};
        case ReportGrouping::method:
            return {"COALESCE(t.method, 'bilinmiyor')", "COALESCE(t.method, 'bilinmiyor')"};
    }
    // Not reached for the five kinds above; it gives the function a value on every path.
    return {"t.name", "dmi.name"};
}

// The filters over a stored table, after the day list (?1).
std::string stored_filters(const FilteredReportArgs& args, bool drinks) {
    std::string out;
    // There is no bill list here, so the filters start at ?2.
    int next = 2;
    if (args.business_id) out += fmt::format(" AND t.business_id = ?{}", next++);
    if (args.category_id) out += fmt::format(" AND {}.category_id = ?{}", drinks ? "dmi" : "mi", next++);
    if (args.pay_method && !is_blank(*args.pay_method)) out += fmt::format(" AND t.method = ?{}", next++);
    return out;
}

template <class Stmt>
Status bind_stored(Stmt& stmt, const FilteredReportArgs& args, const std::string& days) {
    if (auto s = stmt.bind(1, days); !s) return s;
    return bind_filters(stmt, args, 2);
}

template <class R, class Read>
Result<std::vector<R>> run_stored(store::Connection& conn, const std::string& sql, const FilteredReportArgs& args,
                                  const std::string& days, Read&& read) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto s = bind_stored(*stmt, args, days); !s) return fail(std::move(s.error()));
    return read_report_list<R>(*stmt, std::forward<Read>(read));
}

constexpr std::string_view kStoredDays = " WHERE t.day IN (SELECT value FROM json_each(?1))";

// The days' stored totals, read with the same keys and filters as the lines.
Status stored_part(store::Connection& conn, const FilteredReportArgs& args, const Grouping& g,
                   const std::vector<std::string>& days, Partial& part) {
    // The days go in as one JSON array, such as ["2024-03-02","2024-03-03"], which kStoredDays
    // unpacks with json_each.
    const std::string list = json::Json(days).dump();
    const StoredShape shape = stored_shape(g.kind);
    const bool by_category = g.kind == ReportGrouping::category;
    const bool by_business = g.kind == ReportGrouping::business;
    {
        std::string joins;
        // The category comes from the menu as it is now, not from the stored row, because the
        // lines are read that way too; otherwise one range could show an item under two
        // categories.
        if (by_category || args.category_id) joins += " LEFT JOIN menu_items mi ON mi.id = t.menu_item_id";
        if (by_category) joins += " LEFT JOIN menu_categories mc ON mc.id = mi.category_id";
        if (by_business) joins += " LEFT JOIN businesses b ON b.id = t.business_id";
        // Dividing by 100.0 gives lira, so report_group_from_row serves both sources. to_cents
        // below turns the value back: 12345 is read as 123.45 and added as 12345.
        auto rows = run_stored<ProductSale>(
            conn,
            fmt::format("SELECT {} AS k, COALESCE(SUM(t.qty), 0), COALESCE(SUM(t.total_kurus), 0) / 100.0 "
                        "FROM report_day_lines t{}{}{} GROUP BY k",
                        shape.key, joins, kStoredDays, stored_filters(args, false)),
            args, list, report_group_from_row);
        if (!rows) return fail(std::move(rows.error()));
        for (const auto& row : *rows) {
            Sums& sums = part.rows[row.name];
            sums.qty += row.qty;
            sums.kurus += to_cents(row.revenue);
        }
    }
    if (args.include_box_drinks) {
        // The match that was left out when the drinks were stored: entries that point to no menu
        // item drop out here.
        std::string joins = " JOIN menu_items dmi ON dmi.id = t.menu_item_id";
        if (by_category) joins += " LEFT JOIN menu_categories dmc ON dmc.id = dmi.category_id";
        if (by_business) joins += " LEFT JOIN businesses b ON b.id = t.business_id";
        auto boxed = run_stored<BoxDrinkGroup>(
            conn,
            fmt::format("SELECT {} AS k, COALESCE(SUM(t.qty), 0) FROM report_day_drinks t{}{}{} GROUP BY k",
                        shape.drink_key, joins, kStoredDays, stored_filters(args, true)),
            args, list, box_drink_group_from_row);
        if (!boxed) return fail(std::move(boxed.error()));
        for (const auto& drink : *boxed) part.drinks[drink.key] += drink.qty;
    }
    {
        // The counts were kept for every combination of the three filters; `level` says which are set.
        const int level = (args.business_id ? 1 : 0) | (args.category_id ? 2 : 0) |
                          (args.pay_method && !is_blank(*args.pay_method) ? 4 : 0);
        std::string filters = fmt::format(" AND t.level = {}", level);
        // Written out instead of calling stored_filters, because this table holds the category
        // itself and needs no join to mi. The order still has to be that of bind_filters.
        int next = 2;
        if (args.business_id) filters += fmt::format(" AND t.business_id = ?{}", next++);
        if (args.category_id) filters += fmt::format(" AND t.category_id = ?{}", next++);
        if (level & 4) filters += fmt::format(" AND t.method = ?{}", next++);
        auto stmt = conn.prepare(
            fmt::format("SELECT COALESCE(SUM(t.orders), 0) FROM report_day_orders t{}{}", kStoredDays, filters));
        if (!stmt) return fail(std::move(stmt.error()));
        if (auto s = bind_stored(*stmt, args, list); !s) return s;
        auto more = stmt->step();
        if (!more) return fail(std::move(more.error()));
        if (*more) {
            auto n = stmt->get<std::int64_t>(0);
            if (!n) return fail(std::move(n.error()));
            part.orders += *n;
        }
    }
    return {};
}

}  // namespace

Result<ReportGrouping> parse_grouping(std::string_view text) {
    // The match is exact, so case and blanks count.
    for (const auto& g : kGroupings) {
        if (text == g.name) return g.kind;
    }
    return fail(fmt::format("bilinmeyen gruplama: {}", text));
}

Status from_json_strict(const nlohmann::json& value, FilteredReportArgs& out) {
    if (!value.is_object()) return fail(fmt::format("input bir nesne olmalı, {} geldi", json::kind_name(value)));
    // Filled apart and moved to the target at the very end, so a refused input leaves the target
    // as it was.
    FilteredReportArgs in;
    std::optional<std::string> group_by;
    std::optional<bool> drinks;
    // Stores a field or passes its error on. T is deduced from both arguments, so a getter has to
    // return exactly the type of its field.
    auto take = [&]<class T>(Result<T> r, T& field) -> Status {
        if (!r) return fail(std::move(r.error()));
        field = std::move(*r);
        return {};
    };
    // All the reads run, left to right, before the loop looks at the first status; when several
    // fail, the error returned is the first in this order.
    for (Status s :
         {take(json::get_string(value, "fromDay"), in.from_day), take(json::get_opt_string(value, "toDay"), in.to_day),
          take(json::get_opt_int(value, "businessId"), in.business_id),
          take(json::get_opt_int(value, "categoryId"), in.category_id),
          take(json::get_opt_string(value, "payMethod"), in.pay_method),
          take(json::get_opt_string(value, "groupBy"), group_by),
          take(json::get_opt_bool(value, "includeBoxDrinks"), drinks)}) {
        if (!s) return s;
    }
    // Without groupBy the default grouping of FilteredReportArgs stays.
    if (group_by) {
        auto g = parse_grouping(*group_by);
        if (!g) return fail(std::move(g.error()));
        in.grouping = *g;
    }
    in.include_box_drinks = drinks.value_or(false);
    out = std::move(in);
    return {};
}

json::OrderedJson filtered_report_json(const FilteredReport& report) {
    // OrderedJson keeps the keys as they are written here, both in the rows and in the report.
    json::OrderedJson rows = json::OrderedJson::array();
    for (const auto& row : report.rows) {
        rows.push_back({{"label", row.label}, {"qty", row.qty}, {"revenue", row.revenue}});
    }
    return {
        {"fromDay", report.from_day},           {"toDay", report.to_day},          {"groupTitle", report.group_title},
        {"filterLines", report.filter_lines},   {"rows", std::move(rows)},         {"totalQty", report.total_qty},
        {"totalRevenue", report.total_revenue}, {"orderCount", report.order_count}};
}

Result<FilteredReport> build_filtered_report(store::Connection& conn, const FilteredReportArgs& given) {
    // The method is matched and shown without the blanks around it.
    FilteredReportArgs args = given;
    if (args.pay_method) args.pay_method = trim(*args.pay_method);
    std::string first = trim(args.from_day);
    if (!is_day_text(first)) return fail("gecersiz baslangic gunu: " + first);
    std::string last = first;
    // A missing or blank end day makes this a report of one day.
    if (args.to_day && !is_blank(*args.to_day)) {
        last = trim(*args.to_day);
        if (!is_day_text(last)) return fail("gecersiz bitis gunu: " + last);
    }
    // The checked form lets the texts compare as dates. A reversed range is turned round, not
    // refused.
    if (last < first) std::swap(first, last);

    const Grouping& g = grouping_of(args.grouping);
    // The closed days with fresh totals are summed from them; every stretch between them is read from the lines.
    // Totals that cannot be read leave the whole range to the lines.
    std::vector<std::string> stored;
    if (auto fresh = fresh_days(conn, first, last)) {
        for (const auto& d : *fresh) stored.push_back(d.day);
    }
    Partial part;
    // The first day not yet covered. For 03-01 to 03-05 with 03-02 and 03-03 fresh, the lines are
    // read for 03-01, nothing is read between the two fresh days, and from ends at 03-04, which
    // leaves 03-04 to 03-05 for the lines after the loop.
    std::string from = first;
    for (const auto& day : stored) {
        // Equal when the fresh days follow each other, so there is no gap to read. The walk needs
        // the days in ascending order, as fresh_days gives them.
        if (from < day) {
            if (auto s = lines_part(conn, args, g, from, shifted_day(day, -1), part); !s)
                return fail(std::move(s.error()));
        }
        from = shifted_day(day, 1);
    }
    // By now from is the day after the last fresh one; if that lies past the end, no tail is left
    // and the lines are not read again.
    if (stored.empty() || from <= last) {
        if (auto s = lines_part(conn, args, g, from, last, part); !s) return fail(std::move(s.error()));
    }
    if (!stored.empty()) {
        if (auto s = stored_part(conn, args, g, stored, part); !s) return fail(std::move(s.error()));
    }

    std::vector<ProductSale> rows;
    for (const auto& [key, sums] : part.rows) rows.push_back({key, sums.qty, cents_to_lira(sums.kurus)});
    for (const auto& [key, qty] : part.drinks) {
        // A drink sold by itself and inside menus shares one row: 3 sold for 60.00 lira and 2 from
        // boxes give quantity 5 and still 60.00. One met just in boxes gets a row with no revenue.
        auto same = std::find_if(rows.begin(), rows.end(), [&](const ProductSale& r) { return r.name == key; });
        if (same != rows.end()) {
            same->qty += qty;
        } else {
            rows.push_back({key, qty, 0});
        }
    }
    // Sorting waits until the drinks are merged, since they change quantities and append rows.
    if (args.grouping == ReportGrouping::day) {
        sort_day_groups(rows);
    } else {
        sort_product_sales(rows);
    }

    FilteredReport report;
    report.from_day = first;
    report.to_day = last;
    report.group_title = g.title;
    report.filter_lines = filter_lines(conn, args, first, last);
    double revenue = 0;
    for (auto& row : rows) {
        report.total_qty += row.qty;
        revenue += row.revenue;
        report.rows.push_back({std::move(row.name), row.qty, row.revenue});
    }
    // The rows are doubles in lira, so their sum can be off by a tiny binary fraction; round2
    // brings it back to two decimals.
    report.total_revenue = round2(revenue);
    // Not a sum over the rows: an order with two products stands in two rows but counts once.
    report.order_count = part.orders;
    return report;
}

std::string parse_report_day(std::string_view day) {
    // Swaps the parts when there are exactly two dashes and returns any other text unchanged. In
    // "2024-03-05" they are at 4 and 7, so the pieces are "05", "03" and "2024", giving
    // "05.03.2024".
    const std::size_t a = day.find('-');
    if (a == std::string_view::npos) return std::string(day);
    const std::size_t b = day.find('-', a + 1);
    if (b == std::string_view::npos || day.find('-', b + 1) != std::string_view::npos) return std::string(day);
    return fmt::format("{}.{}.{}", day.substr(b + 1), day.substr(a + 1, b - a - 1), day.substr(0, a));
}

namespace detail {

// One closed day's sold lines, box drinks and order counts, keyed as finely as any filter or grouping asks; the
// menu, category and business names are met when the totals are read.
Status store_filtered_totals(store::Connection& conn, std::string_view day) {
    // No filters, so nothing beyond ?1 to ?3 is written or bound. Grouping by day makes the key k
    // the value of the day column.
    const FilteredReportArgs none;
    const Grouping& by_day = grouping_of(ReportGrouping::day);
    // A range of one day: the bills that were first settled on this very day.
    auto bills = settled_bills(conn, day, day);
    if (!bills) return fail(std::move(bills.error()));
    const Bound bound{std::string(day), std::string(day), std::move(*bills)};
    const Selection sold{false, &by_day, &none, true};
    const Selection drinks{true, &by_day, &none, true};
    // with_category joins the menu items, whose category the order counts are split by.
    const Selection counted_lines{false, &by_day, &none, true, true};
    constexpr std::string_view kMethod = "COALESCE(NULLIF(oi.pay_method, ''), o.payment_method)";
    // This adds rows and deletes none, so the day's earlier ones must be gone before it runs. Each
    // line is rounded to whole kuruş before the sum, 12.35 lira becoming 1235. GROUP BY puts NULLs
    // together, so lines without a business or a method share a row when the rest of their key is
    // equal.
    const std::string lines = fmt::format(
        "{} INSERT INTO report_day_lines (day, business_id, menu_item_id, name, method, qty, total_kurus) "
        "SELECT k, b, m, n, pm, COALESCE(SUM(qty), 0), COALESCE(SUM(CAST(ROUND(line_total * 100) AS INTEGER)), 0) "
        "FROM ({}) GROUP BY k, b, m, n, pm",
        kSettledBills,
        lines_of(sold, fmt::format("oi.business_id AS b, oi.menu_item_id AS m, oi.name_snapshot AS n, {} AS pm, "
                                   "oi.qty AS qty, oi.line_total AS line_total",
                                   kMethod)));
    // The drink's id is stored as the modifier gives it, whether the menu knows it or not.
    const std::string boxed = fmt::format(
        "{} INSERT INTO report_day_drinks (day, business_id, menu_item_id, method, qty) "
        "SELECT k, b, m, pm, COALESCE(SUM(qty), 0) FROM ({}) GROUP BY k, b, m, pm",
        kSettledBills,
        lines_of(drinks, fmt::format("oi.business_id AS b, json_extract(j.value, '$.menu_item_id') AS m, {} AS pm, "
                                     "oi.qty AS qty",
                                     kMethod)));
    for (const std::string* sql : {&lines, &boxed}) {
        auto stmt = conn.prepare(*sql);
        if (!stmt) return fail(std::move(stmt.error()));
        if (auto s = bind_all_of(*stmt, none, bound); !s) return s;
        // One step runs an INSERT ... SELECT to its end.
        if (auto more = stmt->step(); !more) return fail(std::move(more.error()));
    }
    // Each order once per business, category and method among its counted lines, counted for every combination of
    // the three filters in one pass.
    auto stmt = conn.prepare(fmt::format(
        "{} SELECT DISTINCT oid, b, c, pm FROM ({})", kSettledBills,
        lines_of(counted_lines,
                 fmt::format("o.local_id AS oid, oi.business_id AS b, mi.category_id AS c, {} AS pm", kMethod))));
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto s = bind_all_of(*stmt, none, bound); !s) return s;
    using Key = std::tuple<int, std::optional<std::int64_t>, std::optional<std::int64_t>, std::optional<std::string>>;
    // Sets of order ids and not counters: the query returns an order once per distinct business,
    // category and method, and under a coarser key it must still count once.
    std::map<Key, std::set<std::int64_t>> counted;
    for (;;) {
        auto more = stmt->step();
        if (!more) return fail(std::move(more.error()));
        if (!*more) break;
        auto oid = stmt->get<std::int64_t>(0);
        auto b = stmt->get<std::optional<std::int64_t>>(1);
        auto c = stmt->get<std::optional<std::int64_t>>(2);
        auto pm = stmt->get<std::optional<std::string>>(3);
        if (!oid) return fail(std::move(oid.error()));
        if (!b) return fail(std::move(b.error()));
        if (!c) return fail(std::move(c.error()));
        if (!pm) return fail(std::move(pm.error()));
        // Say order 7 has two lines of business 1, in categories 2 and 3, both "nakit", and so
        // comes twice. Levels 0, 1, 4 and 5 have one key for both rows, and the set keeps a single
        // 7. Levels with bit 2 have a key per category and count it once in each. Parts not asked
        // for are emptied, and the level in the key tells that from a line which has no value.
        for (int level = 0; level < 8; ++level) {
            counted[Key{level, level & 1 ? *b : std::nullopt, level & 2 ? *c : std::nullopt,
                        level & 4 ? *pm : std::nullopt}]
                .insert(*oid);
        }
    }
    auto insert = conn.prepare(
        "INSERT INTO report_day_orders (day, level, business_id, category_id, method, orders) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!insert) return fail(std::move(insert.error()));
    // A day without counted lines writes nothing here; the COALESCE in stored_part reads that as
    // 0.
    for (const auto& [key, orders] : counted) {
        const auto& [level, b, c, pm] = key;
        if (auto s = insert->bind_all(std::string(day), level, b, c, pm, static_cast<std::int64_t>(orders.size()));
            !s) {
            return s;
        }
        if (auto more = insert->step(); !more) return fail(std::move(more.error()));
        // SQLite refuses new bindings on a statement that was stepped and not reset, so the next
        // round needs this.
        insert->reset();
    }
    return {};
}

}  // namespace detail

}  // namespace tavolin::reports
