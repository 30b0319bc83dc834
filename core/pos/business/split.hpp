#pragma once

// The money of a shared device divided between its businesses: a refund's shares, the per-order turnover of a
// window, the per-business breakdown and the check that it distributes exactly what the orders hold. All in whole
// kuruş; windows include both ends (at or after `from`, at or before `to` when there is one), compared as text.
//
// An order is turnover when it is not void, not staff consumption or complimentary, not an unpaid pay-later sale,
// and its turnover time lies in the window: a counter order's COALESCE(paid_at, created_at), a table order's bill
// `closed_at` while that bill is closed (open, carried-over and written-off bills give none).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::business {

using store::Connection;

// One refund's share: the business (none for a line whose item is not on the order) and its kuruş.
using RefundShare = std::pair<std::optional<std::int64_t>, std::int64_t>;

struct OrderBusinessTotals {
    std::int64_t order_local_id = 0;
    std::int64_t discount = 0;  // the order's discount_applied, the same on every row of the order
    std::int64_t business_id = 0;
    std::int64_t gross = 0;
    std::int64_t cost = 0;
    std::int64_t quantity = 0;
    std::int64_t zero_cost_quantity = 0;
    std::int64_t campaign_discount = 0;

    friend bool operator==(const OrderBusinessTotals&, const OrderBusinessTotals&) = default;
};

struct BusinessBreakdownRow {
    std::int64_t business_id = 0;
    std::string name;
    std::string short_code;
    std::string color;
    std::int64_t gross_cents = 0;
    std::int64_t discount_cents = 0;
    std::int64_t net_cents = 0;
    std::int64_t refund_cents = 0;
    std::int64_t cost_cents = 0;
    std::int64_t profit_cents = 0;
    std::int64_t qty = 0;
    std::int64_t order_count = 0;
    std::int64_t unknown_cost_qty = 0;
};

struct BusinessVerifyResult {
    bool ok = true;
    std::int64_t expected_gross_cents = 0;
    std::int64_t allocated_gross_cents = 0;
    std::int64_t expected_discount_cents = 0;
    std::int64_t allocated_discount_cents = 0;
    std::string message;
};

// The name, short code and colour a report shows for a business: its row's, or "Bilinmeyen (<id>)", "?" and
// "#888888" when the row cannot be read (a business deleted since, say).
struct BusinessBadge {
    std::string name;
    std::string short_code;
    std::string color;
};
BusinessBadge business_badge(Connection& conn, std::int64_t id);

// Column 0 an integer business id, column 1 a lira sum (REAL or INTEGER; anything else counts as 0) in kuruş.
Result<std::pair<std::int64_t, std::int64_t>> map_business_amount_row(const store::Statement& row);

// Ascending by business, the share without a business first; they add up to the refund's amount_cents. A partial
// refund whose lines all name an item falls by its lines' amounts, else by weight over the order's non-void lines.
// A refund that does not exist gives nothing.
Result<std::vector<RefundShare>> split_by_business(Connection& conn, std::int64_t refund_local_id);

// One row per (order, business) of the window's turnover lines, by order, then business.
Result<std::vector<OrderBusinessTotals>> business_order_totals(Connection& conn, std::string_view from,
                                                               const std::optional<std::string>& to);

// One row per business with turnover or a refund share in the window, ascending by business id.
Result<std::vector<BusinessBreakdownRow>> business_breakdown(Connection& conn, std::string_view from,
                                                             const std::optional<std::string>& to);

// The orders' gross and discount against what the breakdown distributed, exact to the kuruş.
Result<BusinessVerifyResult> check_business_invariant(Connection& conn, std::string_view from,
                                                      const std::optional<std::string>& to);

// Keys in field order, as the business commands and reports write them.
void to_json(nlohmann::ordered_json& j, const BusinessBreakdownRow& row);
void to_json(nlohmann::ordered_json& j, const BusinessVerifyResult& result);

}  // namespace tavolin::business
