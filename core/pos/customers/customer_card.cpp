/*
 * Looks up a telephone number in the cloud and converts the camelCase reply into a CustomerCard,
 * which customer_card_json writes out again in snake_case. customer_lookup_request can fail over
 * pairing, transport or status, but once a 2xx reply is in hand read_customer_card has no failure
 * path. The small readers at the top supply the defaults that make this possible.
 */
#include "core/pos/customers/customer_card.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "core/pos/sync/cloud_call.hpp"
#include "core/pos/sync/lenient_json.hpp"

namespace tavolin::customers {
namespace {

using nlohmann::json;

using sync::answer_int;
using sync::json_member;

std::optional<std::string> text_of(const json& object, std::string_view name) {
    return sync::json_opt_string(json_member(object, name));
}

// Whole numbers count too, so a total of 120 reads as 120.0, while the text "120" gives 0.
double number_of(const json& object, std::string_view name) {
    const json* v = json_member(object, name);
    if (v == nullptr || !v->is_number()) return 0.0;
    return v->get<double>();
}

// The elements of an array member; none when it is missing or no array.
const json& elements_of(const json& object, std::string_view name) {
    // A reference is returned, so the empty fallback is static to outlive the call; otherwise the
    // reference points into `object`, which must live as long as the loop over it.
    static const json none = json::array();
    const json* v = json_member(object, name);
    return v != nullptr && v->is_array() ? *v : none;
}

// Each element of the list yields an order, with defaults for what it lacks; an item without a
// quantity counts as 1, not 0, since it was ordered.
CustomerLastOrder read_last_order(const json& v) {
    CustomerLastOrder order;
    order.order_id = answer_int(v, "orderId").value_or(0);
    order.order_no = answer_int(v, "orderNo").value_or(0);
    order.total = number_of(v, "total");
    order.created_at = text_of(v, "createdAt").value_or("");
    for (const json& item : elements_of(v, "items")) {
        order.items.push_back(
            {answer_int(item, "menuItemId"), text_of(item, "name").value_or(""), answer_int(item, "qty").value_or(1)});
    }
    return order;
}

}  // namespace

CustomerCard read_customer_card(const json& answer, std::string_view asked_phone) {
    CustomerCard card;
    card.phone = text_of(answer, "phone").value_or(std::string(asked_phone));
    card.name = text_of(answer, "name");
    card.order_count = answer_int(answer, "orderCount").value_or(0);
    for (const json& order : elements_of(answer, "lastOrders")) card.last_orders.push_back(read_last_order(order));
    // No flags and flags with default values stay distinct: the first becomes null in
    // customer_card_json, the second an object with false, false, 0 and null.
    if (const json* flags = json_member(answer, "flags"); flags != nullptr && !flags->is_null()) {
        card.flags =
            CustomerFlags{sync::answer_true(*flags, "isBlacklisted"), sync::answer_true(*flags, "requirePrepaid"),
                          answer_int(*flags, "failedDeliveries").value_or(0), text_of(*flags, "note")};
    }
    return card;
}

nlohmann::ordered_json customer_card_json(const CustomerCard& card) {
    using Ordered = nlohmann::ordered_json;
    Ordered orders = Ordered::array();
    for (const auto& order : card.last_orders) {
        Ordered items = Ordered::array();
        for (const auto& item : order.items) {
            Ordered line = Ordered::object();
            // An item without an id keeps its place in the order and gets an explicit null, so the
            // key is present on every line.
            line["menu_item_id"] = item.menu_item_id ? Ordered(*item.menu_item_id) : Ordered(nullptr);
            line["name"] = item.name;
            line["qty"] = item.qty;
            items.push_back(std::move(line));
        }
        Ordered o = Ordered::object();
        o["order_id"] = order.order_id;
        o["order_no"] = order.order_no;
        // JSON has no way to write NaN or infinity, so such a total is made null here.
        o["total"] = std::isfinite(order.total) ? Ordered(order.total) : Ordered(nullptr);
        o["created_at"] = order.created_at;
        o["items"] = std::move(items);
        orders.push_back(std::move(o));
    }
    Ordered out = Ordered::object();
    out["phone"] = card.phone;
    out["name"] = card.name ? Ordered(*card.name) : Ordered(nullptr);
    out["order_count"] = card.order_count;
    out["last_orders"] = std::move(orders);
    if (card.flags) {
        Ordered flags = Ordered::object();
        flags["is_blacklisted"] = card.flags->is_blacklisted;
        flags["require_prepaid"] = card.flags->require_prepaid;
        flags["failed_deliveries"] = card.flags->failed_deliveries;
        flags["note"] = card.flags->note ? Ordered(*card.flags->note) : Ordered(nullptr);
        out["flags"] = std::move(flags);
    } else {
        out["flags"] = nullptr;
    }
    return out;
}

Result<CustomerCard> customer_lookup_request(const config::Config& config, std::string_view phone,
                                             std::chrono::milliseconds timeout) {
    const auto call = sync::CloudCall::open(config, timeout);
    // Being unpaired is an error here, unlike in the coupon check, because a card has no member
    // that could carry a refusal.
    if (!call) return fail("Çevrimdışı: müşteri kartı yalnızca çevrimiçiyken sorgulanabilir.");
    auto response = call->post(kCustomerLookupPath, json{{"phone", phone}});
    if (!response) return fail(std::move(response.error()));
    // The body is read before the status is looked at, since a refused lookup takes its error text
    // from it.
    const json answer = sync::answer_or_empty(*response);
    if (!response->is_success()) {
        return fail(sync::refusal_text(answer, "error").value_or("Müşteri kartı sorgulanamadı."));
    }
    // An empty object as answer still succeeds: the card then holds the number asked, no name, 0
    // orders and no flags.
    return read_customer_card(answer, phone);
}

}  // namespace tavolin::customers
