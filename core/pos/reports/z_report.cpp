/*
 * Gathers the figures of one day window from separate reads on one connection and fits them into a
 * single report. The counter total is summed straight from the orders table, the table side comes
 * from the payment breakdown, and the two halves meet only at the end, where the revenue lines are
 * added up. The reads take the same pair of bounds, start included and end excluded, so a row
 * stamped exactly at the closing is left out of the session being closed. A main read that fails
 * ends the build at once, while the cross-day, package and VAT reads leave zeros or empty lists
 * instead.
 */
#include "core/pos/reports/z_report.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/pos/reports/cash_reckoning.hpp"
#include "core/pos/reports/payment_breakdown.hpp"
#include "core/pos/reports/report_query.hpp"
#include "core/pos/reports/report_rows.hpp"
#include "core/pos/reports/sections.hpp"
#include "core/pos/reports/vat.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/pos/store/shift_records.hpp"
#include "core/util/money.hpp"
#include "core/util/time.hpp"

namespace tavolin::reports {

namespace {

using detail::count_of;
using detail::query_list;
using detail::query_sums;

// Every window condition binds ?1 = opened_at and ?2 = closed_at or NULL. '~' sorts after every stored time, so an
// open day stays an index range bound where "?2 IS NULL OR …" would read every row from the opening on.

// The counter orders of the window by when their money came in (COALESCE matches idx_orders_cash_window).
constexpr std::string_view kCounterOfWindow =
    "FROM orders WHERE queue_no IS NOT NULL AND COALESCE(paid_at, created_at) >= ?1 "
    "AND COALESCE(paid_at, created_at) < COALESCE(?2, '~') AND status != 'void' ";

// In SQL a NULL source makes NOT IN yield NULL, so an order without a source is dropped here too.
constexpr std::string_view kNotStaffOrFree = "AND source NOT IN ('personel', 'bedelsiz') ";
// The NULL test keeps orders without a payment status among the paid ones; the comparison alone
// would drop them.
constexpr std::string_view kPaid = "AND (payment_status IS NULL OR payment_status != 'unpaid')";

// Paid total and card part.
constexpr std::string_view kCounterPaidSums =
    "SELECT COALESCE(SUM(total), 0), "
    "COALESCE(SUM(CASE payment_method WHEN 'kart' THEN total WHEN 'parcali' THEN COALESCE(card_amount, 0) "
    "ELSE 0 END), 0) ";

// Head, filter and tail are joined as plain text: the head ends in a blank and the tail starts
// with one, so a filter needs neither. The window is tested on the order's created_at, not on its
// payment, so an order still unpaid at closing has its lines counted here.
constexpr std::string_view kItemsHead =
    "SELECT oi.name_snapshot, SUM(oi.qty), COALESCE(SUM(oi.line_total), 0) FROM orders o "
    "JOIN order_items oi ON oi.order_local_id = o.local_id "
    "WHERE o.created_at >= ?1 AND o.created_at < COALESCE(?2, '~') AND o.status != 'void' AND oi.status != 'void' ";
constexpr std::string_view kItemsTail = " GROUP BY oi.name_snapshot ORDER BY SUM(oi.line_total) DESC, oi.name_snapshot";

constexpr std::string_view kCrossDay =
    "SELECT local_id, ref_day_id, item_name, amount, is_cash, note, created_at, is_tip FROM cross_day_refunds "
    "WHERE created_at >= ?1 AND created_at < COALESCE(?2, '~') ORDER BY local_id";

// The cash and tip sums are parts of the total and may overlap: a cash tip of 20 raises all three
// by 20.
struct CrossDay {
    std::vector<CrossDayRefundEntry> entries;
    double total = 0;
    double cash = 0;
    double tips = 0;
};

// A failed read gives the same answer as a window without corrections, zeros and no entries, so
// this section cannot stop the report.
CrossDay cross_day_of(store::Connection& conn, std::string_view from, const std::optional<std::string>& to) {
    auto rows = query_list<CrossDayRefundEntry>(conn, kCrossDay, cross_day_refund_from_row, from, to);
    if (!rows) return {};
    CrossDay out;
    double total = 0, cash = 0, tips = 0;
    for (const auto& e : *rows) {
        total += e.amount;
        if (e.is_cash) cash += e.amount;
        if (e.is_tip) tips += e.amount;
    }
    // Rounding happens once on the finished sums, so the rounding of single entries cannot pile
    // up.
    out.total = round2(total);
    out.cash = round2(cash);
    out.tips = round2(tips);
    out.entries = std::move(*rows);
    return out;
}

}  // namespace

std::string session_business_day(std::string_view stamp) {
    if (auto at = parse_rfc3339(stamp)) return store::day_string_in_tz(*at, store::business_tz());
    // With no "T" in the text, find gives npos and substr then keeps the whole of it.
    return std::string(stamp.substr(0, stamp.find('T')));
}

Result<std::vector<ProductSale>> window_items_by_source(store::Connection& conn, std::string_view opened_at,
                                                        const std::optional<std::string>& closed_at,
                                                        std::string_view kind) {
    // The filter is picked from fixed texts and the caller's kind never enters the SQL; an unknown
    // kind fails before a query runs.
    std::string_view filter;
    if (kind == "sale") {
        filter = "AND o.source != 'personel' AND o.source != 'bedelsiz'";
    } else if (kind == "personel") {
        filter = "AND o.source = 'personel'";
    } else if (kind == "bedelsiz") {
        filter = "AND o.source = 'bedelsiz'";
    } else {
        return fail(fmt::format("gecersiz kaynak: {}", kind));
    }
    return query_list<ProductSale>(conn, fmt::format("{}{}{}", kItemsHead, filter, kItemsTail), product_sale_from_row,
                                   opened_at, closed_at);
}

Result<std::int64_t> account_sessions_between(store::Connection& conn, std::string_view opened_at,
                                              const std::optional<std::string>& closed_at) {
    // DISTINCT counts a bill once however many account payments it took: two on bill 7 and one on
    // bill 9 give 2.
    auto n = conn.query_value<std::int64_t>(
        "SELECT COUNT(DISTINCT session_local_id) FROM session_payments "
        "WHERE created_at >= ?1 AND created_at < COALESCE(?2, '~') AND method = 'account'",
        opened_at, closed_at);
    if (!n) return fail(std::move(n.error()));
    return n->value_or(0);
}

Result<EndOfDayReport> build_z_report(store::Connection& conn, std::string_view opened_at,
                                      const std::optional<std::string>& closed_at) {
    const std::string from(opened_at);
    const std::optional<std::string>& to = closed_at;
    EndOfDayReport r;

    auto products = window_items_by_source(conn, from, to, "sale");
    if (!products) return fail(std::move(products.error()));
    r.products = std::move(*products);

    double counter_total = 0, counter_card = 0;
    if (auto sums = query_sums(
            conn, fmt::format("{}{}{}{}", kCounterPaidSums, kCounterOfWindow, kNotStaffOrFree, kPaid), 2, from, to)) {
        // The sums come back in SELECT order, total first and card second. A 'kart' order of 100
        // and a 'parcali' order of 80 with a card_amount of 30 give 180 and 130.
        counter_total = (*sums)[0];
        counter_card = (*sums)[1];
    }

    auto cash = reports::cash_sales_between(conn, from, to);
    if (!cash) return fail(std::move(cash.error()));

    // This count leaves out the paid condition used for the sums above, so an unpaid counter order
    // raises order_count without adding revenue.
    auto count = query_sums(conn, fmt::format("SELECT COUNT(*) {}{}", kCounterOfWindow, kNotStaffOrFree), 1, from, to);
    if (!count) return fail(std::move(count.error()));
    const std::int64_t counter_count = count_of((*count)[0]);

    auto personnel = window_items_by_source(conn, from, to, "personel");
    if (!personnel) return fail(std::move(personnel.error()));
    r.personnel_items = std::move(*personnel);
    auto bedelsiz = window_items_by_source(conn, from, to, "bedelsiz");
    if (!bedelsiz) return fail(std::move(bedelsiz.error()));
    r.bedelsiz_items = std::move(*bedelsiz);

    // A refund belongs to the session in which it was made, whatever day its order belongs to.
    auto refunds = refunds_between(conn, from, to);
    if (!refunds) return fail(std::move(refunds.error()));
    put_refunds(r, std::move(*refunds));

    CrossDay cross = cross_day_of(conn, from, to);
    r.cross_day_refund_total = cross.total;
    r.cross_day_refund_cash = cross.cash;
    // The count has to be taken before the next line moves the entries out of cross.
    r.cross_day_refund_count = static_cast<std::int64_t>(cross.entries.size());
    r.cross_day_refunds = std::move(cross.entries);

    // Package orders count while still unpaid too.
    if (auto package = query_sums(
            conn, fmt::format("SELECT COALESCE(SUM(total), 0), COUNT(*) {}AND source = 'paket'", kCounterOfWindow), 2,
            from, to)) {
        // Paid package orders are already in counter_total, since only the staff and complimentary
        // sources are kept out of it. This figure is therefore shown beside the revenue and must
        // not be added to it.
        r.paket_revenue = round2((*package)[0]);
        r.paket_count = count_of((*package)[1]);
    }

    auto shifts = store::shifts_opened_between(conn, from, to);
    if (!shifts) return fail(std::move(shifts.error()));
    r.shifts = std::move(*shifts);

    const std::string first_day = session_business_day(from);
    // While the day is open there is no closing stamp, and the day range then starts and ends on
    // the opening's business day.
    const std::string last_day = to ? session_business_day(*to) : first_day;

    auto table = payment_breakdown_between(conn, from, to);
    if (!table) return fail(std::move(table.error()));
    // This is a reference into table, which has to stay alive and unmoved until the last use of p
    // below.
    const PaymentBreakdown& p = *table;

    // The counter side is selected by payment time and the table side by creation time. Swapping
    // the scopes would move sales between sessions and break the agreement with the other counter
    // and table figures.
    auto counter_meal = counter_meal_card_sales(conn, SaleScope::payment_time(from, to));
    if (!counter_meal) return fail(std::move(counter_meal.error()));
    auto table_meal = table_meal_card_sales(conn, SaleScope::creation_time(from, to));
    if (!table_meal) return fail(std::move(table_meal.error()));
    r.meal_card_providers = merge_meal_card_providers(counter_meal->providers, *table_meal);

    auto counter_account = counter_account_sales(conn, SaleScope::payment_time(from, to));
    if (!counter_account) return fail(std::move(counter_account.error()));
    auto account_bills = account_sessions_between(conn, from, to);
    if (!account_bills) return fail(std::move(account_bills.error()));

    auto ar_cash = reports::ar_cash_collected_between(conn, from, to);
    if (!ar_cash) return fail(std::move(ar_cash.error()));
    r.ar_cash_collected = *ar_cash;
    auto moves = reports::cash_movements_net_between(conn, from, to);
    if (!moves) return fail(std::move(moves.error()));
    r.cash_movements_net = *moves;

    // The bill, payment and stock sections by the session window, each row by its own time.
    const DayRange days = DayRange::session(first_day, last_day, SessionWindow{from, to});
    // The net or gross discount method is read from the settings at the time of the build, so
    // rebuilding an old window uses the present setting.
    if (auto vat = vat_breakdown_between(conn, from, to, vat_discount_is_net(conn))) r.vat_breakdown = std::move(*vat);
    fill_bill_sections(conn, days, r);

    r.day = first_day;
    // The gross stays unrounded so that total and net are each rounded once from the same value.
    // With a gross of 1000, refunds of 50 and cross-day refunds of 30 that include 10 in tips, the
    // net is 1000 - 50 - (30 - 10) = 930.
    const double gross = counter_total + p.total;
    r.total_revenue = round2(gross);
    // Unlike the card, meal-card and account lines, cash gets no table part from p here; it is
    // taken whole from cash_sales_between.
    r.cash_revenue = round2(*cash);
    r.card_revenue = round2(counter_card + p.card);
    r.meal_card_revenue = round2(counter_meal->total + p.meal_card);
    r.account_revenue = round2(counter_account->sum + p.account);
    r.account_count = counter_account->count + *account_bills;
    r.online = to_cents(round2(p.online));
    r.order_count = counter_count + p.session_count;
    // Cross-day corrections booked here lower the net; tips paid back across days were never takings.
    r.net_revenue = round2(gross - r.refund_total - (r.cross_day_refund_total - cross.tips));
    return r;
}

}  // namespace tavolin::reports
