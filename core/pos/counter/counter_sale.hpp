#pragma once

// A counter sale: no table and no bill, a queue number of the business day, paid now or later. The checks, the
// numbering and one transaction that writes the order, its lines, its stock, its account debit, its fiscal events
// and its outbox row, so a refusal at any step leaves nothing but a gap in the order numbers.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/bills/add_order.hpp"
#include "core/pos/bills/order_input.hpp"
#include "core/pos/closing/payments.hpp"
#include "core/pos/orders/records.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"

namespace tavolin::counter {

using bills::AppliedCoupon;
using bills::NewOrderItemInput;
using orders::DeliveryInfo;
using store::Connection;

// Fields in the order of the array form.
struct CreateOrderInput {
    std::string customer_name;
    std::string payment_method;  // "nakit", "kart", "meal_card", "account" or "parcali"
    std::optional<double> cash_amount;
    std::optional<double> card_amount;
    std::optional<double> meal_card_amount;
    std::optional<std::string> meal_card_provider;
    std::optional<std::int64_t> account_id;
    std::vector<NewOrderItemInput> items;
    std::optional<std::string> discount_type;
    std::optional<double> discount_value;
    std::optional<AppliedCoupon> coupon;
    std::optional<DeliveryInfo> delivery;
    std::optional<std::string> client_request_id;
    std::optional<std::string> approver_pin;

    friend bool operator==(const CreateOrderInput&, const CreateOrderInput&) = default;
};

// An object (unknown keys skipped) or an array of the values in field order; `payment_method` and `items` are
// required, the rest may be missing or null. Integers must be JSON integers in the signed 64-bit range. The
// coupon reads the same two ways with all three members required.
Status from_json_strict(const nlohmann::json& value, CreateOrderInput& out);

struct CounterSale {
    bool existing = false;  // an earlier call with the same client request id made the order
    orders::OrderRecord order;
};

// The sale on a connection outside any transaction, under the caller's hold of the store lock. A known non-empty
// client request id returns its stored order after the permission, price and empty-basket checks and writes
// nothing. The order number is taken in a commit of its own; everything after it is one transaction.
Result<CounterSale> record_counter_sale(Connection& conn, const CreateOrderInput& input, const Clock& clock);

// The payment a counter order is asked to take, as its input gives it.
struct PaymentAsked {
    std::string_view method;
    std::optional<double> cash_amount;
    std::optional<double> card_amount;
    std::optional<double> meal_card_amount;
    const std::optional<std::string>& meal_card_provider;
    const std::optional<std::string>& approver_pin;
};

// The payment fields of a sale's or an edit's input.
template <class Input>
PaymentAsked payment_asked(const Input& in) {
    return {in.payment_method,   in.cash_amount,        in.card_amount,
            in.meal_card_amount, in.meal_card_provider, in.approver_pin};
}

// What the order charges and how it is stored: the approving manager of a manual discount above the cashier's
// limit (coupons and campaigns need none), the total with its cash rounding, the split (none for "account"), the
// method it is stored as and the trimmed meal-card provider, required for a meal-card part.
struct OrderCharge {
    std::optional<std::int64_t> approved_by;
    double total = 0;
    closing::PaymentSplit split;
    std::string stored_method;
    std::optional<std::string> provider;
};
Result<OrderCharge> charge_order(Connection& conn, const PaymentAsked& asked, const bills::OrderDiscount& discount,
                                 double subtotal, std::span<const NewOrderItemInput> lines, const Clock& clock);

// The campaigns' discount of the lines as a counter order takes it, typed "kampanya"; none when no campaign applies.
Result<std::optional<bills::OrderDiscount>> campaign_discount(Connection& conn,
                                                              std::span<const NewOrderItemInput> lines, SysTime now);

// The line totals summed, rounded to the kuruş: the subtotal a counter order is stored with.
double counter_subtotal(std::span<const NewOrderItemInput> lines);

// What a counter order charges: round2(subtotal - discount), for "nakit" rounded to the cash_rounding step.
double counter_total(Connection& conn, double subtotal, double discount, std::string_view method);

// Whether taking this order's money put cash in the drawer: never while it waits to be paid.
bool order_has_cash_part(const std::optional<std::string>& payment_status,
                         const std::optional<std::string>& payment_method, std::optional<double> cash_amount);

}  // namespace tavolin::counter
