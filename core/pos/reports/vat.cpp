#include "core/pos/reports/vat.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>

#include "core/pos/menu/records.hpp"
#include "core/pos/orders/bundles.hpp"
#include "core/pos/reports/report_rows.hpp"
#include "core/pos/reports/sections.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/util/json.hpp"
#include "core/util/money.hpp"

namespace tavolin::reports {

namespace {

constexpr double kEps = 1e-9;

double net_of(double amount, double rate) { return amount / (1.0 + rate / 100.0); }

// Sets spread results in whole kuruş that add up exactly to their rounded sum: every line takes its whole kuruş,
// and the kuruş left over go to the largest remainders (ties to the earlier line), none above its own amount.
std::vector<double> to_whole_kurus(std::span<const double> amounts, const std::vector<double>& spread) {
    const std::size_t n = spread.size();
    double sum = 0;
    for (double v : spread) sum += v;
    std::int64_t left = to_cents(round2(sum));
    std::vector<std::int64_t> kurus(n);
    std::vector<double> remainder(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double hundredths = std::max(spread[i], 0.0) * 100.0;
        // The nudge keeps 80.00 held as 7999.999… hundredths at 8000.
        kurus[i] = static_cast<std::int64_t>(std::floor(hundredths + 1e-6));
        remainder[i] = hundredths - static_cast<double>(kurus[i]);
        left -= kurus[i];
    }
    std::vector<std::size_t> by_remainder(n);
    for (std::size_t i = 0; i < n; ++i) by_remainder[i] = i;
    std::stable_sort(by_remainder.begin(), by_remainder.end(),
                     [&](std::size_t a, std::size_t b) { return remainder[a] > remainder[b]; });
    for (std::size_t i : by_remainder) {
        if (left <= 0) break;
        if (kurus[i] + 1 > to_cents(round2(amounts[i]))) continue;
        ++kurus[i];
        --left;
    }
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = cents_to_lira(kurus[i]);
    return out;
}

}  // namespace

json::OrderedJson vat_bucket_to_json(const VatBucket& bucket) {
    json::OrderedJson j = json::OrderedJson::object();
    j["rate"] = bucket.rate;
    j["base"] = bucket.base;
    j["vat"] = bucket.vat;
    j["gross"] = bucket.gross;
    return j;
}

std::vector<double> spread_discount_capped(std::span<const double> amounts, std::span<const double> weights,
                                           double amount) {
    const std::size_t n = amounts.size();
    std::vector<double> r(amounts.begin(), amounts.end());
    if (n == 0) return r;
    auto weight = [&](std::size_t i) { return i < weights.size() ? weights[i] : 0.0; };
    std::vector<bool> active(n, true);
    double c = std::max(amount, 0.0);
    for (std::size_t pass = 0; pass < n && c > kEps; ++pass) {
        double w_sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (active[i]) w_sum += weight(i);
        }
        if (w_sum <= kEps) break;
        // A line that its share would use up is taken whole; what it could not absorb goes round again.
        bool capped = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (!active[i]) continue;
            if (weight(i) * c / w_sum >= r[i] - kEps) {
                c = std::max(c - r[i], 0.0);
                r[i] = 0;
                active[i] = false;
                capped = true;
            }
        }
        if (capped) continue;
        for (std::size_t i = 0; i < n; ++i) {
            if (active[i]) r[i] = std::max(r[i] - weight(i) * c / w_sum, 0.0);
        }
        break;
    }
    return to_whole_kurus(amounts, r);
}

std::string_view default_vat_discount_method() { return "gross"; }

std::vector<double> discounted_rate_amounts(std::span<const OrderRateRow> rows, bool is_net) {
    std::vector<double> out;
    out.reserve(rows.size());
    std::size_t begin = 0;
    while (begin < rows.size()) {
        std::size_t end = begin + 1;
        while (end < rows.size() && rows[end].order_id == rows[begin].order_id) ++end;
        const OrderRateRow& order = rows[begin];
        if (order.order_campaign_cents > 0) {
            // The campaign already sits on its lines; the order's discount_applied is that same money.
            for (std::size_t i = begin; i < end; ++i) {
                out.push_back(std::max(0.0, rows[i].gross - cents_to_lira(rows[i].campaign_cents)));
            }
        } else {
            const double discount = std::max(0.0, std::min(order.order_gross, order.discount_applied));
            if (discount <= 0) {
                for (std::size_t i = begin; i < end; ++i) out.push_back(std::max(0.0, rows[i].gross));
            } else {
                std::vector<double> caps;
                std::vector<double> weights;
                const bool by_net = is_net && order.order_net > 0;
                for (std::size_t i = begin; i < end; ++i) {
                    caps.push_back(rows[i].gross);
                    weights.push_back(by_net ? rows[i].net : rows[i].gross);
                }
                for (double v : spread_discount_capped(caps, weights, discount)) out.push_back(v);
            }
        }
        begin = end;
    }
    return out;
}

