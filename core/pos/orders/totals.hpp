#pragma once

// The money rules every bill, order and payment operation shares, so that two operations computing the same
// amount agree to the cent, and the one writer of a bill's subtotal and total. Lira are doubles rounded with
// round2 (core/util/money.hpp); cents are signed 64-bit integers.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/pos/orders/records.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/money.hpp"

namespace tavolin::orders {

// round2(qty × (unit price + Σ max(0, modifier qty) × price_delta)): a modifier quantity below 0 counts as 0.
double line_total(double unit_price, std::span<const SelectedModifier> modifiers, std::int64_t qty);

// The manual order discount, compared byte for byte: "tutar" takes a fixed amount (at most the subtotal), "yuzde"
// a percentage (at most 100) of the subtotal; a value not above 0, a missing type or value, or any other type
// gives 0.
double discount_amount(std::optional<std::string_view> type, std::optional<double> value, double subtotal);

// The nearest multiple of the increment, ties upward, in cents; a negative amount moves toward zero. An amount
// that is not finite, or an increment that is not a finite number of at least half a cent, gives round2(amount).
double cash_round(double amount, double increment);

struct SessionTotals {
    double subtotal = 0;
    double total = 0;
};

// The bill's subtotal and total from its live orders, its bundle credit, its service charge (the stored one, or
// `service_charge` when given) and its remote total; reads only. A missing bill fails with the database's no-row
// error.
Result<SessionTotals> session_totals(store::Connection& conn, std::int64_t session_local_id,
                                     std::optional<double> service_charge = std::nullopt);

// Writes session_totals with the stored service charge. Runs on the caller's connection and inside the caller's
// transaction; opens none.
Status recalc_session_totals(store::Connection& conn, std::int64_t session_local_id);

// Applies a "tutar" or "yuzde" discount to the order's subtotal and writes type, value, applied amount and total
// in one update; a discount that comes to 0 writes nothing.
Status apply_order_discount(store::Connection& conn, std::int64_t order_local_id, std::string_view type, double value);

// One fiscal sale line per VAT rate of the orders' live lines ({"name", "qty", "unit_price_gross_kurus", "vat"}),
// ascending by rate; a line without a stored rate counts at 20 percent, a rate summing to 0.001 or less is left
// out.
Result<std::vector<nlohmann::ordered_json>> vat_lines_for_orders(store::Connection& conn,
                                                                 std::span<const std::int64_t> order_local_ids);

// The bill's orders that are not void.
Result<std::int64_t> count_live_orders(store::Connection& conn, std::int64_t session_local_id);

// The sum of the order's refunds, in lira.
Result<double> order_refunded_total(store::Connection& conn, std::int64_t order_local_id);

}  // namespace tavolin::orders
