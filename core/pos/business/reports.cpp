/*
 * Builds the per-business reports for a time window: hourly turnover, settlement, consumption,
 * staff sales, payment methods, moved amounts and mixed baskets. Each report runs its query for
 * the window, groups the rows in ordered maps where it needs to, and turns lira into kuruş before
 * it answers. Money known only for a whole order or bill is shared out by the line totals of its
 * businesses. Reports that work order by order rely on rows that arrive grouped by order. The JSON
 * writers at the end fix the field names and their order.
 */
#include "core/pos/business/reports.hpp"

#include <date/tz.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "core/pos/business/business.hpp"
#include "core/pos/business/split.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/pos/store/row_read.hpp"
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

// Payments per bill in two sums: 'nakit' is cash, and all else except 'account' is non-cash. A
// bill settled only on account therefore still gives a row, with both sums at zero, which
// business_settlement skips.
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

// The lines' value of the orders of one source, at their menu price. The unary plus keeps the search on the
// window's orders: by the source index it read the source's orders of the whole year.
constexpr std::string_view kConsumption =
    "SELECT oi.business_id, oi.name_snapshot, COALESCE(SUM(oi.qty), 0), COALESCE(SUM(oi.line_total), 0) "
    "FROM orders o CROSS JOIN order_items oi ON oi.order_local_id = o.local_id "
    "WHERE +o.source = ?3 AND o.status != 'void' AND oi.status != 'void' "
    "AND o.created_at >= ?1 AND o.created_at <= COALESCE(?2, '~') "
    "GROUP BY oi.business_id, oi.name_snapshot ORDER BY oi.business_id, SUM(oi.line_total) DESC";

// One row per order and business; the order's discount and cashier ride on every row of it.
constexpr std::string_view kStaffSales =
    "SELECT o.local_id, o.staff_id, COALESCE(st.name, ''), COALESCE(o.discount_applied, 0), oi.business_id, "
    "COALESCE(SUM(oi.line_total), 0), COALESCE(SUM(oi.qty), 0) "
    "FROM orders o CROSS JOIN order_items oi ON oi.order_local_id = o.local_id "
    "LEFT JOIN staff st ON st.id = o.staff_id "
    "WHERE o.status != 'void' AND oi.status != 'void' AND o.source != 'personel' AND o.source != 'bedelsiz' "
    "AND o.created_at >= ?1 AND o.created_at <= COALESCE(?2, '~') "
    "GROUP BY o.local_id, o.staff_id, o.discount_applied, oi.business_id ORDER BY o.local_id, oi.business_id";

// The method of a line is its own pay_method when that is filled, else the order's payment_method,
// else 'bilinmiyor'. NULLIF turns an empty text into null so that it falls through too. Grouping
// by the result splits one item into several rows when it was paid in different ways. A null third
// parameter lets every business through.
constexpr std::string_view kPaymentBreakdown =
    "SELECT oi.menu_item_id, oi.name_snapshot, oi.business_id, "
    "COALESCE(NULLIF(oi.pay_method, ''), o.payment_method, 'bilinmiyor') AS yontem, COALESCE(SUM(oi.qty), 0), "
    "COALESCE(SUM(oi.line_total), 0) FROM orders o CROSS JOIN order_items oi ON o.local_id = oi.order_local_id "
    "WHERE o.status != 'void' AND oi.status != 'void' AND o.source NOT IN ('personel', 'bedelsiz') "
    "AND o.created_at >= ?1 AND o.created_at <= COALESCE(?2, '~') AND (?3 IS NULL OR oi.business_id = ?3) "
    "GROUP BY oi.menu_item_id, oi.name_snapshot, oi.business_id, yontem "
    "ORDER BY oi.business_id, SUM(oi.line_total) DESC";

// By the audit log's (action, created_at) index, already in time order.
constexpr std::string_view kCrossAmends =
    "SELECT a.created_at, s.name, a.old_value, a.new_value, a.reason, a.ref, a.approved_by FROM pos_audit_log a "
    "LEFT JOIN staff s ON s.id = a.staff_id WHERE a.action = 'cross_business_amend' "
    "AND a.created_at >= ?1 AND a.created_at <= COALESCE(?2, '~') ORDER BY a.created_at";