void spread_bundle_credit(std::span<double> amounts, std::span<const double> rates, double credit, bool is_net) {
    double sum = 0;
    for (double a : amounts) sum += a;
    if (!(credit > 0) || !(sum > 0)) return;
    std::vector<double> weights;
    weights.reserve(amounts.size());
    for (std::size_t i = 0; i < amounts.size(); ++i) {
        const double rate = i < rates.size() ? rates[i] : 0.0;
        weights.push_back(is_net ? net_of(amounts[i], rate) : amounts[i]);
    }
    const auto spread = spread_discount_capped(amounts, weights, std::min(credit, sum));
    std::copy(spread.begin(), spread.end(), amounts.begin());
}

void allocate_service_charge(std::span<double> amounts, double service_charge) {
    double sum = 0;
    for (double a : amounts) sum += a;
    if (!(service_charge > 0) || !(sum > 0) || amounts.empty()) return;
    double given = 0;
    for (std::size_t i = 0; i < amounts.size(); ++i) {
        const bool last = i + 1 == amounts.size();
        const double share = last ? round2(service_charge - given) : round2(service_charge * amounts[i] / sum);
        given = round2(given + share);
        amounts[i] = round2(amounts[i] + share);
    }
}

void settle_bill_rate_amounts(store::Connection& conn, std::int64_t session_local_id, std::span<double> amounts,
                              std::span<const double> rates, bool is_net) {
    const double credit = orders::session_item_totals(conn, session_local_id).value_or(0.0);
    spread_bundle_credit(amounts, rates, credit, is_net);
    const double service =
        conn.query_value<double>("SELECT COALESCE(service_charge, 0) FROM sessions WHERE local_id = ?1",
                                 session_local_id)
            .value_or(std::nullopt)
            .value_or(0.0);
    allocate_service_charge(amounts, service);
}

namespace {

// One row per order and rate, with the order's own sums; rows in ascending order id, then rate. The counter
// orders are those `counter` selects; a bill's orders all count where `bills` (the bills whose first payment lies in
// the range) puts them, so a bill carried past a day close is split once, and unpaid or written-off bills are no
// sales. `rate` is the placeholder of the rate of lines that stored none.
// The unary plus keeps the planner off idx_orders_session, which would walk every counter order ever sold
// (bill 0) instead of the range's own.
std::string rate_rows_sql(std::string_view counter, std::string_view bills, std::string_view rate) {
    return fmt::format(R"sql(
WITH li AS (
    SELECT oi.order_local_id AS oid,
           COALESCE(oi.vat_rate, {2}) AS rate,
           oi.line_total AS lt,
           COALESCE(oi.campaign_discount_cents, 0) AS cc
    FROM orders o
    JOIN order_items oi ON oi.order_local_id = o.local_id
    WHERE oi.status != 'void'
      AND o.status != 'void'
      AND o.source NOT IN ('personel', 'bedelsiz')
      AND (o.payment_status IS NULL OR o.payment_status != 'unpaid')
      AND +o.session_local_id = 0
      AND {0}
    UNION ALL
    SELECT oi.order_local_id, COALESCE(oi.vat_rate, {2}), oi.line_total, COALESCE(oi.campaign_discount_cents, 0)
    FROM ({1}) b
    JOIN sessions s ON s.local_id = b.sid
    JOIN orders o ON o.session_local_id = b.sid
    JOIN order_items oi ON oi.order_local_id = o.local_id
    WHERE s.status != 'written_off'
      AND oi.status != 'void'
      AND o.status != 'void'
      AND o.source NOT IN ('personel', 'bedelsiz')
      AND (o.payment_status IS NULL OR o.payment_status != 'unpaid')
),
ord AS (
    SELECT oid, SUM(lt) AS order_sub, SUM(lt / (1.0 + rate / 100.0)) AS order_matrah, SUM(cc) AS order_cc
    FROM li GROUP BY oid
)
SELECT li.oid, o.session_local_id, li.rate, SUM(li.lt), SUM(li.lt / (1.0 + li.rate / 100.0)), SUM(li.cc),
       ord.order_sub, ord.order_matrah, ord.order_cc, COALESCE(o.discount_applied, 0)
FROM li
JOIN ord ON ord.oid = li.oid
JOIN orders o ON o.local_id = li.oid
GROUP BY li.oid, li.rate
ORDER BY li.oid, li.rate
)sql",
                       counter, bills, rate);
}

