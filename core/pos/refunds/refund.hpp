#pragma once

// Money given back for an order that was already paid: an order of a closed table bill, or a paid counter order.
// A refund is full (what remains) or by lines; it credits the customer account of an account sale, may return the
// goods to the shelf or book them as waste, and writes its fiscal events, its alert and its outbox row in one
// transaction with its own row. Everything runs on the caller's connection under the caller's hold of its lock.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/orders/refund_stock.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"

namespace tavolin::refunds {

using orders::RefundLineInput;
using store::Connection;

struct RefundInput {
    std::int64_t order_local_id = 0;
    std::string method;  // "nakit", "kart", "meal_card" or "account"
    std::optional<std::string> provider;
    std::optional<std::string> reason;
    bool full = false;  // everything that remains; the lines are then stored and sent but not counted
    std::vector<RefundLineInput> lines;
    std::optional<std::string> stock_disposition;
    std::optional<std::string> approver_pin;  // never logged

    friend bool operator==(const RefundInput&, const RefundInput&) = default;
};

// From an object with snake_case keys; unknown keys are skipped, `order_local_id` and `method` are required.
Result<RefundInput> read_refund_input(const nlohmann::json& value);

struct RefundResult {
    std::int64_t refund_local_id = 0;
    std::int64_t order_local_id = 0;
    double amount = 0;
    std::string method;
    double remaining_after = 0;

    friend bool operator==(const RefundResult&, const RefundResult&) = default;
};

nlohmann::ordered_json to_json(const RefundResult& r);

// What the order may give back in all: its own total, or on a closed bill its share of what the bill collected for
// its own orders (the bill's total less its cloud orders, after cash rounding, over its live orders' totals).
Result<double> order_refundable_total(Connection& conn, std::int64_t order_local_id, double order_total);

// The share of a closed bill's collection that an order of `order_total` may give back: the bill's total less its
// cloud orders, after cash rounding, over the totals of its live orders (`live_sum`).
double bill_refundable_share(double order_total, double bill_total, double remote_total, double cash_rounding_diff,
                             double live_sum);

// The refund, checked in full before its one transaction; the first refusal is returned and nothing is written.
Result<RefundResult> refund_order(Connection& conn, const RefundInput& input, const Clock& clock);

// The request lines as stored and compared by the double-refund guard: compact, keys name, qty, amount,
// menu_item_id in this order.
std::string refund_lines_json(std::span<const RefundLineInput> lines);

// The order's partial refunds whose lines_json is byte for byte this text.
Result<std::int64_t> count_identical_partial_refunds(Connection& conn, std::int64_t order_local_id,
                                                     std::string_view lines_json);

// None for a missing order or a NULL uid.
Result<std::optional<std::string>> order_uid_of(Connection& conn, std::int64_t order_local_id);

// The account of the order's first debit, else of its bill's latest debit; none without either.
Result<std::optional<std::int64_t>> sale_account_of_order(Connection& conn, std::int64_t order_local_id);

// "ar-refund:<refund id>": one credit per refund.
std::string ar_refund_uid(std::int64_t refund_local_id);

// Checks a partial refund's lines against what remains of the order's items (quantities and values shared by the
// lines of one item, earlier partial refunds taken off) and gives their amount.
Result<double> refund_lines_value(Connection& conn, std::int64_t order_local_id,
                                  std::span<const RefundLineInput> lines);

}  // namespace tavolin::refunds