// Wall-clock hour of the zone: on a clock-change day 03:30 local is hour 3, and two instants may share an hour.
std::int64_t local_hour(std::string_view stamp, const date::time_zone* zone) {
    auto instant = parse_rfc3339(stamp);
    // A stamp that cannot be parsed is counted in hour 0 rather than failing the report, so its
    // turnover stays in the sums.
    if (!instant) return 0;
    const auto local = date::zoned_time<std::chrono::nanoseconds>(zone, *instant).get_local_time();
    // Subtracting the local day's start leaves the time of day, and the floor drops the minutes:
    // 14:59 gives 14.
    const auto since_midnight = local - date::floor<date::days>(local);
    return std::chrono::floor<std::chrono::hours>(since_midnight).count();
}

// Calls `run(begin, end)` for each run of rows of one order, the rows ordered by order.
template <class Rows, class OrderOf, class Run>
void for_each_order(const Rows& rows, OrderOf&& order_of, Run&& run) {
    // Orders 7, 7, 9 give run(0, 2) and run(2, 3). Rows of one order must stand next to each
    // other, or the order would be handled as several. The end of a run starts one past its
    // beginning, so the loop moves on even for a single row, and empty input calls nothing.
    for (std::size_t begin = 0; begin < rows.size();) {
        std::size_t end = begin + 1;
        while (end < rows.size() && order_of(rows[end]) == order_of(rows[begin])) ++end;
        run(begin, end);
        begin = end;
    }
}

// Every business's short code, inactive ones too.
Result<std::map<std::int64_t, std::string>> short_codes(store::Connection& conn) {
    // Inactive businesses are needed because a window in the past may hold lines of a business
    // that has since been switched off.
    auto businesses = list_businesses(conn);
    if (!businesses) return fail(std::move(businesses.error()));
    std::map<std::int64_t, std::string> codes;
    for (const auto& b : *businesses) codes.emplace(b.id, b.short_code);
    return codes;
}

std::string code_of(const std::map<std::int64_t, std::string>& codes, std::int64_t business) {
    auto code = codes.find(business);
    // A line may carry a business id that has no row any more; the report then shows "?" and still
    // counts its money.
    return code == codes.end() ? "?" : code->second;
}

// A business's code and name, read once however many rows name it.
class Badges {
public:
    explicit Badges(store::Connection& conn) : conn_(conn) {}
    // The returned reference stays valid while further businesses are added, because an
    // unordered_map does not move its elements when it grows. It must not outlive this object.
    const BusinessBadge& of(std::int64_t business) {
        auto it = seen_.find(business);
        if (it == seen_.end()) it = seen_.emplace(business, business_badge(conn_, business)).first;
        return it->second;
    }

private:
    store::Connection& conn_;
    std::unordered_map<std::int64_t, BusinessBadge> seen_;
};

// "<digits>" with an optional sign that fits 64 bits, else 0.
std::int64_t signed_decimal(std::string_view text) {
    // Two views of the same text: `digits` is what gets checked, `text` is what gets parsed and
    // keeps a minus sign.
    std::string_view digits = text;
    if (!text.empty() && text.front() == '+') {
        // from_chars accepts a minus but no plus, so the plus has to go before parsing.
        text.remove_prefix(1);
        digits = text;
    } else if (!text.empty() && text.front() == '-') {
        digits = text.substr(1);  // parsed with its sign, so the smallest value fits
    }
    // A bare sign leaves no digits and gives 0, and so does any other character: "12 " and "1.5"
    // both read as 0.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for 64 bits sets the error code and reads as 0 instead of a cut-off
    // value.
    return ec == std::errc{} && end == text.data() + text.size() ? value : 0;
}

using CashPair = std::pair<std::int64_t, std::int64_t>;  // (cash, non-cash) kuruş

