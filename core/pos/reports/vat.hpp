#pragma once

// The VAT split of sales. Prices include VAT and one order may mix rates, so every discount (order discount,
// campaign discount, box-menu credit) and a bill's service charge is spread over the rates first, and the VAT is
// taken out of what was really charged. The day reports and the printed bills share these steps.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/store/pos_settings.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/json.hpp"

namespace tavolin::reports {

// One VAT rate of a report: `gross` = `base` + `vat`, up to the cent rounding.
struct VatBucket {
    double rate = 0;
    double base = 0;
    double vat = 0;
    double gross = 0;

    friend bool operator==(const VatBucket&, const VatBucket&) = default;
};

// {"rate","base","vat","gross"} in this order.
json::OrderedJson vat_bucket_to_json(const VatBucket& bucket);

// Takes `amount` off `amounts` in proportion to `weights`, never more than a line holds: a line whose share
// reaches it is used up whole and the rest is spread again over the others. A negative amount takes nothing.
// Results are whole kuruş adding up exactly to what the spread left (the odd kuruş to the largest remainders, ties
// to the earlier line), none below 0 or above its amount; same length and order as `amounts`.
std::vector<double> spread_discount_capped(std::span<const double> amounts, std::span<const double> weights,
                                           double amount);

// The discount method a settings record takes when the user interface leaves it out.
std::string_view default_vat_discount_method();

// The "net" discount method is on (the stored setting, trimmed, is "net" in any ASCII case).
using store::vat_discount_is_net;

// The counted lines of one order at one rate, with the sums over the whole order beside them.
struct OrderRateRow {
    std::int64_t order_id = 0;
    std::int64_t bill_id = 0;  // 0 for counter orders
    double rate = 0;
    double gross = 0;           // summed line_total
    double net = 0;             // summed line_total / (1 + rate/100)
    double campaign_cents = 0;  // summed campaign_discount_cents of these lines
    double order_gross = 0;
    double order_net = 0;
    double order_campaign_cents = 0;
    double discount_applied = 0;
};

// The gross of each row after its order's discount, in row order. Rows of one order must be adjacent. An order
// with campaign cents takes those off each rate (its discount_applied was spent on them); otherwise the order's
// discount, bounded by its gross, is spread with spread_discount_capped, weighted by net under the net method.
std::vector<double> discounted_rate_amounts(std::span<const OrderRateRow> rows, bool is_net);

// Spreads a bill's box-menu credit over its per-rate amounts (in place), weights as above.
void spread_bundle_credit(std::span<double> amounts, std::span<const double> rates, double credit, bool is_net);

// Adds a bill's service charge to its per-rate amounts (in place) in proportion to them; the last amount takes what
// the rounded shares before it left over, so the shares add up to the charge exactly.
void allocate_service_charge(std::span<double> amounts, double service_charge);

// A bill's own step of the split, shared by the printed bill and the day report so that both count it alike: its
// box-menu credit spread over its per-rate amounts, then its service charge added. A value that cannot be read
// counts as 0.
void settle_bill_rate_amounts(store::Connection& conn, std::int64_t session_local_id, std::span<double> amounts,
                              std::span<const double> rates, bool is_net);

// The sales of the business days first_day..last_day (inclusive) split by rate, ascending, with refunds of those
// days taken off. A day text that does not form a window, or a failed main read, is the error.
Result<std::vector<VatBucket>> vat_breakdown(store::Connection& conn, std::string_view first_day,
                                             std::string_view last_day, bool is_net);

// The same for a day session's window [from, to) (no `to` while the day is open): counter orders by when they were
// paid, each bill's orders in the window of its first payment, refunds by when they were made. A failed main read
// is the error.
Result<std::vector<VatBucket>> vat_breakdown_between(store::Connection& conn, std::string_view from,
                                                     const std::optional<std::string>& to, bool is_net);

}  // namespace tavolin::reports
