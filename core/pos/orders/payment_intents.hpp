#pragma once

// Card payment intents: a card amount to be taken for one sale, split into one leg per business, so that each
// business's terminal charge is confirmed on its own before the sale completes. An intent belongs to a table bill
// (scope "session") or to the counter sale being rung up (scope "counter", bill 0). Intents are local only:
// nothing of them reaches the outbox. Every operation runs on the caller's connection under the caller's lock.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/money.hpp"
#include "core/util/time.hpp"

namespace tavolin::orders {

struct PaymentIntentLeg {
    std::int64_t business_id = 0;
    std::string business_name;  // "Atanmamış" when the business row is gone
    std::string short_code;     // "?" then
    std::string color;          // "#888888" then
    std::int64_t amount_cents = 0;
    std::string status;  // "pending" or "confirmed"
    std::optional<std::string> confirmed_at;
    std::optional<std::int64_t> confirmed_by_staff_id;

    friend bool operator==(const PaymentIntentLeg&, const PaymentIntentLeg&) = default;
};

struct PaymentIntent {
    std::int64_t id = 0;
    std::string uid;
    std::string scope;  // "session" or "counter"
    std::int64_t session_local_id = 0;
    std::optional<std::int64_t> order_local_id;
    std::string method;
    std::string status;  // "pending", "completed" or "cancelled"
    std::int64_t total_cents = 0;
    std::vector<PaymentIntentLeg> legs;  // in the order they were given at creation
    std::string created_at;
    std::string updated_at;

    friend bool operator==(const PaymentIntent&, const PaymentIntent&) = default;
};

// (business id, amount in cents)
using IntentLeg = std::pair<std::int64_t, std::int64_t>;

// "kart", then "|<business>:<cents>" per leg in the order given: the idempotency key of a leg list within one
// scope and bill.
std::string payment_intent_fingerprint(std::span<const IntentLeg> legs);

// The newest pending intent of the scope and bill; none when there is none.
Result<std::optional<PaymentIntent>> payment_intent_active(store::Connection& conn, std::string_view scope,
                                                           std::int64_t session_local_id);
// None for an unknown uid. A failed read of the legs gives the intent without legs.
Result<std::optional<PaymentIntent>> payment_intent_by_uid(store::Connection& conn, std::string_view uid);

// The pending intent for exactly these legs. The same leg list returns the pending intent untouched (its
// confirmations too); another one cancels it first, committed on its own, then writes the new intent and its legs
// in one transaction of its own, so the caller must not be inside one. An empty list fails before any read.
Result<PaymentIntent> payment_intent_create(store::Connection& conn, std::string_view scope,
                                            std::int64_t session_local_id, std::span<const IntentLeg> legs,
                                            SysTime now);
// Sets a pending intent to "cancelled"; a finished or unknown uid changes nothing.
Status payment_intent_cancel(store::Connection& conn, std::string_view uid, SysTime now);

// The weights of a table bill's card total: per business, ascending, the sum of its live lines on the bill's live
// orders in cents. The bill need not exist or be open.
Result<std::vector<BusinessWeight>> session_card_weights(store::Connection& conn, std::int64_t session_local_id);

// Marks the business's leg of a pending intent confirmed by `staff_id` (none with nobody logged in); a leg already
// confirmed keeps its first time and cashier. Leg and intent are two statements, not one transaction.
Result<PaymentIntent> payment_intent_confirm(store::Connection& conn, std::string_view uid, std::int64_t business_id,
                                             std::optional<std::int64_t> staff_id, SysTime now);
// Sets the business's leg of a pending intent back to pending; no leg for the business is no failure.
Result<PaymentIntent> payment_intent_unconfirm(store::Connection& conn, std::string_view uid, std::int64_t business_id,
                                               SysTime now);
// Completes a pending intent whose every leg is confirmed, recording what was paid. A completed intent is
// returned unchanged, its first order id kept.
Result<PaymentIntent> payment_intent_complete(store::Connection& conn, std::string_view uid,
                                              std::int64_t order_local_id, SysTime now);

// The camelCase forms the user interface reads, keys in field order.
void to_json(nlohmann::ordered_json& j, const PaymentIntentLeg& leg);
void to_json(nlohmann::ordered_json& j, const PaymentIntent& intent);

}  // namespace tavolin::orders
