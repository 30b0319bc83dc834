/*
 * Computes the amounts of lines, discounts, orders and bills, and stores the derived ones. The
 * first three functions are pure arithmetic; the rest read through the caller's connection. A
 * bill's total runs from its non-void orders through bundle credit, service charge and remote
 * total in session_totals, and recalc_session_totals stores the result. apply_order_discount
 * updates the order row alone, so the bill has to be recalculated afterwards to reflect it.
 */
#include "core/pos/orders/totals.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/pos/orders/bundles.hpp"

namespace tavolin::orders {

double line_total(double unit_price, std::span<const SelectedModifier> modifiers, std::int64_t qty) {
    // Negative zero is the neutral start of a sum: without modifiers, unit_price + s leaves the
    // price exactly as it was, sign of zero included. With qty 2, price 50 and modifiers 2 × 5 and
    // −1 × 3, s is 10 and the line comes to 120.
    double s = -0.0;
    for (const auto& m : modifiers) s += static_cast<double>(std::max<std::int64_t>(0, m.qty)) * m.price_delta;
    return round2(static_cast<double>(qty) * (unit_price + s));
}

double discount_amount(std::optional<std::string_view> type, std::optional<double> value, double subtotal) {
    // An infinite value is no amount or percentage a person gave: no discount, as for one not above 0.
    if (!type || !value || !std::isfinite(*value)) return 0.0;
    const double v = *value;
    if (*type == "tutar") {
        if (!(v > 0)) return 0.0;
        // A subtotal that is not a number gives no upper limit, so the value is returned as given,
        // without rounding.
        if (std::isnan(subtotal)) return v;
        // A discount of 30 on a subtotal of 20 takes 20, so the order cannot fall below zero
        // through it.
        return round2(std::min(v, subtotal));
    }
    if (*type == "yuzde") {
        if (!(v > 0)) return 0.0;
        // 10 percent of 85 gives 8.50; a value of 150 counts as 100 and takes the whole subtotal.
        return round2(subtotal * std::min(v, 100.0) / 100.0);
    }
    return 0.0;
}

double cash_round(double amount, double increment) {
    if (!std::isfinite(amount) || !std::isfinite(increment) || !(increment > 0)) return round2(amount);
    const std::int64_t e = to_cents(increment);
    // An increment that rounds to 0 cents would make the remainder below a division by zero.
    if (e <= 0) return round2(amount);
    // Half an increment is added before truncating toward zero, so ties go up and negatives move toward zero.
    const std::int64_t c = to_cents(amount);
    // 12.37 at an increment of 0.25 is c = 1237 and e = 25: g = 1237 + 12 = 1249, its remainder is
    // 24, and m = 1225, so 12.25. For −0.30, g is −18, its remainder is −18 as well, and the
    // result is 0.
    std::int64_t g = 0;
    if (__builtin_add_overflow(c, e / 2, &g)) return round2(amount);
    const std::int64_t m = g - g % e;
    return round2(cents_to_lira(m));
}

Result<SessionTotals> session_totals(store::Connection& conn, std::int64_t session_local_id,
                                     std::optional<double> service_charge) {
    // A failing sum of the orders or of the bundle credit counts as 0: the bill still gets a total.
    auto g = conn.query_value<double>(
        "SELECT COALESCE(SUM(MAX(0.0, subtotal - COALESCE(discount_applied, 0))), 0) FROM orders "
        "WHERE session_local_id = ?1 AND status != 'void'",
        session_local_id);
    const double orders_sum = g && *g ? **g : 0.0;
    auto b = session_item_totals(conn, session_local_id);
    const double bundle_credit = b ? *b : 0.0;
    double diff = orders_sum - bundle_credit;
    // Bundle credit above the sum of the orders gives 0, not a negative bill. Written as a negated
    // test so that a NaN ends at 0 too.
    if (!(diff > 0)) diff = 0.0;
    const double subtotal = round2(diff);

    // Read even when a service charge is passed in: the remote total comes from this row, and a
    // bill that does not exist must fail instead of getting a total of 0.
    auto stmt = conn.prepare("SELECT service_charge, COALESCE(remote_total, 0) FROM sessions WHERE local_id = ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto bound = stmt->bind(1, session_local_id); !bound) return fail(std::move(bound.error()));
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return store::no_row_error();
    auto stored_charge = stmt->get<double>(0);
    if (!stored_charge) return fail(std::move(stored_charge.error()));
    auto remote_total = stmt->get<double>(1);
    if (!remote_total) return fail(std::move(remote_total.error()));

    // Subtotal 100, charge 10 and remote total 25.50 give 135.50. The remote amount is rounded by
    // itself first, as the subtotal was.
    double total = round2(subtotal + service_charge.value_or(*stored_charge) + round2(*remote_total));
    if (!(total >= 0)) total = 0.0;
    return SessionTotals{subtotal, total};
}

Status recalc_session_totals(store::Connection& conn, std::int64_t session_local_id) {
    auto totals = session_totals(conn, session_local_id);
    if (!totals) return fail(std::move(totals.error()));
    return conn.execute("UPDATE sessions SET subtotal = ?1, total = ?2 WHERE local_id = ?3", totals->subtotal,
                        totals->total, session_local_id);
}

Status apply_order_discount(store::Connection& conn, std::int64_t order_local_id, std::string_view type, double value) {
    auto subtotal = conn.query_value<double>("SELECT subtotal FROM orders WHERE local_id = ?1", order_local_id);
    if (!subtotal) return fail(std::move(subtotal.error()));
    if (!*subtotal) return store::no_row_error();
    const double s = **subtotal;
    // Worked out from the order's subtotal, not its current total, so applying a second discount
    // replaces the first instead of stacking on it.
    const double d = discount_amount(type, value, s);
    // Returning here leaves an earlier discount on the order in place; a value of 0 does not clear
    // it.
    if (!(d > 0)) return {};
    return conn.execute(
        "UPDATE orders SET discount_type = ?1, discount_value = ?2, discount_applied = ?3, total = ?4 "
        "WHERE local_id = ?5",
        type, value, d, std::max(0.0, s - d), order_local_id);
}

Result<std::vector<nlohmann::ordered_json>> vat_lines_for_orders(store::Connection& conn,
                                                                 std::span<const std::int64_t> order_local_ids) {
    std::vector<nlohmann::ordered_json> lines;
    if (order_local_ids.empty()) return lines;
    std::string params;
    // One placeholder per order, so three ids give "?,?,?", numbered from 1 in the order they are
    // bound below.
    for (std::size_t i = 0; i < order_local_ids.size(); ++i) params += i == 0 ? "?" : ",?";
    auto stmt =
        conn.prepare(fmt::format("SELECT COALESCE(vat_rate, 20), COALESCE(SUM(line_total), 0) FROM order_items "
                                 "WHERE order_local_id IN ({}) AND status != 'void' GROUP BY COALESCE(vat_rate, 20) "
                                 "HAVING SUM(line_total) > 0.001 ORDER BY COALESCE(vat_rate, 20) ASC",
                                 params));
    if (!stmt) return fail(std::move(stmt.error()));
    for (std::size_t i = 0; i < order_local_ids.size(); ++i) {
        if (auto b = stmt->bind(static_cast<int>(i) + 1, order_local_ids[i]); !b) return fail(std::move(b.error()));
    }
    while (true) {
        auto row = stmt->step();
        if (!row) return fail(std::move(row.error()));
        if (!*row) break;
        auto rate = stmt->get<double>(0);
        if (!rate) return fail(std::move(rate.error()));
        auto gross = stmt->get<double>(1);
        if (!gross) return fail(std::move(gross.error()));
        const double rounded = std::round(*rate);
        // NaN is replaced before the cast and the range limited to 0 to 65535, because converting
        // NaN or an out-of-range double to an integer is undefined.
        const auto vat = static_cast<std::int64_t>(std::clamp(std::isnan(rounded) ? 0.0 : rounded, 0.0, 65535.0));
        nlohmann::ordered_json line;
        line["name"] = fmt::format("SATIS %{:.0f}", *rate);
        // The whole group is sold as a single unit priced at its gross: lines adding up to 150.00
        // become quantity 1 at 15000.
        line["qty"] = 1;
        line["unit_price_gross_kurus"] = to_cents(*gross);
        line["vat"] = vat;
        lines.push_back(std::move(line));
    }
    return lines;
}

Result<std::int64_t> count_live_orders(store::Connection& conn, std::int64_t session_local_id) {
    auto n = conn.query_value<std::int64_t>(
        "SELECT COUNT(*) FROM orders WHERE session_local_id = ?1 AND status != 'void'", session_local_id);
    if (!n) return fail(std::move(n.error()));
    return n->value_or(0);
}

Result<double> order_refunded_total(store::Connection& conn, std::int64_t order_local_id) {
    // Summed as whole cents and converted once at the end, so no rounding error builds up: 1250
    // and 300 give 15.50. An order without refunds gives 0.
    auto cents = conn.query_value<std::int64_t>(
        "SELECT COALESCE(SUM(amount_cents), 0) FROM refunds WHERE order_local_id = ?1", order_local_id);
    if (!cents) return fail(std::move(cents.error()));
    return cents_to_lira(cents->value_or(0));
}

}  // namespace tavolin::orders