// The business days ?1..?2: counter orders by their day (or, without one, created in the window ?3, ?4), bills by
// the day of their first settled payment.
const std::string& day_rows_sql() {
    static const std::string sql = rate_rows_sql(
        "(o.day BETWEEN ?1 AND ?2 OR (o.day IS NULL AND o.created_at >= ?3 AND o.created_at < ?4))",
        "SELECT DISTINCT p.session_local_id AS sid FROM session_payments p WHERE p.settled_day BETWEEN ?1 AND ?2 "
        "AND NOT EXISTS (SELECT 1 FROM session_payments q WHERE q.session_local_id = p.session_local_id "
        "AND q.settled_day < ?1)",
        "?5");
    return sql;
}

// A day session's window [?1, ?2): counter orders by the time their money came in, bills by the time of their first
// payment. Consecutive windows so split each sale once, and a Z's split follows its own takings.
const std::string& window_rows_sql() {
    static const std::string sql = rate_rows_sql(
        "o.queue_no IS NOT NULL AND COALESCE(o.paid_at, o.created_at) >= ?1 "
        "AND COALESCE(o.paid_at, o.created_at) < COALESCE(?2, '~')",
        "SELECT DISTINCT p.session_local_id AS sid FROM session_payments p "
        "WHERE p.created_at >= ?1 AND p.created_at < COALESCE(?2, '~') "
        "AND NOT EXISTS (SELECT 1 FROM session_payments q WHERE q.session_local_id = p.session_local_id "
        "AND q.created_at < ?1)",
        "?3");
    return sql;
}

struct Bucket {
    double rate = 0;
    double gross = 0;
};

void add_to_bucket(std::vector<Bucket>& buckets, double rate, double amount) {
    for (Bucket& b : buckets) {
        if (b.rate == rate) {
            b.gross += amount;
            return;
        }
    }
    buckets.push_back({rate, amount});
}

// The refunds' stored VAT rows (the statement's texts), taken off their rates. A text that is not an array is
// skipped whole; an element without a usable rate counts at 10, without a usable gross as 0.
template <class... Args>
Status subtract_refunds(store::Connection& conn, std::string_view sql, std::vector<Bucket>& buckets,
                        const Args&... args) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind_all(args...); !b) return b;
    auto texts = read_report_list<std::string>(*stmt, text_from_row);
    if (!texts) return fail(std::move(texts.error()));
    for (const std::string& text : *texts) {
        auto elements = parse_vat_breakdown_json(text);
        if (!elements) continue;
        for (const auto& element : *elements) {
            double rate = 10;
            double gross = 0;
            if (element.is_object()) {
                if (auto it = element.find("rate"); it != element.end() && it->is_number()) rate = it->get<double>();
                if (auto it = element.find("gross"); it != element.end() && it->is_number()) gross = it->get<double>();
            }
            add_to_bucket(buckets, rate, -gross);
        }
    }
    return {};
}

// What a bill settles besides its lines: its service charge and whether it sold a box menu, read for all the
// bills of a split in two statements rather than two a bill.
struct BillCharges {
    double service = 0;
    bool bundles = false;
};

Result<std::map<std::int64_t, BillCharges>> bill_charges(store::Connection& conn, const std::string& bills) {
    std::map<std::int64_t, BillCharges> out;
    auto service = conn.prepare(
        "SELECT local_id, COALESCE(service_charge, 0) FROM sessions WHERE local_id IN (SELECT value FROM "
        "json_each(?1))");
    if (!service) return fail(std::move(service.error()));
    if (auto b = service->bind_all(bills); !b) return fail(std::move(b.error()));
    for (;;) {
        auto more = service->step();
        if (!more) return fail(std::move(more.error()));
        if (!*more) break;
        auto id = service->get<std::int64_t>(0);
        auto charge = service->get<double>(1);
        // A charge that cannot be read counts as none, as for a single bill.
        if (id && charge) out[*id].service = *charge;
    }
    auto bundled = conn.prepare(
        "SELECT DISTINCT o.session_local_id FROM orders o JOIN order_items oi ON oi.order_local_id = o.local_id "
        "WHERE o.session_local_id IN (SELECT value FROM json_each(?1)) AND o.status != 'void' "
        "AND oi.menu_item_id IN (SELECT bundle_item_id FROM menu_item_bundles WHERE deleted = 0)");
    if (!bundled) return fail(std::move(bundled.error()));
    if (auto b = bundled->bind_all(bills); !b) return fail(std::move(b.error()));
    for (;;) {
        auto more = bundled->step();
        if (!more) return fail(std::move(more.error()));
        if (!*more) break;
        if (auto id = bundled->get<std::int64_t>(0)) out[*id].bundles = true;
    }
    return out;
}

