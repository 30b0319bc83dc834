#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/pos/bills/order_input.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// The sale screens' helpers: pos_customer_lookup, pos_coupon_validate and pos_campaign_quote, and the table map's
// pos_upcoming_reservations. None checks a permission or needs an open day, and none writes anything.
void register_customer_commands(CommandTable& table);

// The customer card of a telephone number from the cloud, or the offline, transport or refusal text.
Result<nlohmann::ordered_json> pos_customer_lookup(App& app, std::string phone);
// {ok, coupon, error}: a refusal is an answer; only an unreachable or busy cloud and a database failure fail.
Result<nlohmann::ordered_json> pos_coupon_validate(App& app, std::string code,
                                                   std::vector<bills::NewOrderItemInput> items, std::string pos_ref);
// The local campaign for the cart alone (no bill): null, or {campaign_id, campaign_name, discount_cents}. Offline.
Result<nlohmann::ordered_json> pos_campaign_quote(App& app, std::vector<bills::NewOrderItemInput> items);
// The cloud's upcoming reservations; [] for every problem, never an error.
nlohmann::ordered_json pos_upcoming_reservations(App& app);

}  // namespace tavolin::app
