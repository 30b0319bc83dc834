#include "core/pos/business/reports.hpp"

#include <date/tz.h>

#include <chrono>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "core/pos/business/business.hpp"
#include "core/pos/business/split.hpp"
#include "core/pos/orders/alloc.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/util/money.hpp"
#include "core/util/time.hpp"

namespace tavolin::business {

namespace {

// '~' sorts after every stored time, so an open-ended window stays an index range where "?2 IS NULL OR …" would
// read every row from the start on.
constexpr std::string_view kHourlyLines =
    "SELECT o.created_at, oi.business_id, oi.line_total, o.local_id FROM orders o "
    "JOIN order_items oi ON oi.order_local_id = o.local_id "
    "WHERE o.status != 'void' AND oi.status != 'void' AND o.source NOT IN ('personel', 'bedelsiz') "
    "AND o.created_at >= ?1 AND o.created_at <= COALESCE(?2, '~')";

// COALESCE(paid_at, created_at) in the window, written as two ranges so each half reads its own index. The unary
// plus keeps "paid_at IS NULL" off the paid_at index: as an index lookup it read every order of the year without a
// payment time, table orders among them.
constexpr std::string_view kPaidOrders =
    "SELECT local_id, COALESCE(cash_amount, 0), COALESCE(card_amount, 0) + COALESCE(meal_card_amount, 0) "
    "FROM orders WHERE status != 'void' AND ("
    "(paid_at >= ?1 AND paid_at <= COALESCE(?2, '~')) OR "
    "(+paid_at IS NULL AND created_at >= ?1 AND created_at <= COALESCE(?2, '~')))";

constexpr std::string_view kBillPayments =
    "SELECT session_local_id, COALESCE(SUM(CASE WHEN method = 'nakit' THEN amount ELSE 0 END), 0), "
    "COALESCE(SUM(CASE WHEN method NOT IN ('nakit', 'account') THEN amount ELSE 0 END), 0) "
    "FROM session_payments WHERE created_at >= ?1 AND created_at <= COALESCE(?2, '~') "
    "GROUP BY session_local_id";

// The lines of every bill paid in the window, per bill and business: taken whole, whatever the time of their
// orders. One statement for all bills, rather than one per bill, by the bills' own index.
constexpr std::string_view kBillLines =
    "SELECT oi.business_id, COALESCE(SUM(oi.line_total), 0), o.session_local_id FROM orders o "
    "JOIN order_items oi ON oi.order_local_id = o.local_id "
    "WHERE o.session_local_id IN (SELECT session_local_id FROM session_payments "
    "WHERE created_at >= ?1 AND created_at <= COALESCE(?2, '~')) "
    "AND o.status != 'void' AND oi.status != 'void' GROUP BY o.session_local_id, oi.business_id";

// Refunds to a customer account take no money out of the drawer or the terminal.
constexpr std::string_view kDrawerRefunds =
    "SELECT local_id, method FROM refunds WHERE created_at >= ?1 AND created_at <= COALESCE(?2, '~') "
    "AND method != 'account' ORDER BY local_id";

// Wall-clock hour of the zone: on a clock-change day 03:30 local is hour 3, and two instants may share an hour.
std::int64_t local_hour(std::string_view stamp, const date::time_zone* zone) {
    auto instant = parse_rfc3339(stamp);
    if (!instant) return 0;
    const auto local = date::zoned_time<std::chrono::nanoseconds>(zone, *instant).get_local_time();
    const auto since_midnight = local - date::floor<date::days>(local);
    return std::chrono::floor<std::chrono::hours>(since_midnight).count();
}

using CashPair = std::pair<std::int64_t, std::int64_t>;  // (cash, non-cash) kuruş

// Adds each business's share of both amounts; every business of the weights gets an entry, a zero one too.
void add_shares(std::map<std::int64_t, CashPair>& totals, const CashPair& amounts,
                const std::vector<orders::BusinessWeight>& weights) {
    const auto cash = orders::alloc_cents_by_weight(amounts.first, weights);
    const auto non_cash = orders::alloc_cents_by_weight(amounts.second, weights);
    for (const auto& [business, weight] : weights) {
        auto& entry = totals[business];
        if (auto it = cash.find(business); it != cash.end()) entry.first += it->second;
        if (auto it = non_cash.find(business); it != non_cash.end()) entry.second += it->second;
    }
}

}  // namespace

Result<std::vector<BusinessHourlyRow>> business_hourly(store::Connection& conn, std::string_view from,
                                                       const std::optional<std::string>& to) {
    auto lines = conn.query_rows<std::string, std::int64_t, double, std::int64_t>(kHourlyLines, from, to);
    if (!lines) return fail(std::move(lines.error()));

    struct Slot {
        double lira = 0;
        std::set<std::int64_t> orders;
    };
    const date::time_zone* zone = store::business_tz();
    std::map<std::pair<std::int64_t, std::int64_t>, Slot> slots;
    for (const auto& [created_at, business, line_total, order] : *lines) {
        auto& slot = slots[{local_hour(created_at, zone), business}];
        slot.lira += line_total;
        slot.orders.insert(order);
    }

    auto businesses = list_businesses(conn);
    if (!businesses) return fail(std::move(businesses.error()));
    std::map<std::int64_t, std::string> codes;
    for (const auto& b : *businesses) codes.emplace(b.id, b.short_code);

    std::vector<BusinessHourlyRow> out;
    out.reserve(slots.size());
    for (const auto& [key, slot] : slots) {
        auto code = codes.find(key.second);
        // Rounded once, after the sum: 0.125 + 0.125 is 25 kuruş, not 13 + 13.
        out.push_back({key.first, key.second, code == codes.end() ? "?" : code->second, to_cents(slot.lira),
                       static_cast<std::int64_t>(slot.orders.size())});
    }
    return out;
}

Result<std::vector<BusinessSettlementRow>> business_settlement(store::Connection& conn, std::string_view from,
                                                               const std::optional<std::string>& to) {
    auto paid = conn.query_rows<std::int64_t, double, double>(kPaidOrders, from, to);
    if (!paid) return fail(std::move(paid.error()));
    std::unordered_map<std::int64_t, CashPair> paid_by_order;
    paid_by_order.reserve(paid->size());
    for (const auto& [order, cash, non_cash] : *paid) paid_by_order[order] = {to_cents(cash), to_cents(non_cash)};

    std::map<std::int64_t, CashPair> totals;

    // Counter money by the order's turnover lines; staff meals, complimentary and unpaid orders are not among them.
    auto turnover = business_order_totals(conn, from, to);
    if (!turnover) return fail(std::move(turnover.error()));
    std::vector<orders::BusinessWeight> weights;
    for (std::size_t begin = 0; begin < turnover->size();) {
        const std::int64_t order = (*turnover)[begin].order_local_id;
        weights.clear();
        std::size_t end = begin;
        for (; end < turnover->size() && (*turnover)[end].order_local_id == order; ++end) {
            weights.emplace_back((*turnover)[end].business_id, (*turnover)[end].gross);
        }
        auto amounts = paid_by_order.find(order);
        add_shares(totals, amounts == paid_by_order.end() ? CashPair{0, 0} : amounts->second, weights);
        begin = end;
    }

    // Table money by the bill's lines.
    auto bills = conn.query_rows<std::int64_t, double, double>(kBillPayments, from, to);
    if (!bills) return fail(std::move(bills.error()));
    std::unordered_map<std::int64_t, std::vector<orders::BusinessWeight>> bill_lines;
    auto lines = conn.prepare(kBillLines);
    if (!lines) return fail(std::move(lines.error()));
    if (auto b = lines->bind_all(from, to); !b) return fail(std::move(b.error()));
    while (true) {
        auto more = lines->step();
        if (!more) return fail(std::move(more.error()));
        if (!*more) break;
        auto weight = map_business_amount_row(*lines);
        if (!weight) return fail(std::move(weight.error()));
        auto bill = lines->get<std::int64_t>(2);
        if (!bill) return fail(std::move(bill.error()));
        bill_lines[*bill].push_back(*weight);
    }
    for (const auto& [bill, cash, non_cash] : *bills) {
        if (cash <= 0 && non_cash <= 0) continue;
        auto weights_of_bill = bill_lines.find(bill);
        if (weights_of_bill == bill_lines.end()) continue;  // no line left to weigh: nothing to hand out
        add_shares(totals, {to_cents(cash), to_cents(non_cash)}, weights_of_bill->second);
    }

    auto refunds = conn.query_rows<std::int64_t, std::string>(kDrawerRefunds, from, to);
    if (!refunds) return fail(std::move(refunds.error()));
    for (const auto& [refund, method] : *refunds) {
        auto shares = split_by_business(conn, refund);
        if (!shares) return fail(std::move(shares.error()));
        for (const auto& [business, cents] : *shares) {
            auto& entry = totals[business.value_or(1)];
            (method == "nakit" ? entry.first : entry.second) -= cents;
        }
    }

    std::vector<BusinessSettlementRow> out;
    out.reserve(totals.size());
    for (const auto& [business, amounts] : totals) {
        auto badge = business_badge(conn, business);
        out.push_back({business, std::move(badge.name), std::move(badge.short_code), std::move(badge.color),
                       amounts.first, amounts.second});
    }
    return out;
}

void to_json(nlohmann::ordered_json& j, const BusinessHourlyRow& row) {
    j = nlohmann::ordered_json{
        {"hour", row.hour},
        {"business_id", row.business_id},
        {"business_code", row.business_code},
        {"revenue_cents", row.revenue_cents},
        {"order_count", row.order_count},
    };
}

void to_json(nlohmann::ordered_json& j, const BusinessSettlementRow& row) {
    j = nlohmann::ordered_json{
        {"business_id", row.business_id}, {"name", row.name},
        {"short_code", row.short_code},   {"color", row.color},
        {"cash_cents", row.cash_cents},   {"non_cash_cents", row.non_cash_cents},
    };
}

}  // namespace tavolin::business