// Adds each business's share of both amounts; every business of the weights gets an entry, a zero one too.
void add_shares(std::map<std::int64_t, CashPair>& totals, const CashPair& amounts,
                const std::vector<BusinessWeight>& weights) {
    // Cash and non-cash are allocated separately, so each is spread in full on its own and no
    // rounding moves money between the two.
    const auto cash = alloc_cents_by_weight(amounts.first, weights);
    const auto non_cash = alloc_cents_by_weight(amounts.second, weights);
    for (const auto& [business, weight] : weights) {
        // Indexing creates the entry even when nothing is added, which is how a business with
        // turnover but no money gets its zero row. The weights must name a business only once,
        // since a repeated one would receive its share again on each pass.
        auto& entry = totals[business];
        if (auto it = cash.find(business); it != cash.end()) entry.first += it->second;
        if (auto it = non_cash.find(business); it != non_cash.end()) entry.second += it->second;
    }
}

std::int64_t order_of_totals(const OrderBusinessTotals& row) { return row.order_local_id; }

}  // namespace

LabelAmount parse_label_amount(const std::optional<std::string>& value) {
    // Without a value the result is the default LabelAmount. Otherwise the first colon divides the
    // text: "AB:1250" gives the label "AB" and 1250, "AB" alone gives an amount of 0, and "A:B:5"
    // gives "A" and 0, because "B:5" is not a number.
    if (!value) return {};
    const std::string_view text = *value;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return {std::string(text), 0};
    return {std::string(text.substr(0, colon)), signed_decimal(text.substr(colon + 1))};
}

Result<std::vector<BusinessHourlyRow>> business_hourly(store::Connection& conn, std::string_view from,
                                                       const std::optional<std::string>& to) {
    auto lines = conn.query_rows<std::string, std::int64_t, double, std::int64_t>(kHourlyLines, from, to);
    if (!lines) return fail(std::move(lines.error()));

    // The set counts an order once per slot however many lines it has there. An order with lines
    // of two businesses counts once in the slot of each, so order counts must not be summed over
    // businesses.
    struct Slot {
        double lira = 0;
        std::set<std::int64_t> orders;
    };
    const date::time_zone* zone = store::business_tz();
    // The key is (hour, business), so the rows come out by hour and then by business id. An hour
    // without sales has no row, and a window of several days puts the same hour of each day into
    // one slot.
    std::map<std::pair<std::int64_t, std::int64_t>, Slot> slots;
    for (const auto& [created_at, business, line_total, order] : *lines) {
        auto& slot = slots[{local_hour(created_at, zone), business}];
        slot.lira += line_total;
        slot.orders.insert(order);
    }

    auto codes = short_codes(conn);
    if (!codes) return fail(std::move(codes.error()));

    std::vector<BusinessHourlyRow> out;
    out.reserve(slots.size());
    for (const auto& [key, slot] : slots) {
        // Rounded once, after the sum: 0.125 + 0.125 is 25 kuruş, not 13 + 13. Every lira sum here turns into
        // kuruş as the day report and the Z round it: round2, then to_cents.
        out.push_back({key.first, key.second, code_of(*codes, key.second), to_cents(round2(slot.lira)),
                       static_cast<std::int64_t>(slot.orders.size())});
    }
    return out;
}

