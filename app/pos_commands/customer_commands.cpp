/*
 * Answers the questions a sale screen asks before anything is sold: who the customer is, whether a
 * coupon holds, which campaign fits and which reservations are near. Customer, coupon and
 * reservation requests go to the cloud with the current configuration and a time limit, while the
 * campaign is worked out from the local store. The results are turned into JSON here.
 */
#include "app/pos_commands/customer_commands.hpp"

#include <utility>

#include "app/device/device_commands.hpp"
#include "app/dispatch/command_helpers.hpp"
#include "app/pos_commands/direct_cloud.hpp"
#include "core/pos/bills/add_order.hpp"
#include "core/pos/customers/coupons.hpp"
#include "core/pos/customers/customer_card.hpp"
#include "core/pos/customers/reservations.hpp"
#include "core/pos/orders/campaigns.hpp"
#include "core/pos/store/store_handle.hpp"

namespace tavolin::app {

Result<nlohmann::ordered_json> pos_customer_lookup(App& app, std::string phone) {
    auto card = customers::customer_lookup_request(current_config(app), phone, direct_cloud_timeout(app));
    if (!card) return fail(std::move(card.error()));
    return customers::customer_card_json(*card);
}

// Works in two stages: the store turns the menu item ids of the cart into uids, then the cloud is
// asked with lines built from them. A failed lookup ends the command before any request is sent.
Result<nlohmann::ordered_json> pos_coupon_validate(App& app, std::string code,
                                                   std::vector<bills::NewOrderItemInput> items, std::string pos_ref) {
    const config::Config config = current_config(app);
    // The lock is held for the uids only, never while the cloud is asked.
    const auto ids = bills::collect_line_menu_item_ids(items);
    auto uids = unit(app, [&](store::Connection& conn) { return bills::menu_item_uids(conn, ids); });
    if (!uids) return fail(std::move(uids.error()));
    const auto lines = customers::coupon_request_lines(items, *uids);
    auto check = customers::coupon_validate_request(config, code, lines, pos_ref, direct_cloud_timeout(app));
    if (!check) return fail(std::move(check.error()));
    return customers::coupon_check_json(*check);
}

Result<nlohmann::ordered_json> pos_campaign_quote(App& app, std::vector<bills::NewOrderItemInput> items) {
    const auto lines = bills::campaign_lines(items);
    const orders::CampaignClock clock{now_of(app), nullptr};
    // The cart alone: the earlier orders of an open bill do not count toward a minimum here.
    auto found =
        unit(app, [&](store::Connection& conn) { return orders::evaluate_campaigns(conn, lines, false, 0, clock); });
    if (!found) return fail(std::move(found.error()));
    // The outer result tells of a database failure, the inner one whether a campaign applies. No
    // campaign is a normal answer, so it becomes null and not an error.
    if (!*found) return nlohmann::ordered_json(nullptr);
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["campaign_id"] = (*found)->campaign_id;
    out["campaign_name"] = (*found)->campaign_name;
    out["discount_cents"] = (*found)->discount_cents;
    return out;
}

// Returns plain JSON without a Result, so there is no error for the screen to handle.
nlohmann::ordered_json pos_upcoming_reservations(App& app) {
    return customers::upcoming_reservations_json(
        customers::fetch_upcoming_reservations(current_config(app), direct_cloud_timeout(app)));
}

void register_customer_commands(CommandTable& table) {
    table.task("pos_campaign_quote", {"items"}, &pos_campaign_quote);
    table.task("pos_coupon_validate", {"code", "items", "posRef"}, &pos_coupon_validate);
    table.task("pos_customer_lookup", {"phone"}, &pos_customer_lookup);
    table.task("pos_upcoming_reservations", &pos_upcoming_reservations);
}

}  // namespace tavolin::app
