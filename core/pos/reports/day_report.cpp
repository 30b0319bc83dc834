/*
 * Builds the report of one business day by reading counter orders and table payments separately
 * and joining them at the end. Product lines of both sides are merged by name, while the money
 * comes from order totals and payments, not from those lines. The report object is filled step by
 * step: a failing main query returns its error at once, while a failing secondary section leaves
 * its zero or empty value. The last block combines the counter sums, table sums and refunds, so
 * everything it uses has to be read before it.
 */
#include "core/pos/reports/day_report.hpp"

#include <unordered_map>
#include <utility>

#include "core/pos/reports/report_order.hpp"
#include "core/pos/reports/report_query.hpp"
#include "core/pos/reports/report_rows.hpp"
#include "core/pos/reports/sections.hpp"
#include "core/pos/reports/vat.hpp"
#include "core/util/money.hpp"

namespace tavolin::reports {

namespace {

using detail::count_of;
using detail::query_list;
using detail::query_sums;

// The counter orders of the day that are sales (unpaid pay-later ones included).
constexpr std::string_view kCounterOfDay =
    "o.day = ?1 AND o.queue_no IS NOT NULL AND o.status != 'void' AND o.source NOT IN ('personel', 'bedelsiz')";

// Repeats the condition of kCounterOfDay in full; a change to one has to be made in the other, or
// the product list and the counter sums will cover different orders. Lines of unpaid orders are
// listed here, although kCounterSums leaves those orders out of its money columns.
constexpr std::string_view kCounterLines =
    "SELECT oi.name_snapshot, SUM(oi.qty), COALESCE(SUM(oi.line_total), 0) FROM orders o "
    "JOIN order_items oi ON oi.order_local_id = o.local_id "
    "WHERE o.day = ?1 AND o.queue_no IS NOT NULL AND o.status != 'void' AND o.source NOT IN ('personel', "
    "'bedelsiz') AND oi.status != 'void' GROUP BY oi.name_snapshot";

// Lines of the bills whose first settled payment falls on the day; a bill carried past a day close counts once.
constexpr std::string_view kTableLines =
    "SELECT oi.name_snapshot, SUM(oi.qty), COALESCE(SUM(oi.line_total), 0) "
    "FROM (SELECT DISTINCT p.session_local_id AS sid FROM session_payments p WHERE p.settled_day = ?1 "
    "      AND NOT EXISTS (SELECT 1 FROM session_payments q WHERE q.session_local_id = p.session_local_id "
    "                      AND q.settled_day < ?1)) b "
    "JOIN sessions s ON s.local_id = b.sid "
    "JOIN orders o ON o.session_local_id = b.sid "
    "JOIN order_items oi ON oi.order_local_id = o.local_id "
    "WHERE s.status != 'written_off' AND o.status != 'void' AND oi.status != 'void' "
    "AND o.source NOT IN ('personel', 'bedelsiz') GROUP BY oi.name_snapshot";

// Paid total, cash, card and the count of all.
constexpr std::string_view kCounterSums =
    "SELECT "
    "COALESCE(SUM(CASE WHEN o.payment_status IS NULL OR o.payment_status != 'unpaid' THEN o.total END), 0), "
    "COALESCE(SUM(CASE WHEN o.payment_status IS NULL OR o.payment_status != 'unpaid' THEN "
    "  CASE o.payment_method WHEN 'nakit' THEN o.total WHEN 'parcali' THEN COALESCE(o.cash_amount, 0) ELSE 0 END "
    "END), 0), "
    "COALESCE(SUM(CASE WHEN o.payment_status IS NULL OR o.payment_status != 'unpaid' THEN "
    "  CASE o.payment_method WHEN 'kart' THEN o.total WHEN 'parcali' THEN COALESCE(o.card_amount, 0) ELSE 0 END "
    "END), 0), "
    "COUNT(*) FROM orders o WHERE ";

// These orders are also part of the counter sums, since kCounterOfDay does not exclude the source
// 'paket'. The figure is a breakdown and must not be added to the revenue again.
constexpr std::string_view kPackage =
    "SELECT COALESCE(SUM(total), 0), COUNT(*) FROM orders "
    "WHERE day = ?1 AND queue_no IS NOT NULL AND status != 'void' AND source = 'paket'";

// build_day_report reads these columns by position, so their order is fixed. A bill paid partly in
// cash and partly by card is counted once. A bill with payments settled on two days is counted on
// both, while kTableLines lists its goods on the first day only.
constexpr std::string_view kTablePayments =
    "SELECT COALESCE(SUM(CASE WHEN method = 'nakit' THEN amount END), 0), "
    "COALESCE(SUM(CASE WHEN method = 'kart' THEN amount END), 0), "
    "COALESCE(SUM(CASE WHEN method = 'meal_card' THEN amount END), 0), "
    "COALESCE(SUM(CASE WHEN method = 'account' THEN amount END), 0), "
    "COALESCE(SUM(CASE WHEN method = 'online' THEN amount END), 0), "
    "COUNT(DISTINCT session_local_id) FROM session_payments WHERE settled_day = ?1";

// Counter lines first; one entry per exact name, then order A.
std::vector<ProductSale> merge_products(std::vector<ProductSale> counter, const std::vector<ProductSale>& table) {
    // Maps a name to its position in `out`. Three sold at the counter for 45.00 and two of the
    // same name at tables for 30.00 become one entry with quantity 5 and revenue 75.00.
    std::unordered_map<std::string, std::size_t> at;
    std::vector<ProductSale> out;
    out.reserve(counter.size() + table.size());
    auto add = [&](ProductSale p) {
        // The size before the push is the index the new entry will get; for a known name the
        // stored index stays as it is. The key is a copy of the name, so moving `p` afterwards is
        // harmless.
        auto [it, fresh] = at.try_emplace(p.name, out.size());
        if (fresh) {
            out.push_back(std::move(p));
            return;
        }
        ProductSale& m = out[it->second];
        m.qty += p.qty;
        m.revenue = round2(m.revenue + p.revenue);
    };
    for (auto& p : counter) add(std::move(p));
    for (const auto& p : table) add(p);
    sort_product_sales(out);
    return out;
}

}  // namespace

Result<EndOfDayReport> build_day_report(store::Connection& conn, std::string_view day) {
    EndOfDayReport r;
    r.day = std::string(day);
    const DayRange days = DayRange::of(day);

    auto counter_lines = query_list<ProductSale>(conn, kCounterLines, product_sale_from_row, day);
    if (!counter_lines) return fail(std::move(counter_lines.error()));
    auto table_lines = query_list<ProductSale>(conn, kTableLines, product_sale_from_row, day);
    if (!table_lines) return fail(std::move(table_lines.error()));
    r.products = merge_products(std::move(*counter_lines), *table_lines);

    // The 4 is the number of columns in kCounterSums and has to change with it. Money leaves out
    // unpaid orders but the count keeps them: ten orders with one unpaid give a count of 10 and
    // the total of nine.
    auto counter = query_sums(conn, std::string(kCounterSums) + std::string(kCounterOfDay), 4, day);
    if (!counter) return fail(std::move(counter.error()));
    const double counter_total = (*counter)[0];
    const double counter_cash = (*counter)[1];
    const double counter_card = (*counter)[2];
    const std::int64_t counter_count = count_of((*counter)[3]);

    // Orders with the source 'personel' or 'bedelsiz' are kept out of the product and counter
    // queries above, so these lists are read on their own.
    auto personnel = personnel_items_of_day(conn, day);
    if (!personnel) return fail(std::move(personnel.error()));
    r.personnel_items = std::move(*personnel);
    auto bedelsiz = bedelsiz_items_of_day(conn, day);
    if (!bedelsiz) return fail(std::move(bedelsiz.error()));
    r.bedelsiz_items = std::move(*bedelsiz);

    auto refunds = refunds_of_days(conn, days);
    if (!refunds) return fail(std::move(refunds.error()));
    // Has to come before the net revenue at the end, which subtracts r.refund_total.
    put_refunds(r, std::move(*refunds));

    // A failure here is dropped and the package fields keep their defaults.
    if (auto package = query_sums(conn, kPackage, 2, day)) {
        r.paket_revenue = round2((*package)[0]);
        r.paket_count = count_of((*package)[1]);
    }

    auto table = query_sums(conn, kTablePayments, 6, day);
    if (!table) return fail(std::move(table.error()));
    const auto& t = *table;
    // Each sum is rounded to two decimals before it becomes whole kuruş, so a floating-point sum
    // such as 0.30000000000000004 gives 30.
    const std::int64_t cash_cents = to_cents(round2(t[0]));
    const std::int64_t card_cents = to_cents(round2(t[1]));
    const std::int64_t meal_cents = to_cents(round2(t[2]));
    const std::int64_t account_cents = to_cents(round2(t[3]));
    const std::int64_t online_cents = to_cents(round2(t[4]));
    // Taken from the unrounded sums, not from the five rounded parts. A new payment method needs
    // its own column in kTablePayments and a term here, or its money will not reach the revenue.
    const std::int64_t table_cents = to_cents(round2(t[0] + t[1] + t[2] + t[3] + t[4]));
    const std::int64_t settled_bills = count_of(t[5]);

    // Counter sales are scoped by the order's day and table sales by the settled day, matching the
    // sums they are combined with.
    auto counter_meal = counter_meal_card_sales(conn, SaleScope::day(day));
    if (!counter_meal) return fail(std::move(counter_meal.error()));
    auto table_meal = table_meal_card_sales(conn, SaleScope::settled_day(day));
    if (!table_meal) return fail(std::move(table_meal.error()));
    r.meal_card_providers = merge_meal_card_providers(counter_meal->providers, *table_meal);

    auto counter_account = counter_account_sales(conn, SaleScope::day(day));
    if (!counter_account) return fail(std::move(counter_account.error()));
    auto account_bills = account_sessions_of_day(conn, day);
    if (!account_bills) return fail(std::move(account_bills.error()));

    // Account cash and drawer movements are selected by time, not by a day column, so the day is
    // turned into a start and an end first. A failure of this step ends the report.
    auto window = day_range_window(day, day);
    if (!window) return fail(std::move(window.error()));
    const std::optional<std::string> end = window->second;

    // A failed query shows 0 here, whereas cash_parts_between returns the error of the same query.
    r.ar_cash_collected = round2(ar_cash_collected_in_window(conn, window->first, end).value_or(0));
    r.cash_movements_net = round2(cash_movements_net_in_window(conn, window->first, end).value_or(0));
    if (auto vat = vat_breakdown(conn, day, day, vat_discount_is_net(conn))) r.vat_breakdown = std::move(*vat);
    fill_bill_sections(conn, days, r);

    // Kept unrounded so that total and net are each rounded once: counter 1200.50 plus 80000 kuruş
    // from tables gives a total of 2000.50, and refunds of 100.50 leave a net of 1900.00.
    const double gross = counter_total + cents_to_lira(table_cents);
    r.total_revenue = round2(gross);
    r.cash_revenue = round2(counter_cash + cents_to_lira(cash_cents));
    r.card_revenue = round2(counter_card + cents_to_lira(card_cents));
    r.meal_card_revenue = round2(cents_to_lira(meal_cents) + counter_meal->total);
    r.account_revenue = round2(cents_to_lira(account_cents) + counter_account->sum);
    r.account_count = counter_account->count + *account_bills;
    // Stays in kuruş, unlike the lira amounts around it.
    r.online = online_cents;
    // Tables count by bill, not by order: five counter orders and three settled bills give 8,
    // however many orders the bills hold.
    r.order_count = counter_count + settled_bills;
    r.net_revenue = round2(gross - r.refund_total);
    return r;
}

}  // namespace tavolin::reports