Result<std::vector<BusinessSettlementRow>> business_settlement(store::Connection& conn, std::string_view from,
                                                               const std::optional<std::string>& to) {
    // Keyed by order so that the turnover loop below can look up the money of each order. Cash and
    // non-cash are rounded to kuruş separately.
    auto paid = conn.query_rows<std::int64_t, double, double>(kPaidOrders, from, to);
    if (!paid) return fail(std::move(paid.error()));
    std::unordered_map<std::int64_t, CashPair> paid_by_order;
    paid_by_order.reserve(paid->size());
    for (const auto& [order, cash, non_cash] : *paid)
        paid_by_order[order] = {to_cents(round2(cash)), to_cents(round2(non_cash))};

    // The three steps below add to the same map: counter orders, then table bills, then refunds
    // taken off. Its key order is also the order of the answer.
    std::map<std::int64_t, CashPair> totals;

    // Counter money by the order's turnover lines; staff meals, complimentary and unpaid orders are not among them.
    auto turnover = business_order_totals(conn, from, to);
    if (!turnover) return fail(std::move(turnover.error()));
    std::vector<BusinessWeight> weights;
    for_each_order(*turnover, order_of_totals, [&](std::size_t begin, std::size_t end) {
        // The weights vector is shared by all orders to save allocations, so it must be emptied
        // before each one.
        weights.clear();
        for (std::size_t i = begin; i < end; ++i)
            weights.emplace_back((*turnover)[i].business_id, (*turnover)[i].gross);
        // The loop follows the turnover, so a paid order outside it hands out nothing. A turnover
        // order without a payment found adds zeros, which still gives its businesses a row.
        auto amounts = paid_by_order.find((*turnover)[begin].order_local_id);
        add_shares(totals, amounts == paid_by_order.end() ? CashPair{0, 0} : amounts->second, weights);
    });

    // Table money by the bill's lines.
    auto bills = conn.query_rows<std::int64_t, double, double>(kBillPayments, from, to);
    if (!bills) return fail(std::move(bills.error()));
    std::unordered_map<std::int64_t, std::vector<BusinessWeight>> bill_lines;
    auto lines = conn.prepare(kBillLines);
    if (!lines) return fail(std::move(lines.error()));
    // The window must be the same as for the bill payments above, because the statement picks its
    // bills by the same payment times.
    if (auto b = lines->bind_all(from, to); !b) return fail(std::move(b.error()));
    while (true) {
        auto more = lines->step();
        if (!more) return fail(std::move(more.error()));
        if (!*more) break;
        auto weight = map_business_amount_row(*lines);
        if (!weight) return fail(std::move(weight.error()));
        // The first two columns are read by the shared row mapper; the bill is the third, at index
        // 2.
        auto bill = lines->get<std::int64_t>(2);
        if (!bill) return fail(std::move(bill.error()));
        bill_lines[*bill].push_back(*weight);
    }
    for (const auto& [bill, cash, non_cash] : *bills) {
        // Skips bills that brought in neither cash nor non-cash money, such as those paid only on
        // account, so they do not create entries for their businesses.
        if (cash <= 0 && non_cash <= 0) continue;
        auto weights_of_bill = bill_lines.find(bill);
        if (weights_of_bill == bill_lines.end()) continue;  // no line left to weigh: nothing to hand out
        add_shares(totals, {to_cents(round2(cash)), to_cents(round2(non_cash))}, weights_of_bill->second);
    }

    auto refunds = conn.query_rows<std::int64_t, std::string>(kDrawerRefunds, from, to);
    if (!refunds) return fail(std::move(refunds.error()));
    for (const auto& [refund, method] : *refunds) {
        // The split may differ from the refund's amount when it was made line by line, and what is
        // taken off here is the sum of the shares.
        auto shares = split_by_business(conn, refund);
        if (!shares) return fail(std::move(shares.error()));
        for (const auto& [business, cents] : *shares) {
            // A share without a business is taken from business 1. Cash refunds reduce the cash
            // side and all other methods the non-cash side: 10000 kuruş in cash less a cash refund
            // of 1500 leaves 8500. A business with refunds but no income appears with a negative
            // amount.
            auto& entry = totals[business.value_or(1)];
            (method == "nakit" ? entry.first : entry.second) -= cents;
        }
    }

    std::vector<BusinessSettlementRow> out;
    out.reserve(totals.size());
    for (const auto& [business, amounts] : totals) {
        // Each business occurs once in the map, so the badge is read directly, without the cache
        // the other reports use.
        auto badge = business_badge(conn, business);
        out.push_back({business, std::move(badge.name), std::move(badge.short_code), std::move(badge.color),
                       amounts.first, amounts.second});
    }
    return out;
}

Result<std::vector<BusinessConsumptionRow>> business_consumption(store::Connection& conn, std::string_view source,
                                                                 std::string_view from,
                                                                 const std::optional<std::string>& to) {
    // The source is bound last because the query numbers it ?3, after the two ends of the window.
    auto rows = conn.query_rows<std::int64_t, std::string, std::int64_t, double>(kConsumption, from, to, source);
    if (!rows) return fail(std::move(rows.error()));
    Badges badges(conn);
    std::vector<BusinessConsumptionRow> out;
    out.reserve(rows->size());
    // The rows are taken by mutable reference so the name can be moved out; they are not read
    // again afterwards.
    for (auto& [business, name, qty, lira] : *rows) {
        const auto& badge = badges.of(business);
        out.push_back({business, badge.short_code, badge.name, std::move(name), qty, to_cents(round2(lira))});
    }
    return out;
}

