/*
 * Writes the rows of the fiscal ledger for sales, refunds, table bills and day closes. When an
 * order or bill has lines of several businesses, line_weights sums them per business, write_split
 * divides the event's amount by those sums, and one event per business is inserted under a common
 * group uid; otherwise a single event is written without a group. Day closes get one event per
 * business, each with its own running Z number. All inserts go through insert_fiscal_event on the
 * caller's connection. No transaction is opened here, so undoing the earlier rows of a group after
 * a failure is up to the caller.
 */
#include "core/pos/fiscal/events.hpp"

#include <fmt/format.h>

#include <cmath>
#include <map>

#include "core/pos/business/business.hpp"
#include "core/pos/fiscal/event_rows.hpp"
#include "core/pos/reports/report_rows.hpp"
#include "core/util/money.hpp"

namespace tavolin::fiscal {

namespace {

// Which lines weigh the split: one order's, or every order's of a table bill.
struct LineScope {
    // Spliced into the SQL text, so it must be fixed text and never input. It may use only ?1,
    // which takes `id`, because business_lines binds the business to ?2.
    std::string_view where;  // over order_items oi joined to orders o
    std::int64_t id = 0;
};

constexpr LineScope order_scope(std::int64_t order_id) { return {"oi.order_local_id = ?1", order_id}; }
// Orders voided as a whole are left out of a bill. Void lines need no mention in either scope,
// since both queries exclude them themselves.
constexpr LineScope bill_scope(std::int64_t session_id) {
    return {"o.session_local_id = ?1 AND o.status != 'void'", session_id};
}

// Per business, the sum of the non-void line totals in cents, ascending by business. A read failure gives none.
std::vector<BusinessWeight> line_weights(Connection& conn, const LineScope& scope) {
    std::vector<BusinessWeight> out;
    auto stmt =
        conn.prepare(fmt::format("SELECT oi.business_id, COALESCE(SUM(oi.line_total), 0) FROM order_items oi "
                                 "JOIN orders o ON o.local_id = oi.order_local_id WHERE {} AND oi.status != 'void' "
                                 "GROUP BY oi.business_id ORDER BY oi.business_id",
                                 scope.where));
    if (!stmt || !stmt->bind(1, scope.id)) return {};
    while (true) {
        auto row = stmt->step();
        // The rows already read are dropped too: a partial list would divide the amount among only
        // some of the businesses.
        if (!row) return {};
        if (!*row) break;
        auto biz = stmt->get<std::int64_t>(0);
        auto sum = stmt->get<double>(1);
        if (!biz || !sum) return {};
        // Cents are taken from the business's finished sum, not line by line, so rounding happens
        // once per business.
        out.emplace_back(*biz, to_cents(*sum));
    }
    return out;
}

// The business's non-void lines in line order; a read failure gives an empty list.
json::Json business_lines(Connection& conn, const LineScope& scope, std::int64_t business_id) {
    auto stmt = conn.prepare(fmt::format(
        "SELECT oi.name_snapshot, oi.qty, oi.unit_price, oi.line_total, oi.vat_rate FROM order_items oi "
        "JOIN orders o ON o.local_id = oi.order_local_id WHERE {} AND oi.business_id = ?2 AND oi.status != 'void' "
        "ORDER BY oi.local_id",
        scope.where));
    if (!stmt || !stmt->bind_all(scope.id, business_id)) return json::Json::array();
    auto lines = reports::read_report_list<json::Json>(*stmt, fiscal_line_from_row);
    if (!lines) return json::Json::array();
    json::Json out = json::Json::array();
    for (auto& line : *lines) out.push_back(std::move(line));
    return out;
}

// The amount that the event itself moves, in cents: a refund's `amount`, every other kind's `total`. None when
// the payload does not carry it as a finite number.
std::optional<std::int64_t> event_amount_cents(std::string_view kind, const json::Json& base) {
    // A base of {"total": 36.5} gives 3650. A missing key, a text value such as "36.5" or a
    // non-finite number gives none, and write_split then uses the sum of the lines.
    if (!base.is_object()) return std::nullopt;
    auto it = base.find(kind == "refund" ? "amount" : "total");
    if (it == base.end() || !it->is_number()) return std::nullopt;
    double v = it->get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    return to_cents(v);
}

// Inserts one event per share, all with the same group, time and base payload, and returns the id
// of the first. Expects weights for two or more businesses, which both callers check.
Result<std::int64_t> write_split(Connection& conn, std::string_view kind, std::optional<std::int64_t> order_id,
                                 const LineScope& scope, const std::vector<BusinessWeight>& weights, std::string group,
                                 const json::Json& base, SysTime now) {
    std::int64_t lines_total = 0;
    for (const auto& [biz, w] : weights) lines_total += w;
    // The amount in the payload wins over the line sum because the two can differ: lines of 40.00
    // with a base total of 36.00 after a discount share out 3600, not 4000. The lines then serve
    // only as weights.
    const std::int64_t total = event_amount_cents(kind, base).value_or(lines_total);
    const auto shares = alloc_cents_by_weight(total, weights);
    std::optional<std::int64_t> first;
    for (const auto& [biz, share] : shares) {
        json::Json payload = base;
        // The business block fits only into an object; any other base is stored unchanged, and the
        // business is then found only in the row's own column.
        if (payload.is_object()) {
            payload["business"] = {{"id", biz},
                                   {"code", business_short_code(conn, biz)},
                                   {"share_kurus", share},
                                   {"total_kurus", total},
                                   {"lines", business_lines(conn, scope, biz)}};
        }
        auto id = insert_fiscal_event(conn, kind, order_id, std::nullopt, payload, biz, std::nullopt, group, now);
        if (!id) return fail(std::move(id.error()));
        if (!first) first = *id;
    }
    // Set by the first insert of the loop, so this relies on at least one share having been
    // written.
    return *first;
}

}  // namespace

// The one place that writes to fiscal_events; new rows start with export status 'pending'. An
// empty optional is stored as NULL.
Result<std::int64_t> insert_fiscal_event(Connection& conn, std::string_view kind, std::optional<std::int64_t> order_id,
                                         std::optional<std::int64_t> day_session_id, const json::Json& payload,
                                         std::int64_t business_id, std::optional<std::int64_t> business_z_no,
                                         std::optional<std::string> group_uid, SysTime now) {
    std::string text;
    try {
        text = json::write_compact_sorted(payload);
    } catch (const std::exception&) {
        // A payload that cannot be serialised does not stop the record: the row is written with an
        // empty object and keeps its kind, ids and time.
        text = "{}";
    }
    auto s = conn.execute(
        "INSERT INTO fiscal_events (kind, order_local_id, day_session_id, payload_json, created_at, export_status, "
        "business_id, business_z_no, group_uid) VALUES (?1, ?2, ?3, ?4, ?5, 'pending', ?6, ?7, ?8)",
        kind, order_id, day_session_id, text, format_rfc3339(now), business_id, business_z_no, group_uid);
    if (!s) return fail(std::move(s.error()).context("fiscal olay yazılamadı"));
    // Valid only straight after the insert on this same connection, as another insert would change
    // it.
    return conn.last_insert_rowid();
}

std::string business_short_code(Connection& conn, std::int64_t business_id) {
    // A failed read and an unknown business both fall back to the id as text, so business 7
    // appears as "7".
    auto code = conn.query_value<std::string>("SELECT short_code FROM businesses WHERE id = ?1", business_id);
    if (!code || !*code) return std::to_string(business_id);
    return **code;
}

// Without an order id there are no lines to weigh, and without `per_business` no split is wanted;
// both give one event under business 1. Lines of a single business give one event under that
// business, with the base payload unchanged and no group.
Result<std::int64_t> record_fiscal_sale_events(Connection& conn, std::string_view kind, bool per_business,
                                               std::optional<std::int64_t> order_id, const json::Json& base,
                                               SysTime now) {
    if (!order_id || !per_business) {
        return insert_fiscal_event(conn, kind, order_id, std::nullopt, base, 1, std::nullopt, std::nullopt, now);
    }
    const LineScope scope = order_scope(*order_id);
    auto weights = line_weights(conn, scope);
    if (weights.size() <= 1) {
        std::int64_t biz = weights.empty() ? 1 : weights.front().first;
        return insert_fiscal_event(conn, kind, order_id, std::nullopt, base, biz, std::nullopt, std::nullopt, now);
    }
    // The group uid is built from kind and order, so a split refund of order 12 gets "refund-o12"
    // on each of its rows.
    return write_split(conn, kind, order_id, scope, weights, fmt::format("{}-o{}", kind, *order_id), base, now);
}

Result<std::int64_t> record_fiscal_bill_events(Connection& conn, std::string_view kind, std::int64_t session_local_id,
                                               const json::Json& base, SysTime now) {
    // With fewer than two active businesses the lines are not read at all and the event goes to
    // business 1.
    if (business::active_business_count(conn) >= 2) {
        const LineScope scope = bill_scope(session_local_id);
        auto weights = line_weights(conn, scope);
        if (weights.size() >= 2) {
            // A bill can cover several orders, so the order id stays empty and the group uid
            // carries the bill instead, as in "refund-s12". The "s" keeps it apart from order 12's
            // "refund-o12".
            return write_split(conn, kind, std::nullopt, scope, weights, fmt::format("{}-s{}", kind, session_local_id),
                               base, now);
        }
        if (weights.size() == 1) {
            return insert_fiscal_event(conn, kind, std::nullopt, std::nullopt, base, weights.front().first,
                                       std::nullopt, std::nullopt, now);
        }
    }
    return insert_fiscal_event(conn, kind, std::nullopt, std::nullopt, base, 1, std::nullopt, std::nullopt, now);
}

Result<std::vector<std::int64_t>> record_fiscal_z_events(Connection& conn, std::int64_t day_session_id,
                                                         std::int64_t global_z_no,
                                                         std::span<const BusinessTotal> totals, const json::Json& base,
                                                         SysTime now) {
    std::vector<BusinessTotal> pairs(totals.begin(), totals.end());
    // A day without any business total still gets one Z event, for business 1 with a total of 0.
    if (pairs.empty()) pairs.emplace_back(1, 0);
    const std::string group = fmt::format("z-d{}", day_session_id);
    std::vector<std::int64_t> ids;
    for (const auto& [biz, total] : pairs) {
        // A reopened day closes again under the numbers it was first given.
        auto kept = conn.query_value<std::int64_t>(
            "SELECT COALESCE(MAX(business_z_no), 0) FROM fiscal_events WHERE kind = 'z_report' AND business_id = ?1 "
            "AND day_session_id = ?2 AND business_z_no IS NOT NULL",
            biz, day_session_id);
        // Each business counts on its own. If its highest number is 14, a new day gets 15; closing
        // that same day again finds 15 in the first query and keeps it. A business with no Z event
        // yet starts at 1. The global number goes only into the payload.
        std::int64_t z_no = 1;
        // COALESCE makes the query return 0 when the day has no Z event of this business, so the
        // value has to be checked as well as the row.
        if (kept && *kept && **kept > 0) {
            z_no = **kept;
        } else {
            auto last = conn.query_value<std::int64_t>(
                "SELECT COALESCE(MAX(business_z_no), 0) FROM fiscal_events WHERE kind = 'z_report' AND business_id = "
                "?1",
                biz);
            if (last && *last) z_no = **last + 1;
        }
        json::Json payload = base;
        if (payload.is_object()) {
            payload["business"] = {{"id", biz},
                                   {"code", business_short_code(conn, biz)},
                                   {"z_no", z_no},
                                   {"global_z_no", global_z_no},
                                   {"total_kurus", total}};
        }
        // The group depends only on the day session, so the events of a repeated close share it
        // with those of the earlier one.
        auto id = insert_fiscal_event(conn, "z_report", std::nullopt, day_session_id, payload, biz, z_no, group, now);
        if (!id) return fail(std::move(id.error()));
        ids.push_back(*id);
    }
    return ids;
}

}  // namespace tavolin::fiscal
