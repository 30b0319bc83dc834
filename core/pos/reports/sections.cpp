/*
 * Builds the sections of a sales report by joining fixed SQL fragments, binding their bounds and
 * reading the rows into section records. Counter and table-payment sections are selected by a
 * SaleScope, whose kind picks both the clause and the number of bound values; bill sections take a
 * DayRange, where a set window replaces the first and last day. Time windows include their start
 * and exclude their end, and a missing end leaves them open. No state is kept between calls, and a
 * failed query is handed back as the error, except in fill_bill_sections, which fills one report
 * from the bill sections and skips those that fail.
 */
#include "core/pos/reports/sections.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "core/pos/reports/report_query.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/util/money.hpp"
#include "core/util/time.hpp"

namespace tavolin::reports {

namespace {

using detail::count_of;
using detail::query_list;
using detail::query_sums;

// A failed query is passed on, while a query that gives no value counts as 0. The second value is
// bound only when it is given, so the SQL must use ?2 exactly when `b` is set.
Result<std::int64_t> query_count(Connection& conn, std::string_view sql, std::string_view a,
                                 std::optional<std::string_view> b = std::nullopt) {
    auto v = b ? conn.query_value<std::int64_t>(sql, a, *b) : conn.query_value<std::int64_t>(sql, a);
    if (!v) return fail(std::move(v.error()));
    return v->value_or(0);
}

// The fixed row selections of the scopes. '~' sorts after every stored time, so an absent end stays an index
// range bound where "?2 IS NULL OR …" would read every row from the start on.
std::string_view scope_clause(SaleScope::Kind kind) {
    // The two day clauses use ?1 alone and the two time clauses use ?1 and ?2; scope_has_end has
    // to agree with this. Under payment_time an order without paid_at is placed by its created_at.
    switch (kind) {
        case SaleScope::Kind::day:
            return "day = ?1";
        case SaleScope::Kind::settled_day:
            return "settled_day = ?1";
        case SaleScope::Kind::payment_time:
            return "COALESCE(paid_at, created_at) >= ?1 AND COALESCE(paid_at, created_at) < COALESCE(?2, '~')";
        case SaleScope::Kind::creation_time:
            return "created_at >= ?1 AND created_at < COALESCE(?2, '~')";
    }
    // Reached only by a value outside the four kinds. It names ?1 alone, which fits scope_has_end
    // giving false for such a value.
    return "day = ?1";
}

// True for just the kinds whose clause names ?2. A new kind must be added here and in scope_clause
// together, or the number of bound values no longer fits the statement.
bool scope_has_end(SaleScope::Kind kind) {
    return kind == SaleScope::Kind::payment_time || kind == SaleScope::Kind::creation_time;
}

// `sql` must have been built by with_scope from this same scope, since the kind decides here
// whether one or two values are bound. An absent end reaches the COALESCE in the clause and
// becomes '~'.
template <class R, class Read>
Result<std::vector<R>> scoped_list(Connection& conn, const std::string& sql, const SaleScope& scope, Read&& read) {
    if (scope_has_end(scope.kind)) return query_list<R>(conn, sql, std::forward<Read>(read), scope.from, scope.to);
    return query_list<R>(conn, sql, std::forward<Read>(read), scope.from);
}

// The pieces are joined with nothing between them, so `head` must end in "WHERE " and `tail` must
// start with a space. The tail may not bring in parameters of its own, as scoped_list binds only
// those of the scope.
std::string with_scope(std::string_view head, const SaleScope& scope, std::string_view tail) {
    std::string sql(head);
    sql += scope_clause(scope.kind);
    sql += tail;
    return sql;
}

// The counter orders that count as sales: queue number set, not void, neither staff nor complimentary.
constexpr std::string_view kCounterSale =
    " AND queue_no IS NOT NULL AND status != 'void' AND source NOT IN ('personel', 'bedelsiz')";

// Groups by the name kept on the order line, so lines of different menu items under one name
// become one row. A voided line is left out even when its order stands, and a voided order drops
// all its lines. Rows with equal sums are ordered by name, which keeps the list the same from run
// to run.
constexpr std::string_view kItemsOfDay =
    "SELECT oi.name_snapshot, SUM(oi.qty), COALESCE(SUM(oi.line_total), 0) FROM orders o "
    "JOIN order_items oi ON oi.order_local_id = o.local_id "
    "WHERE o.day = ?1 AND o.source = ?2 AND o.status != 'void' AND oi.status != 'void' "
    "GROUP BY oi.name_snapshot ORDER BY SUM(oi.line_total) DESC, oi.name_snapshot ASC";

// The columns stand in the order refund_entry_from_row reads them. Callers add their own WHERE
// directly after the trailing space and must prefix columns with r or o.
constexpr std::string_view kRefundRows =
    "SELECT o.local_order_ref, o.queue_no, r.amount_cents, r.method, r.reason, r.scope, r.created_at "
    "FROM refunds r JOIN orders o ON r.order_local_id = o.local_id ";

// Bills of the days: settled on them, or never settled and closed in their window (?3, ?4).
constexpr std::string_view kBillOfDays =
    "(settled_day BETWEEN ?1 AND ?2 OR (settled_day IS NULL AND closed_at >= ?3 AND closed_at < ?4))";
// Bills closed in a session window (?1, ?2).
constexpr std::string_view kBillInWindow = "closed_at >= ?1 AND closed_at < COALESCE(?2, '~')";

// A section's statement: head, then `in_window` (bound to the session window) or `in_days` (bound to the first
// and last day), then tail.
std::string ranged_sql(const DayRange& days, std::string_view head, std::string_view in_window,
                       std::string_view in_days, std::string_view tail = {}) {
    // Both fragments must use ?1 and ?2 and no others, because ranged_list and ranged_sums bind
    // exactly two values, chosen by the same test of days.window. kBillOfDays needs four values,
    // so the sections using it bind them on their own.
    std::string sql(head);
    sql += days.window ? in_window : in_days;
    sql += tail;
    return sql;
}

// Pass the same `days` that ranged_sql got; otherwise day texts would be bound to a time clause,
// or stamps to a day clause.
template <class R, class Read>
Result<std::vector<R>> ranged_list(Connection& conn, const DayRange& days, const std::string& sql, Read&& read) {
    if (days.window) return query_list<R>(conn, sql, std::forward<Read>(read), days.window->from, days.window->to);
    return query_list<R>(conn, sql, std::forward<Read>(read), days.first, days.last);
}

// The same choice of bounds as ranged_list, for a statement giving one row of sums. `columns` must
// match the number of selected sums, which callers then take by position.
Result<std::vector<double>> ranged_sums(Connection& conn, const DayRange& days, const std::string& sql, int columns) {
    if (days.window) return query_sums(conn, sql, columns, days.window->from, days.window->to);
    return query_sums(conn, sql, columns, days.first, days.last);
}

}  // namespace

// Takes the start of the first day's window and the end of the last day's, so a single day gives
// its own window. Either day failing to form a window fails the whole range.
Result<std::pair<std::string, std::string>> day_range_window(std::string_view first_day, std::string_view last_day) {
    auto first = store::business_day_window(first_day);
    if (!first) return fail(std::move(first.error()));
    auto last = store::business_day_window(last_day);
    if (!last) return fail(std::move(last.error()));
    return std::pair<std::string, std::string>{std::move(first->first), std::move(last->second)};
}

// kCounterSale leaves out orders with this source, so these items are not also part of the counter
// sales sections.
Result<std::vector<ProductSale>> personnel_items_of_day(Connection& conn, std::string_view day) {
    return query_list<ProductSale>(conn, kItemsOfDay, product_sale_from_row, day, std::string_view("personel"));
}

// The same statement as for personnel with the other source that kCounterSale leaves out.
Result<std::vector<ProductSale>> bedelsiz_items_of_day(Connection& conn, std::string_view day) {
    return query_list<ProductSale>(conn, kItemsOfDay, product_sale_from_row, day, std::string_view("bedelsiz"));
}

// Selects by the refund's own day, not its order's, so a refund of an earlier order lands on the
// day it was given. days.window plays no part here; refunds of a time window come from
// refunds_between.
Result<std::vector<RefundEntry>> refunds_of_days(Connection& conn, const DayRange& days) {
    return query_list<RefundEntry>(conn,
                                   std::string(kRefundRows) + "WHERE r.day BETWEEN ?1 AND ?2 ORDER BY r.local_id DESC",
                                   refund_entry_from_row, days.first, days.last);
}

Result<std::vector<RefundEntry>> refunds_between(Connection& conn, std::string_view start,
                                                 const std::optional<std::string>& end) {
    return query_list<RefundEntry>(conn,
                                   std::string(kRefundRows) +
                                       "WHERE r.created_at >= ?1 AND r.created_at < COALESCE(?2, '~') "
                                       "ORDER BY r.local_id DESC",
                                   refund_entry_from_row, start, end);
}

// Adds the amounts first and rounds once at the end. A method outside the four named ones counts
// in the total and the count but in no split: 10.00 by 'nakit' and 5.00 by some other method give
// total 15.00 and cash 10.00.
RefundTotals refund_totals(const std::vector<RefundEntry>& entries) {
    double total = 0, cash = 0, card = 0, meal = 0, account = 0;
    for (const RefundEntry& e : entries) {
        total += e.amount;
        if (e.method == "nakit") cash += e.amount;
        if (e.method == "kart") card += e.amount;
        if (e.method == "meal_card") meal += e.amount;
        if (e.method == "account") account += e.amount;
    }
    return {round2(total), round2(cash),    round2(card),
            round2(meal),  round2(account), static_cast<std::int64_t>(entries.size())};
}

void put_refunds(EndOfDayReport& r, std::vector<RefundEntry> entries) {
    // The totals must be taken before the list is moved into the report, because `entries` holds
    // nothing dependable after the move.
    const RefundTotals t = refund_totals(entries);
    r.refunds = std::move(entries);
    r.refund_total = t.total;
    r.refund_cash = t.cash;
    r.refund_card = t.card;
    r.refund_meal_card = t.meal_card;
    r.refund_account = t.account;
    r.refund_count = t.count;
}

// An order paid wholly by 'meal_card' adds its full total, a 'parcali' one only its meal-card
// part: a bill of 300 with 120 on the card adds 120. A null payment status does not exclude an
// order, only 'unpaid' does. Null and empty providers fall into one group with an empty name.
Result<CounterMealCardSales> counter_meal_card_sales(Connection& conn, const SaleScope& scope) {
    const std::string sql = with_scope(
        "SELECT COALESCE(meal_card_provider, ''), "
        "SUM(CASE WHEN payment_method = 'meal_card' THEN total ELSE COALESCE(meal_card_amount, 0) END), COUNT(*) "
        "FROM orders WHERE ",
        scope,
        std::string(kCounterSale) +
            " AND (payment_method = 'meal_card' OR (payment_method = 'parcali' AND "
            "COALESCE(meal_card_amount, 0) > 0)) AND (payment_status IS NULL OR payment_status != 'unpaid') "
            "GROUP BY COALESCE(meal_card_provider, '') ORDER BY 2 DESC");
    auto rows = scoped_list<MealCardProviderSale>(conn, sql, scope, meal_card_provider_from_row);
    if (!rows) return fail(std::move(rows.error()));
    CounterMealCardSales out;
    double sum = 0;
    // The provider rows were money-rounded when read, so the total is the sum of the figures in
    // the list rather than of the raw amounts.
    for (const auto& r : *rows) sum += r.revenue;
    out.total = round2(sum);
    out.providers = std::move(*rows);
    return out;
}

// The scope's clause is put on session_payments here, so its kind must name columns that table
// has, such as settled_day or created_at. The rows have the same shape as the counter ones, so
// merge_meal_card_providers can join both lists.
Result<std::vector<MealCardProviderSale>> table_meal_card_sales(Connection& conn, const SaleScope& scope) {
    const std::string sql = with_scope(
        "SELECT COALESCE(meal_card_provider, ''), COALESCE(SUM(amount), 0), COUNT(*) FROM session_payments WHERE ",
        scope, " AND method = 'meal_card' GROUP BY COALESCE(meal_card_provider, '') ORDER BY 2 DESC");
    return scoped_list<MealCardProviderSale>(conn, sql, scope, meal_card_provider_from_row);
}

// Joins entries with exactly the same provider text, also within one list, then sorts by revenue,
// highest first. With X 100 in `a`, and Y 150 and X 60 in `b`, the result is X 160, Y 150. The
// stable sort leaves equal revenues in the order first seen, those of `a` before those of `b`.
std::vector<MealCardProviderSale> merge_meal_card_providers(const std::vector<MealCardProviderSale>& a,
                                                            const std::vector<MealCardProviderSale>& b) {
    std::vector<MealCardProviderSale> out;
    std::unordered_map<std::string, std::size_t> at;
    auto add = [&](const MealCardProviderSale& e) {
        // The map keeps an index, not a pointer, because push_back may move the elements of `out`.
        // The index is out.size() before the push, which is where a new provider then lands.
        auto [it, fresh] = at.try_emplace(e.provider, out.size());
        if (fresh) {
            out.push_back(e);
            return;
        }
        MealCardProviderSale& m = out[it->second];
        m.revenue = round2(m.revenue + e.revenue);
        m.count += e.count;
    };
    for (const auto& e : a) add(e);
    for (const auto& e : b) add(e);
    std::stable_sort(out.begin(), out.end(), [](const MealCardProviderSale& x, const MealCardProviderSale& y) {
        return x.revenue > y.revenue;
    });
    return out;
}

// Sums without GROUP BY always give one row, so a scope without such orders gives 0 and 0 rather
// than an error. The count comes back among the doubles of query_sums and is turned into an
// integer by count_of.
Result<CounterAccountSales> counter_account_sales(Connection& conn, const SaleScope& scope) {
    const std::string sql = with_scope("SELECT COALESCE(SUM(total), 0), COUNT(*) FROM orders WHERE ", scope,
                                       std::string(kCounterSale) + " AND payment_method = 'account'");
    auto sums = scope_has_end(scope.kind) ? query_sums(conn, sql, 2, scope.from, scope.to)
                                          : query_sums(conn, sql, 2, scope.from);
    if (!sums) return fail(std::move(sums.error()));
    return CounterAccountSales{round2((*sums)[0]), count_of((*sums)[1])};
}

// Counts bills, not payments: a session with two 'account' payments on the day counts once.
Result<std::int64_t> account_sessions_of_day(Connection& conn, std::string_view day) {
    return query_count(conn,
                       "SELECT COUNT(DISTINCT session_local_id) FROM session_payments "
                       "WHERE settled_day = ?1 AND method = 'account'",
                       day);
}

// Only credits taken in cash and marked origin_local = 1 are added. The sum is returned unrounded,
// so rounding is left to the caller.
Result<double> ar_cash_collected_in_window(Connection& conn, std::string_view start,
                                           const std::optional<std::string>& end) {
    auto sums = query_sums(conn,
                           "SELECT COALESCE(SUM(amount), 0) FROM ar_transactions "
                           "WHERE kind = 'credit' AND method = 'nakit' AND origin_local = 1 "
                           "AND created_at >= ?1 AND created_at < COALESCE(?2, '~')",
                           1, start, end);
    if (!sums) return fail(std::move(sums.error()));
    return (*sums)[0];
}

// 'paid_in' adds its amount and every other kind subtracts it: 200 paid in and 50 of another kind
// give 150. The result is below zero when more went out than came in, and it is not rounded.
Result<double> cash_movements_net_in_window(Connection& conn, std::string_view start,
                                            const std::optional<std::string>& end) {
    auto sums = query_sums(conn,
                           "SELECT COALESCE(SUM(CASE WHEN kind = 'paid_in' THEN amount ELSE -amount END), 0) "
                           "FROM cash_movements WHERE created_at >= ?1 AND created_at < COALESCE(?2, '~')",
                           1, start, end);
    if (!sums) return fail(std::move(sums.error()));
    return (*sums)[0];
}

// A bill with a settled day is placed by that day alone, whatever its closing time; the closing
// time decides only for bills without one. No bill can therefore match twice within a range, but
// the day branch needs four bound values, which ranged_sums does not offer.
Result<UnfiscalizedSessions> unfiscalized_sessions(Connection& conn, const DayRange& days) {
    const std::string head =
        "SELECT COUNT(*), COALESCE(SUM(total), 0) FROM sessions WHERE status = 'closed' AND fiscal_receipt_no IS NULL "
        "AND ";
    Result<std::vector<double>> sums;
    if (days.window) {
        sums = query_sums(conn, head + std::string(kBillInWindow), 2, days.window->from, days.window->to);
    } else {
        // Worked out only on this branch, so a session window does not depend on whether the first
        // and last day are valid.
        auto window = day_range_window(days.first, days.last);
        if (!window) return fail(std::move(window.error()));
        sums =
            query_sums(conn, head + std::string(kBillOfDays), 2, days.first, days.last, window->first, window->second);
    }
    if (!sums) return fail(std::move(sums.error()));
    return UnfiscalizedSessions{count_of((*sums)[0]), round2((*sums)[1])};
}

// The CASE expressions have no ELSE, so rows of the other sort give NULL, which SUM skips; the
// outer COALESCE turns a split without rows into 0. A payment with a null method counts in the
// total but in neither split.
Result<TipTotals> tip_totals(Connection& conn, const DayRange& days) {
    auto sums = ranged_sums(
        conn, days,
        ranged_sql(days,
                   "SELECT COALESCE(SUM(tip_amount), 0), "
                   "COALESCE(SUM(CASE WHEN method = 'nakit' THEN tip_amount END), 0), "
                   "COALESCE(SUM(CASE WHEN method != 'nakit' THEN tip_amount END), 0) FROM session_payments WHERE ",
                   "created_at >= ?1 AND created_at < COALESCE(?2, '~')", "settled_day BETWEEN ?1 AND ?2"),
        3);
    if (!sums) return fail(std::move(sums.error()));
    return TipTotals{round2((*sums)[0]), round2((*sums)[1]), round2((*sums)[2])};
}

// Tips are read from closed bills here, while tip_totals reads them from payments, so the two are
// separate sums. The left join keeps bills whose cashier is null or not found, shown as
// 'Bilinmiyor'. The bill selection repeats kBillOfDays with the s prefix and the same parameter
// order.
Result<std::vector<TipEntry>> tips_by_staff(Connection& conn, const DayRange& days) {
    const std::string head =
        "SELECT s.closed_by_staff_id, COALESCE(st.name, 'Bilinmiyor'), COUNT(*), SUM(s.tip) "
        "FROM sessions s LEFT JOIN staff st ON st.id = s.closed_by_staff_id "
        "WHERE s.status = 'closed' AND s.tip > 0 AND ";
    const std::string tail = " GROUP BY s.closed_by_staff_id, st.name ORDER BY SUM(s.tip) DESC";
    if (days.window) {
        return query_list<TipEntry>(conn, head + "s.closed_at >= ?1 AND s.closed_at < COALESCE(?2, '~')" + tail,
                                    tip_entry_from_row, days.window->from, days.window->to);
    }
    auto window = day_range_window(days.first, days.last);
    if (!window) return fail(std::move(window.error()));
    return query_list<TipEntry>(conn,
                                head +
                                    "(s.settled_day BETWEEN ?1 AND ?2 OR (s.settled_day IS NULL AND "
                                    "s.closed_at >= ?3 AND s.closed_at < ?4))" +
                                    tail,
                                tip_entry_from_row, days.first, days.last, window->first, window->second);
}

// Movements are selected by their creation time alone, so a range of days is first turned into a
// time window and both cases share one statement. Waste lowers stock, hence the changed sign:
// deltas of -3 and -2 give a quantity of 5. HAVING drops items whose movements net to zero or
// less.
Result<WasteOfDays> waste_of_days(Connection& conn, const DayRange& days) {
    std::string from;
    std::optional<std::string> to;
    if (days.window) {
        from = days.window->from;
        // An open session window leaves `to` empty, which the statement reads as no upper bound; a
        // range of days always sets it.
        to = days.window->to;
    } else {
        auto window = day_range_window(days.first, days.last);
        if (!window) return fail(std::move(window.error()));
        from = std::move(window->first);
        to = std::move(window->second);
    }
    auto rows = query_list<WasteEntry>(
        conn,
        "SELECT si.local_id, si.name, si.unit, COALESCE(SUM(-m.delta), 0) AS q, si.unit_cost_cents "
        "FROM stock_movements m JOIN stock_items si ON si.local_id = m.stock_item_id "
        "WHERE m.reason = 'waste' AND m.created_at >= ?1 AND m.created_at < COALESCE(?2, '~') "
        "GROUP BY si.local_id HAVING q > 0 ORDER BY q DESC",
        waste_entry_from_row, from, to);
    if (!rows) return fail(std::move(rows.error()));
    WasteOfDays out;
    double cost = 0;
    for (const auto& e : *rows) cost += e.cost;
    out.cost = round2(cost);
    out.items = std::move(*rows);
    return out;
}

// The loss of a bill is its total less its payments, never below 0: 500 with 180 paid gives 320,
// and 500 with 520 paid gives 0. Such a zero entry is still listed and counted. A missing reason
// is read as an empty text, while an unknown cashier stays null.
Result<WriteOffsOfDays> write_offs_of_days(Connection& conn, const DayRange& days) {
    auto rows = ranged_list<WriteOffEntry>(
        conn, days,
        ranged_sql(days,
                   "SELECT s.table_no, MAX(0, COALESCE(s.total, 0) - COALESCE((SELECT SUM(p.amount) FROM "
                   "session_payments p WHERE p.session_local_id = s.local_id), 0)), "
                   "COALESCE(s.write_off_reason, ''), s.closed_by_staff_id, st.name, s.closed_at FROM sessions s "
                   "LEFT JOIN staff st ON st.id = s.closed_by_staff_id WHERE s.status = 'written_off' AND ",
                   "s.closed_at >= ?1 AND s.closed_at < COALESCE(?2, '~')", "s.settled_day BETWEEN ?1 AND ?2",
                   " ORDER BY s.closed_at DESC"),
        write_off_from_row);
    if (!rows) return fail(std::move(rows.error()));
    WriteOffsOfDays out;
    double sum = 0;
    for (const auto& e : *rows) sum += e.amount;
    out.loss_total = round2(sum);
    out.count = static_cast<std::int64_t>(rows->size());
    out.entries = std::move(*rows);
    return out;
}

namespace {

// The unary plus keeps "closed_at IS NOT NULL" from becoming a range over every closed bill.
constexpr std::string_view kSeatingRows =
    "SELECT opened_at, closed_at, COALESCE(guest_count, 0) FROM sessions WHERE status = 'closed' AND "
    "+closed_at IS NOT NULL AND ";

// Takes the query's Result as it is, so both callers leave the error check to this place.
Result<SeatingStats> seating_of_rows(Connection& conn, Result<std::vector<SeatingRow>> rows) {
    if (!rows) return fail(std::move(rows.error()));
    auto tables = conn.query_value<std::int64_t>("SELECT COUNT(*) FROM tables");
    // A failed or empty table count does not fail the section. It becomes 0, and seating_stats
    // then leaves the turnover at its default.
    const std::int64_t table_count = tables && *tables ? **tables : 0;
    return seating_stats(*rows, table_count);
}

// Takes the time bounds ready made, so that seating_of_days can pass a pair that matches no
// closing time.
Result<SeatingStats> seating_of_day_range(Connection& conn, const DayRange& days, std::string_view start,
                                          std::string_view end) {
    return seating_of_rows(conn, query_list<SeatingRow>(conn, std::string(kSeatingRows) + std::string(kBillOfDays),
                                                        seating_session_from_row, days.first, days.last, start, end));
}

}  // namespace

// Unlike seating_of_days, a day that forms no window is an error here.
Result<SeatingStats> seating_of_day(Connection& conn, std::string_view day) {
    auto window = day_range_window(day, day);
    if (!window) return fail(std::move(window.error()));
    return seating_of_day_range(conn, DayRange::of(day), window->first, window->second);
}

Result<SeatingStats> seating_of_days(Connection& conn, const DayRange& days) {
    if (days.window) {
        return seating_of_rows(conn,
                               query_list<SeatingRow>(conn, std::string(kSeatingRows) + std::string(kBillInWindow),
                                                      seating_session_from_row, days.window->from, days.window->to));
    }
    auto window = day_range_window(days.first, days.last);
    // A range that forms no window: bounds no stamp lies between, so only settled bills count.
    if (!window) return seating_of_day_range(conn, days, "9999-99-99", "0000-00-00");
    return seating_of_day_range(conn, days, window->first, window->second);
}

// Each figure has its own set of rows: guests come from all of them, closed_sessions from those
// with a closing time, and the average from those whose two stamps also parse and run forward. The
// averages are left at their defaults when there is nothing to divide by.
SeatingStats seating_stats(const std::vector<SeatingRow>& rows, std::int64_t tables) {
    using std::chrono::floor;
    using std::chrono::seconds;
    SeatingStats out;
    double minutes = 0;
    std::int64_t timed = 0;
    for (const SeatingRow& row : rows) {
        out.total_guests += row.guests;
        if (!row.closed_at) continue;
        ++out.closed_sessions;
        auto opened = parse_rfc3339(row.opened_at);
        auto closed = parse_rfc3339(*row.closed_at);
        if (!opened || !closed) continue;
        // Whole seconds of each stamp: 12:00:00.900 to 12:30:00.100 is 30 minutes.
        const auto d = (floor<seconds>(*closed) - floor<seconds>(*opened)).count();
        // A bill closed before it was opened gives no usable duration. It is left out of the
        // average but was already counted in closed_sessions, so it still adds to the turnover.
        if (d < 0) continue;
        minutes += static_cast<double>(d) / 60.0;
        ++timed;
    }
    // Rounded to one decimal: sittings of 30 and 45 minutes give 37.5. The divisor is `timed`, not
    // closed_sessions, so bills without a usable duration do not pull the average down.
    if (timed > 0) out.avg_seating_min = std::round(minutes / static_cast<double>(timed) * 10.0) / 10.0;
    // Rounded to two decimals: 7 closed bills on 3 tables give 2.33.
    if (tables > 0) {
        out.turnover_per_table =
            std::round(static_cast<double>(out.closed_sessions) / static_cast<double>(tables) * 100.0) / 100.0;
    }
    return out;
}

// The left join keeps a payment whose session is not found, with '-' as its table. Payments are
// listed oldest first, and the sum is rounded once after adding.
Result<UnverifiedOfDays> unverified_payments_of_days(Connection& conn, const DayRange& days) {
    auto rows = ranged_list<UnverifiedPayment>(
        conn, days,
        ranged_sql(days,
                   "SELECT COALESCE(s.table_no, '-'), p.method, p.amount, p.created_at FROM session_payments p "
                   "LEFT JOIN sessions s ON s.local_id = p.session_local_id WHERE p.needs_verify = 1 AND ",
                   "p.created_at >= ?1 AND p.created_at < COALESCE(?2, '~')", "p.settled_day BETWEEN ?1 AND ?2",
                   " ORDER BY p.created_at ASC"),
        unverified_payment_from_row);
    if (!rows) return fail(std::move(rows.error()));
    UnverifiedOfDays out;
    double sum = 0;
    for (const auto& e : *rows) sum += e.amount;
    out.total = round2(sum);
    out.payments = std::move(*rows);
    return out;
}

// kBillInWindow can be used as it stands because sessions is the only table here; statements that
// join others write the same bounds with a prefix.
Result<double> cash_rounding_of_days(Connection& conn, const DayRange& days) {
    auto sums = ranged_sums(conn, days,
                            ranged_sql(days,
                                       "SELECT COALESCE(SUM(cash_rounding_diff), 0) FROM sessions "
                                       "WHERE status = 'closed' AND ",
                                       kBillInWindow, "settled_day BETWEEN ?1 AND ?2"),
                            1);
    if (!sums) return fail(std::move(sums.error()));
    return round2((*sums)[0]);
}

// Reports no error: a section that fails leaves its fields in `r` as they were and the others are
// still filled. Pass a report with its defaults, since one filled before would keep its old
// figures for a failed section.
void fill_bill_sections(Connection& conn, const DayRange& days, EndOfDayReport& r) {
    if (auto u = unfiscalized_sessions(conn, days)) {
        r.unfiscalized_count = u->count;
        r.unfiscalized_total = u->total;
    }
    if (auto tips = tip_totals(conn, days)) {
        r.tip_total = tips->total;
        r.tip_cash = tips->cash;
        // Takes every tip whose method is not 'nakit', not just card payments.
        r.tip_card = tips->other;
    }
    // The exception to the rule above: on failure this field is set to 0 instead of being left
    // alone.
    r.cash_rounding_diff = cash_rounding_of_days(conn, days).value_or(0);
    if (auto by_staff = tips_by_staff(conn, days)) r.tips_by_staff = std::move(*by_staff);
    if (auto waste = waste_of_days(conn, days)) {
        r.waste_items = std::move(waste->items);
        r.waste_cost = waste->cost;
    }
    if (auto w = write_offs_of_days(conn, days)) {
        r.write_offs = std::move(w->entries);
        r.loss_total = w->loss_total;
        r.loss_count = w->count;
    }
    if (auto seating = seating_of_days(conn, days)) r.seating = *seating;
    if (auto unverified = unverified_payments_of_days(conn, days)) {
        r.unverified_payments = std::move(unverified->payments);
        r.unverified_total = unverified->total;
    }
}

Result<std::vector<StalePriceRow>> stale_price_items(Connection& conn, std::string_view day) {
    auto window = store::business_day_window(day);
    if (!window) return fail(std::move(window.error()));
    return query_list<StalePriceRow>(
        conn,
        "SELECT oi.name_snapshot, oi.unit_price, mi.price, SUM(oi.qty) FROM order_items oi "
        "JOIN orders o ON oi.order_local_id = o.local_id JOIN menu_items mi ON mi.id = oi.menu_item_id "
        "WHERE o.created_at >= ?1 AND o.created_at < ?2 AND o.status != 'void' AND oi.status != 'void' "
        "AND oi.menu_item_id IS NOT NULL AND ABS(oi.unit_price - mi.price) > 0.005 "
        "GROUP BY oi.name_snapshot, oi.unit_price, mi.price "
        "ORDER BY ABS(oi.unit_price - mi.price) DESC, oi.name_snapshot ASC",
        stale_price_from_row, window->first, window->second);
}

}  // namespace tavolin::reports