Result<std::vector<BusinessStaffSalesRow>> business_staff_sales(store::Connection& conn, std::string_view from,
                                                                const std::optional<std::string>& to) {
    auto rows = conn.query_rows<std::int64_t, std::optional<std::int64_t>, std::string, double, std::int64_t, double,
                                std::int64_t>(kStaffSales, from, to);
    if (!rows) return fail(std::move(rows.error()));

    // No cashier sorts before every cashier.
    std::map<std::pair<std::optional<std::int64_t>, std::int64_t>, BusinessStaffSalesRow> sales;
    // Filled afresh for each order with one weight per business, taken from that order's line sums
    // in kuruş.
    std::vector<BusinessWeight> weights;
    const auto order_of = [](const auto& row) { return std::get<0>(row); };
    for_each_order(*rows, order_of, [&](std::size_t begin, std::size_t end) {
        weights.clear();
        for (std::size_t i = begin; i < end; ++i) {
            weights.emplace_back(std::get<4>((*rows)[i]), to_cents(std::get<5>((*rows)[i])));
        }
        // Only the order's own discount falls over its businesses; campaign discounts already sit on the lines.
        const auto shares = alloc_cents_by_weight(to_cents(std::get<3>((*rows)[begin])), weights);
        for (std::size_t i = begin; i < end; ++i) {
            const auto& [order, staff, staff_name, discount, business, lira, qty] = (*rows)[i];
            // One entry per cashier and business. The first row that reaches it fills in who it is
            // for, and later rows only add to the figures.
            auto [entry, added] = sales.try_emplace({staff, business});
            auto& row = entry->second;
            if (added) {
                row.staff_id = staff;
                // "Damgasız" stands in both when the order has no cashier and when the cashier's
                // name is empty or no longer found. In the second case the id is still kept, so
                // such rows stay apart from those without a cashier.
                row.staff_name = staff && !staff_name.empty() ? staff_name : "Damgasız";
                row.business_id = business;
            }
            auto share = shares.find(business);
            // With lines of 100.00 and 50.00 lira in two businesses and an order discount of
            // 15.00, the shares are 1000 and 500 kuruş, so the rows gain 9000 and 4500.
            row.net_cents += to_cents(lira) - (share == shares.end() ? 0 : share->second);
            // Each row is one order in one business, so adding one counts orders, not lines. An
            // order spread over two businesses counts in both rows.
            row.order_count += 1;
            row.qty += qty;
        }
    });

    Badges badges(conn);
    std::vector<BusinessStaffSalesRow> out;
    out.reserve(sales.size());
    // Codes and names are filled in after the sums are complete, so each lookup is made for a
    // finished row and cached per business.
    for (auto& [key, row] : sales) {
        const auto& badge = badges.of(row.business_id);
        row.business_code = badge.short_code;
        row.business_name = badge.name;
        out.push_back(std::move(row));
    }
    // Highest net sales first. Equal amounts are ordered by business id and then cashier id, with
    // no cashier first, so the same data gives the same list each time.
    std::stable_sort(out.begin(), out.end(), [](const BusinessStaffSalesRow& a, const BusinessStaffSalesRow& b) {
        if (a.net_cents != b.net_cents) return a.net_cents > b.net_cents;
        if (a.business_id != b.business_id) return a.business_id < b.business_id;
        return a.staff_id < b.staff_id;
    });
    return out;
}

Result<std::vector<BusinessPaymentBreakdownRow>> business_payment_breakdown(store::Connection& conn,
                                                                            std::string_view from,
                                                                            const std::optional<std::string>& to,
                                                                            std::optional<std::int64_t> business_id) {
    // An empty business_id is bound as null and turns the filter off. The item id is optional
    // because a line need not refer to a menu item; its name snapshot still tells such lines
    // apart.
    auto rows =
        conn.query_rows<std::optional<std::int64_t>, std::string, std::int64_t, std::string, std::int64_t, double>(
            kPaymentBreakdown, from, to, business_id);
    if (!rows) return fail(std::move(rows.error()));
    Badges badges(conn);
    std::vector<BusinessPaymentBreakdownRow> out;
    out.reserve(rows->size());
    for (auto& [item, name, business, method, qty, lira] : *rows) {
        // The cache pays off here, as one business usually has many rows, one for each item and
        // method.
        const auto& badge = badges.of(business);
        out.push_back({item, std::move(name), business, badge.short_code, badge.name, std::move(method), qty,
                       to_cents(round2(lira))});
    }
    return out;
}

