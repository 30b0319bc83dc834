/*
 * Works out how much cash a drawer should hold for a time window and compares it with what was
 * counted. cash_parts_between runs the five part queries one after another on the caller's
 * connection, all with the same bounds, and stops at the first error. expected_cash then folds the
 * parts and the opening float into one figure, and cash_variance and variance_present judge the
 * count against it. Nothing is written or kept between calls.
 */
#include "core/pos/reports/cash_reckoning.hpp"

#include <cmath>
#include <utility>

#include "core/pos/reports/sections.hpp"
#include "core/util/money.hpp"

namespace tavolin::reports {
namespace {

// An absent end is bound as NULL; COALESCE(?2, '~') keeps it a range bound of the index ('~' sorts after every
// stored time), where "?2 IS NULL OR …" would read every row from the start on.
Result<double> window_sum(Connection& conn, std::string_view sql, std::string_view start,
                          const std::optional<std::string>& end) {
    // The outer result carries a failed query, the inner optional a missing value, which counts as
    // 0.
    auto v = conn.query_value<double>(sql, start, end);
    if (!v) return fail(std::move(v.error()));
    return round2(v->value_or(0));
}

}  // namespace

Result<double> cash_sales_between(Connection& conn, std::string_view start, const std::optional<std::string>& end) {
    // Each stored amount is taken to the kuruş before adding, so the drawer's figure is the sum of what the slips
    // show. The condition matches idx_orders_cash_window, so the window is an index range.
    auto cents = conn.query_value<std::int64_t>(
        "SELECT CAST((SELECT COALESCE(SUM(ROUND(CASE payment_method WHEN 'nakit' THEN total "
        "WHEN 'parcali' THEN COALESCE(cash_amount, 0) ELSE 0 END * 100)), 0) FROM orders "
        "WHERE queue_no IS NOT NULL AND COALESCE(paid_at, created_at) >= ?1 "
        "AND COALESCE(paid_at, created_at) < COALESCE(?2, '~') "
        "AND status != 'void' AND source NOT IN ('personel', 'bedelsiz') "
        "AND (payment_status IS NULL OR payment_status != 'unpaid')) + "
        "(SELECT COALESCE(SUM(ROUND(amount * 100)), 0) FROM session_payments "
        "WHERE method = 'nakit' AND created_at >= ?1 AND created_at < COALESCE(?2, '~')) AS INTEGER)",
        start, end);
    if (!cents) return fail(std::move(cents.error()));
    return round2(cents_to_lira(cents->value_or(0)));
}

// Refunds fall in the window by their own created_at, so money given back today for yesterday's
// order lowers today's drawer.
Result<double> cash_refunds_between(Connection& conn, std::string_view start, const std::optional<std::string>& end) {
    auto cents = conn.query_value<std::int64_t>(
        "SELECT COALESCE(SUM(amount_cents), 0) FROM refunds "
        "WHERE method = 'nakit' AND created_at >= ?1 AND created_at < COALESCE(?2, '~')",
        start, end);
    if (!cents) return fail(std::move(cents.error()));
    return round2(cents_to_lira(cents->value_or(0)));
}

Result<double> ar_cash_collected_between(Connection& conn, std::string_view start,
                                         const std::optional<std::string>& end) {
    auto v = reports::ar_cash_collected_in_window(conn, start, end);
    if (!v) return v;
    return round2(*v);
}

Result<double> cash_tips_between(Connection& conn, std::string_view start, const std::optional<std::string>& end) {
    return window_sum(conn,
                      "SELECT COALESCE(SUM(tip_amount), 0) FROM session_payments "
                      "WHERE method = 'nakit' AND created_at >= ?1 AND created_at < COALESCE(?2, '~')",
                      start, end);
}

Result<double> cash_movements_net_between(Connection& conn, std::string_view start,
                                          const std::optional<std::string>& end) {
    auto v = reports::cash_movements_net_in_window(conn, start, end);
    if (!v) return v;
    return round2(*v);
}

// A failed part ends the read, so a 0 in the result is never a hidden query error.
Result<CashParts> cash_parts_between(Connection& conn, std::string_view start, const std::optional<std::string>& end) {
    CashParts parts;
    auto sales = cash_sales_between(conn, start, end);
    if (!sales) return fail(std::move(sales.error()));
    parts.cash_sales = *sales;
    auto refunds = cash_refunds_between(conn, start, end);
    if (!refunds) return fail(std::move(refunds.error()));
    parts.cash_refunds = *refunds;
    auto ar = ar_cash_collected_between(conn, start, end);
    if (!ar) return fail(std::move(ar.error()));
    parts.ar_cash = *ar;
    auto tips = cash_tips_between(conn, start, end);
    if (!tips) return fail(std::move(tips.error()));
    parts.cash_tips = *tips;
    auto moves = cash_movements_net_between(conn, start, end);
    if (!moves) return fail(std::move(moves.error()));
    parts.cash_moves = *moves;
    return parts;
}

double expected_cash(double opening_float, const CashParts& p) {
    // Movements carry their own sign, refunds are positive and so subtracted: sales 1200.50, float
    // 500, account cash 100, tips 30, movements -200 and refunds 50.50 give 1580.00.
    return round2((p.cash_sales + opening_float) + p.ar_cash + p.cash_tips + p.cash_moves - p.cash_refunds);
}

double cash_variance(double counted, double expected) { return round2(counted - expected); }

// Variances arrive rounded to two decimals, so the smallest real one is 0.01, and the threshold
// only absorbs floating-point noise.
bool variance_present(double variance) { return std::fabs(variance) > 0.001; }

}  // namespace tavolin::reports
