/*
 * Totals payments over a time range with a single aggregate query, splits them by payment method,
 * and rounds only once the raw sums have been read.
 */
#include "core/pos/reports/payment_breakdown.hpp"

#include <utility>

#include "core/util/money.hpp"

namespace tavolin::reports {

// The range is half-open: a payment at exactly `start` counts and one at exactly `end` does not,
// so back-to-back ranges never count it twice.
Result<PaymentBreakdown> payment_breakdown_between(store::Connection& conn, std::string_view start,
                                                   const std::optional<std::string>& end) {
    // '~' sorts after every stored time: an absent end stays an index range bound.
    auto st = conn.prepare(
        "SELECT COALESCE(SUM(CASE WHEN method = 'nakit' THEN amount END), 0), "
        "COALESCE(SUM(CASE WHEN method = 'kart' THEN amount END), 0), "
        "COALESCE(SUM(CASE WHEN method = 'meal_card' THEN amount END), 0), "
        "COALESCE(SUM(CASE WHEN method = 'account' THEN amount END), 0), "
        "COALESCE(SUM(CASE WHEN method = 'online' THEN amount END), 0), "
        "COUNT(DISTINCT session_local_id) "
        "FROM session_payments WHERE created_at >= ?1 AND created_at < COALESCE(?2, '~')");
    if (!st) return fail(std::move(st.error()));
    if (auto b = st->bind_all(start, end); !b) return fail(std::move(b.error()));
    // An aggregate without GROUP BY yields one row even when no payment matches, and COALESCE
    // turns its NULL sums into 0.
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    double raw[5] = {0, 0, 0, 0, 0};
    // Indexes 0 to 4 follow the SELECT order, so reordering the columns means changing the
    // assignments below too.
    for (int i = 0; i < 5; ++i) {
        auto v = st->get<double>(i);
        if (!v) return fail(std::move(v.error()));
        raw[i] = *v;
    }
    auto count = st->get<std::int64_t>(5);
    if (!count) return fail(std::move(count.error()));
    PaymentBreakdown out;
    // Added from the unrounded sums, so rounding errors of the five parts do not pile up in the
    // total.
    out.total = round2(raw[0] + raw[1] + raw[2] + raw[3] + raw[4]);
    out.cash = round2(raw[0]);
    out.card = round2(raw[1]);
    out.meal_card = round2(raw[2]);
    out.account = round2(raw[3]);
    out.online = round2(raw[4]);
    out.session_count = *count;
    return out;
}

}  // namespace tavolin::reports