Result<CrossAmendsReport> business_cross_amends(store::Connection& conn, std::string_view from,
                                                const std::optional<std::string>& to) {
    auto entries =
        conn.query_rows<std::string, std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
                        std::optional<std::string>, std::optional<std::string>, std::optional<std::int64_t>>(
            kCrossAmends, from, to);
    if (!entries) return fail(std::move(entries.error()));
    CrossAmendsReport report;
    report.rows.reserve(entries->size());
    std::map<std::string, std::int64_t> shifts;  // std::string orders by bytes
    for (auto& [created_at, staff_name, old_value, new_value, reason, ref, approved_by] : *entries) {
        // Old and new value are both texts of the form "label:amount". The old one names the
        // business that gives, the new one the business that receives.
        auto given = parse_label_amount(old_value);
        auto received = parse_label_amount(new_value);
        // Both sides move by the amount in the old value, and only the label of the new one is
        // used, so the shifts add up to zero. "A:500" to "B:500" gives A -500 and B +500; an
        // amount moved back later cancels out.
        shifts[given.label] -= given.amount;
        shifts[received.label] += given.amount;
        // The labels are moved out here, so this must come after the two shift updates that use
        // them as keys.
        report.rows.push_back({std::move(created_at), std::move(staff_name), std::move(given.label),
                               std::move(received.label), given.amount, std::move(reason), std::move(ref),
                               approved_by});
    }
    // The list comes out sorted by label, and a label whose shifts cancelled out stays in it with
    // 0.
    report.net_shift.assign(shifts.begin(), shifts.end());
    return report;
}