// The split of the rows of a bound rows statement of rate_rows_sql.
Result<std::vector<Bucket>> split_rows(store::Connection& conn, store::Statement& stmt, bool is_net) {
    auto read = read_report_list<OrderRateRow>(stmt, vat_order_rate_from_row);
    if (!read) return fail(std::move(read.error()));
    const std::vector<OrderRateRow>& rows = *read;

    const std::vector<double> amounts = discounted_rate_amounts(rows, is_net);
    // All counter orders share bill 0, so they form one group.
    std::map<std::int64_t, std::pair<std::vector<double>, std::vector<double>>> by_session;  // rates, amounts
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto& group = by_session[rows[i].bill_id];
        group.first.push_back(rows[i].rate);
        group.second.push_back(amounts[i]);
    }

    json::Json bills = json::Json::array();
    for (const auto& [session, group] : by_session) {
        if (session != 0) bills.push_back(session);
    }
    auto charges = bill_charges(conn, bills.dump());
    if (!charges) return fail(std::move(charges.error()));

    std::vector<Bucket> buckets;
    for (auto& [session, group] : by_session) {
        auto& [rates, values] = group;
        // Counter orders carry no box-menu credit and no service charge; only a bill settles its own.
        if (session != 0) {
            const auto found = charges->find(session);
            const BillCharges none;
            const BillCharges& charge = found == charges->end() ? none : found->second;
            // Only a bill that sold a box menu can have a credit; the others' is 0, as the bill itself gives it.
            const double credit =
                charge.bundles ? orders::session_item_totals(conn, session).value_or(0.0) : round2(0.0);
            spread_bundle_credit(values, rates, credit, is_net);
            allocate_service_charge(values, charge.service);
        }
        for (std::size_t i = 0; i < values.size(); ++i) add_to_bucket(buckets, rates[i], values[i]);
    }
    return buckets;
}

std::vector<VatBucket> to_vat_buckets(std::vector<Bucket> buckets) {
    std::stable_sort(buckets.begin(), buckets.end(), [](const Bucket& a, const Bucket& b) { return a.rate < b.rate; });

    std::vector<VatBucket> out;
    out.reserve(buckets.size());
    for (const Bucket& b : buckets) {
        VatBucket v;
        v.rate = b.rate;
        v.gross = round2(b.gross);
        if (!(v.gross > 0)) v.gross = 0;
        v.vat = b.rate > 0 ? round2(b.rate * v.gross / (b.rate + 100)) : 0;
        v.base = round2(v.gross - v.vat);
        out.push_back(v);
    }
    return out;
}

}  // namespace

Result<std::vector<VatBucket>> vat_breakdown(store::Connection& conn, std::string_view first_day,
                                             std::string_view last_day, bool is_net) {
    auto first = store::business_day_window(first_day);
    if (!first) return fail(std::move(first.error()));
    auto last = store::business_day_window(last_day);
    if (!last) return fail(std::move(last.error()));
    const double default_rate = menu::item_vat_rate(conn, std::nullopt);

    auto stmt = conn.prepare(day_rows_sql());
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind_all(first_day, last_day, first->first, last->second, default_rate); !b) {
        return fail(std::move(b.error()));
    }
    auto buckets = split_rows(conn, *stmt, is_net);
    if (!buckets) return fail(std::move(buckets.error()));
    if (auto s = subtract_refunds(conn,
                                  "SELECT vat_breakdown_json FROM refunds WHERE day BETWEEN ?1 AND ?2 "
                                  "AND vat_breakdown_json IS NOT NULL ORDER BY local_id",
                                  *buckets, first_day, last_day);
        !s) {
        return fail(std::move(s.error()));
    }
    return to_vat_buckets(std::move(*buckets));
}

Result<std::vector<VatBucket>> vat_breakdown_between(store::Connection& conn, std::string_view from,
                                                     const std::optional<std::string>& to, bool is_net) {
    const double default_rate = menu::item_vat_rate(conn, std::nullopt);
    auto stmt = conn.prepare(window_rows_sql());
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind_all(from, to, default_rate); !b) return fail(std::move(b.error()));
    auto buckets = split_rows(conn, *stmt, is_net);
    if (!buckets) return fail(std::move(buckets.error()));
    if (auto s = subtract_refunds(conn,
                                  "SELECT vat_breakdown_json FROM refunds WHERE created_at >= ?1 "
                                  "AND created_at < COALESCE(?2, '~') AND vat_breakdown_json IS NOT NULL "
                                  "ORDER BY local_id",
                                  *buckets, from, to);
        !s) {
        return fail(std::move(s.error()));
    }
    return to_vat_buckets(std::move(*buckets));
}

}  // namespace tavolin::reports
