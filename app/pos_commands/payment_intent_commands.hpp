#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/pos/bills/order_input.hpp"
#include "core/pos/orders/payment_intents.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// Card payments split over the businesses' terminals: pos_payment_intent_open_counter, _open_session, _active,
// _confirm, _unconfirm, _cancel, _complete. Each is one unit on the blocking pool under the store lock; none checks
// a permission, writes the outbox or asks for a sync. Intents are advisory: no sale or close consults them.
void register_payment_intent_commands(CommandTable& table);

// The counter sale being rung up (bill 0), its card total split by the lines' businesses.
Result<orders::PaymentIntent> pos_payment_intent_open_counter(App& app, std::vector<bills::NewOrderItemInput> items,
                                                              double card_total);
// A table bill, its card total split by the businesses of its live lines.
Result<orders::PaymentIntent> pos_payment_intent_open_session(App& app, std::int64_t session_local_id,
                                                              double card_total);
// The pending intent of the scope and bill (0 when none is given), or null.
CommandAnswer pos_payment_intent_active(App& app, std::string scope, std::optional<std::int64_t> session_local_id);
// The business's terminal charge went through, confirmed by the logged-in cashier (null with PIN mode off).
Result<orders::PaymentIntent> pos_payment_intent_confirm(App& app, std::string uid, std::int64_t business_id);
Result<orders::PaymentIntent> pos_payment_intent_unconfirm(App& app, std::string uid, std::int64_t business_id);
// Null whether or not a pending intent matched.
Status pos_payment_intent_cancel(App& app, std::string uid);
// After the sale is saved: the counter order's or the bill's local id.
Result<orders::PaymentIntent> pos_payment_intent_complete(App& app, std::string uid, std::int64_t order_local_id);

}  // namespace tavolin::app
