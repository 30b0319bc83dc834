#pragma once

// The payments of a table bill: the reads every close and partial payment shares, the payment status the bill
// screen shows, the duplicate-charge check, and the split check of an order paid by several methods. Everything
// here runs on the caller's connection under the caller's hold of the store lock.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/orders/records.hpp"
#include "core/pos/orders/totals.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::closing {

using store::Connection;

// Two amounts of lira match when they lie within half a kuruş.
inline constexpr double kMoneyTolerance = 0.005;

// The stored form of a close's method: "nakit", "meal_card" and "account" stay, every other text is card.
std::string stored_close_method(std::string_view method);

// COALESCE(SUM(amount), 0) of the bill's payment rows, refunds included.
Result<double> session_paid_sum(Connection& conn, std::int64_t session_local_id);
// COALESCE(tip, 0) of the bill.
Result<double> session_tip(Connection& conn, std::int64_t session_local_id);
// COALESCE(service_charge, 0) of the bill; an error when there is no such bill.
Result<double> session_service_charge(Connection& conn, std::int64_t session_local_id);
// COUNT(DISTINCT method) over the bill's payment rows.
Result<std::int64_t> session_distinct_methods(Connection& conn, std::int64_t session_local_id);
// The amount of the bill's first payment row as the query returns it; an error when the bill has none.
Result<double> session_first_payment_amount(Connection& conn, std::int64_t session_local_id);
// `payment_method` of the bill; none when it is NULL or the bill does not exist.
Result<std::optional<std::string>> session_stored_payment_method(Connection& conn, std::int64_t session_local_id);

// The method a closed bill is filed under once its payment rows are written: "parcali" when two or more methods
// still hold money (or a tip) on it, otherwise `single`. A method whose rows net to nothing (a payment refunded
// in full, a zero row) does not count.
Result<std::string> settled_payment_method(Connection& conn, std::int64_t session_local_id, std::string_view single);

struct SessionPaymentStatus {
    double total = 0;
    double online_paid = 0;
    double prepaid = 0;
    double remaining = 0;
    bool closed = false;

    friend bool operator==(const SessionPaymentStatus&, const SessionPaymentStatus&) = default;
};
void to_json(nlohmann::ordered_json& j, const SessionPaymentStatus& s);

// The sums of the status for a bill of `total` whose table held the QR prepayment `online_paid`: the prepayment
// counts up to the total, the payment rows (refunds included) and what remains never below zero, and a sum that
// does not read counts as nothing. `closed` is left false.
SessionPaymentStatus payment_status_of_total(Connection& conn, std::int64_t session_local_id, double total,
                                             double online_paid);

// How much of the bill is paid and what remains; fails only when the bill cannot be read.
Result<SessionPaymentStatus> session_payment_status(Connection& conn, std::int64_t session_local_id,
                                                    SysTime now = std::chrono::system_clock::now());

struct PaymentBreakdown {
    std::string method;
    double amount = 0;
    std::optional<std::string> meal_card_provider;

    friend bool operator==(const PaymentBreakdown&, const PaymentBreakdown&) = default;
};
void to_json(nlohmann::ordered_json& j, const PaymentBreakdown& b);

// The bill's payments summed by method and provider, ascending by method; refunds are summed into their group.
Result<std::vector<PaymentBreakdown>> session_payment_breakdown(Connection& conn, std::int64_t session_local_id);

// The window of the duplicate-charge check when the caller gives none.
inline constexpr std::int64_t kDuplicateChargeWindowSec = 180;

// Whether the bill has a payment row of exactly this method, within half a kuruş of the amount, written at most
// `window_sec` whole seconds before `now` and not after it. Rows whose time does not read are skipped.
Result<bool> check_duplicate_charge(Connection& conn, std::int64_t session_local_id, std::string_view method,
                                    double amount, std::optional<std::int64_t> window_sec, SysTime now);

// ---- the split of an order paid by several methods ----

struct PaymentSplit {
    double cash = 0;
    double card = 0;
    double meal_card = 0;

    friend bool operator==(const PaymentSplit&, const PaymentSplit&) = default;
};

// What the split by lines reads of one order line.
struct SplitLine {
    double line_total = 0;
    std::optional<std::string> pay_method;
};

// The check of a counter sale's payment: one method takes the whole total; "parcali" splits it by the given
// amounts or, with none given, by the lines' own pay methods. The parts must not be negative and must add up to
// the total within half a kuruş.
Result<PaymentSplit> validate_payment_split(std::string_view method, double total, std::optional<double> cash,
                                            std::optional<double> card, std::optional<double> meal_card,
                                            std::span<const SplitLine> lines);

// The same for the order lines as the user interface sends them (anything with qty, unit_price, modifiers and
// pay_method): each line's total is the line total of the money rules.
template <class Line>
Result<PaymentSplit> validate_payment_split(std::string_view method, double total, std::optional<double> cash,
                                            std::optional<double> card, std::optional<double> meal_card,
                                            std::span<const Line> lines) {
    std::vector<SplitLine> shares;
    shares.reserve(lines.size());
    for (const Line& line : lines) {
        shares.push_back(SplitLine{orders::line_total(line.unit_price, line.modifiers, line.qty), line.pay_method});
    }
    return validate_payment_split(method, total, cash, card, meal_card, std::span<const SplitLine>(shares));
}

// "parcali" collapses to the one method that carries money, or stays when two do (or none does); any other method
// comes back unchanged.
std::string normalize_pay_method(std::string_view method, double cash, double card, double meal_card);

}  // namespace tavolin::closing
