/*
 * Tracks a card payment that is shared between businesses, from opening to completion. Opening
 * weighs the businesses, splits the total into legs and stores them as one intent. Later calls
 * name that intent by its uid: a leg is confirmed or unconfirmed per business, and the whole
 * intent is cancelled, or completed once the sale is saved. A pending intent can be found again by
 * scope and bill id, so those two values must match the ones used at opening.
 */
#include "app/pos_commands/payment_intent_commands.hpp"

#include <memory>
#include <type_traits>
#include <utility>

#include "app/dispatch/command_helpers.hpp"
#include "core/pos/counter/card_weights.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/util/money.hpp"

namespace tavolin::app {
Result<orders::PaymentIntent> pos_payment_intent_open_counter(App& app, std::vector<bills::NewOrderItemInput> items,
                                                              double card_total) {
    return blocking_unit(app, [&](store::Connection& c, SysTime now) {
        // Weighs the lines passed in by the caller, because a sale still being rung up has no
        // stored bill to read.
        const auto weights = counter::counter_card_weights(c, items);
        // Converted before the split, so the shares are worked out on whole cents: 12.50 goes in
        // as 1250.
        const auto legs = split_card_total_by_business(to_cents(card_total), weights);
        // Scope "counter" with bill 0 is the key under which pos_payment_intent_active finds this
        // intent again.
        return orders::payment_intent_create(c, "counter", 0, legs, now);
    });
}

Result<orders::PaymentIntent> pos_payment_intent_open_session(App& app, std::int64_t session_local_id,
                                                              double card_total) {
    return blocking_unit(app, [&](store::Connection& c, SysTime now) -> Result<orders::PaymentIntent> {
        // Read in the same unit that creates the intent, so the bill's lines cannot change under
        // the store lock between weighing and saving. Reading a stored bill can fail, hence the
        // check that the counter version lacks.
        auto weights = orders::session_card_weights(c, session_local_id);
        if (!weights) return fail(std::move(weights.error()));
        const auto legs = split_card_total_by_business(to_cents(card_total), *weights);
        return orders::payment_intent_create(c, "session", session_local_id, legs, now);
    });
}

CommandAnswer pos_payment_intent_active(App& app, std::string scope, std::optional<std::int64_t> session_local_id) {
    auto active = blocking_unit(app, [&](store::Connection& c) {
        // A missing id becomes 0, the bill number counter intents are opened with, so scope
        // "counter" needs no id.
        return orders::payment_intent_active(c, scope, session_local_id.value_or(0));
    });
    if (!active) return std::unexpected(active.error().full());
    // Having no pending intent is a normal answer and gives null, not an error.
    return store::or_null(*active);
}

Result<orders::PaymentIntent> pos_payment_intent_confirm(App& app, std::string uid, std::int64_t business_id) {
    return blocking_unit(app, [&](store::Connection& c, SysTime now) {
        // The cashier is read inside the unit, so the confirmation carries whoever is logged in at
        // that moment and the caller cannot name someone else.
        return orders::payment_intent_confirm(c, uid, business_id, store::load_active_staff_id(c), now);
    });
}

Result<orders::PaymentIntent> pos_payment_intent_unconfirm(App& app, std::string uid, std::int64_t business_id) {
    return blocking_unit(app, [&](store::Connection& c, SysTime now) {
        // Takes no staff id, unlike confirming.
        return orders::payment_intent_unconfirm(c, uid, business_id, now);
    });
}

Status pos_payment_intent_cancel(App& app, std::string uid) {
    return blocking_unit(app,
                         [&](store::Connection& c, SysTime now) { return orders::payment_intent_cancel(c, uid, now); });
}

Result<orders::PaymentIntent> pos_payment_intent_complete(App& app, std::string uid, std::int64_t order_local_id) {
    return blocking_unit(app, [&](store::Connection& c, SysTime now) {
        return orders::payment_intent_complete(c, uid, order_local_id, now);
    });
}

void register_payment_intent_commands(CommandTable& table) {
    table.task("pos_payment_intent_open_counter", {"items", "cardTotal"}, &pos_payment_intent_open_counter);
    table.task("pos_payment_intent_open_session", {"sessionLocalId", "cardTotal"}, &pos_payment_intent_open_session);
    table.task("pos_payment_intent_active", {"scope", "sessionLocalId"}, &pos_payment_intent_active);
    table.task("pos_payment_intent_confirm", {"uid", "businessId"}, &pos_payment_intent_confirm);
    table.task("pos_payment_intent_unconfirm", {"uid", "businessId"}, &pos_payment_intent_unconfirm);
    table.task("pos_payment_intent_cancel", {"uid"}, &pos_payment_intent_cancel);
    table.task("pos_payment_intent_complete", {"uid", "orderLocalId"}, &pos_payment_intent_complete);
}

}  // namespace tavolin::app