Result<CrossBasketReport> business_cross_basket(store::Connection& conn, std::string_view from,
                                                const std::optional<std::string>& to) {
    auto totals = business_order_totals(conn, from, to);
    if (!totals) return fail(std::move(totals.error()));
    auto codes = short_codes(conn);
    if (!codes) return fail(std::move(codes.error()));

    // One pass over the orders fills the counters, the basket sums and both maps; averages and
    // shares are worked out only after it, since they need the final totals.
    CrossBasketReport report;
    std::int64_t cross_sum = 0, single_sum = 0;
    std::map<std::int64_t, std::int64_t> singles;
    // Each business's turnover in all orders and, beside it, the part from orders shared with
    // another business.
    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> revenue;  // (all, in cross orders)
    for_each_order(*totals, order_of_totals, [&](std::size_t begin, std::size_t end) {
        // The rows hold one line per order and business, so a run of more than one row is an order
        // with several businesses.
        const bool cross = end - begin > 1;
        std::int64_t basket = 0;
        for (std::size_t i = begin; i < end; ++i) {
            const auto& row = (*totals)[i];
            // The basket is the whole order over all its businesses, while the revenue map keeps
            // each business's part apart.
            basket += row.gross;
            auto& business = revenue[row.business_id];
            business.first += row.gross;
            if (cross) business.second += row.gross;
        }
        if (cross) {
            report.cross_orders += 1;
            cross_sum += basket;
        } else {
            // A run of one row has a single business, so its first row names the business to
            // count.
            singles[(*totals)[begin].business_id] += 1;
            single_sum += basket;
        }
        report.total_orders += 1;
    });
    // Each order is either cross or single, so the single ones are what remains of the total.
    const std::int64_t single_orders = report.total_orders - report.cross_orders;
    // Whole-number division drops the fraction of a kuruş: 1001 over 2 orders gives 500. The test
    // for zero avoids dividing by nothing when no order is of that kind.
    report.cross_avg_basket_cents = report.cross_orders == 0 ? 0 : cross_sum / report.cross_orders;
    report.single_avg_basket_cents = single_orders == 0 ? 0 : single_sum / single_orders;
    for (const auto& [business, count] : singles)
        report.single_counts.push_back({business, code_of(*codes, business), count});
    for (const auto& [business, amounts] : revenue) {
        // A business with 8000 kuruş in all, 2000 of it in cross orders, gets 25.0. Turnover of
        // zero gives 0 instead of an undefined quotient. The value is not rounded here.
        const double pct =
            amounts.first == 0 ? 0.0 : static_cast<double>(amounts.second) / static_cast<double>(amounts.first) * 100.0;
        report.cross_revenue_share_pct.push_back({business, code_of(*codes, business), pct});
    }
    return report;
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

void to_json(nlohmann::ordered_json& j, const BusinessConsumptionRow& row) {
    j = nlohmann::ordered_json{
        {"business_id", row.business_id},
        {"business_code", row.business_code},
        {"business_name", row.business_name},
        {"name", row.name},
        {"qty", row.qty},
        {"amount_cents", row.amount_cents},
    };
}

void to_json(nlohmann::ordered_json& j, const BusinessStaffSalesRow& row) {
    // An absent cashier is written as null rather than left out, so the object has the same fields
    // in each row.
    j = nlohmann::ordered_json{
        {"staff_id", store::or_null(row.staff_id)}, {"staff_name", row.staff_name},
        {"business_id", row.business_id},           {"business_code", row.business_code},
        {"business_name", row.business_name},       {"net_cents", row.net_cents},
        {"order_count", row.order_count},           {"qty", row.qty},
    };
}

void to_json(nlohmann::ordered_json& j, const BusinessPaymentBreakdownRow& row) {
    j = nlohmann::ordered_json{
        {"menu_item_id", store::or_null(row.menu_item_id)},
        {"name", row.name},
        {"business_id", row.business_id},
        {"business_code", row.business_code},
        {"business_name", row.business_name},
        {"method", row.method},
        {"qty", row.qty},
        {"revenue_cents", row.revenue_cents},
    };
}

void to_json(nlohmann::ordered_json& j, const CrossAmendRow& row) {
    // Four of the fields may be missing from the audit entry and are written as null; the two
    // business labels are texts and are written as they were parsed.
    j = nlohmann::ordered_json{
        {"created_at", row.created_at},
        {"staff_name", store::or_null(row.staff_name)},
        {"from_business", row.from_business},
        {"to_business", row.to_business},
        {"amount_cents", row.amount_cents},
        {"reason", store::or_null(row.reason)},
        {"ref_label", store::or_null(row.ref_label)},
        {"approved_by", store::or_null(row.approved_by)},
    };
}

void to_json(nlohmann::ordered_json& j, const CrossAmendsReport& report) {
    auto shifts = nlohmann::ordered_json::array();
    // Each shift becomes a two-element array, [label, kuruş], not an object, so readers depend on
    // the positions.
    for (const auto& [label, cents] : report.net_shift) shifts.push_back(nlohmann::ordered_json::array({label, cents}));
    // The rows are converted one by one through the CrossAmendRow writer above.
    j = nlohmann::ordered_json{{"rows", report.rows}, {"net_shift", std::move(shifts)}};
}

void to_json(nlohmann::ordered_json& j, const CrossBasketReport& report) {
    auto singles = nlohmann::ordered_json::array();
    for (const auto& s : report.single_counts) {
        // Written as [business id, short code, count]; the share list below has the same form with
        // the percentage in third place.
        singles.push_back(nlohmann::ordered_json::array({s.business_id, s.short_code, s.count}));
    }
    auto shares = nlohmann::ordered_json::array();
    for (const auto& s : report.cross_revenue_share_pct) {
        // JSON has no way to write infinity or NaN as a number, so the percentage passes through
        // finite_or_null first.
        shares.push_back(nlohmann::ordered_json::array({s.business_id, s.short_code, store::finite_or_null(s.pct)}));
    }
    j = nlohmann::ordered_json{
        {"total_orders", report.total_orders},
        {"single_counts", std::move(singles)},
        {"cross_orders", report.cross_orders},
        {"cross_avg_basket_cents", report.cross_avg_basket_cents},
        {"single_avg_basket_cents", report.single_avg_basket_cents},
        {"cross_revenue_share_pct", std::move(shares)},
    };
}

}  // namespace tavolin::business
