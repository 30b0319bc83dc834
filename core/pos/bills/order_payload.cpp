/*
 * Builds the JSON bodies for a new table order, a new counter order and a change to an order. It
 * works only on its arguments: the bill, the order, the id maps and the idempotency key all come
 * from the caller. New orders describe their lines as they were sent, through one shared builder,
 * while updates describe the stored line records; both write modifiers the same way. Missing
 * values go out as null under their key, except the update's `items`, which can be left out.
 */
#include "core/pos/bills/order_payload.hpp"

#include <optional>

#include "core/pos/store/row_read.hpp"

namespace tavolin::bills {
namespace {

using Json = nlohmann::json;

// Null both for a line without an id and for an id the map lacks, so an item without a uid goes
// out with a null uid instead of failing the payload.
template <class V>
Json lookup(const std::map<std::int64_t, V>& map, const std::optional<std::int64_t>& id) {
    if (!id) return nullptr;
    auto it = map.find(*id);
    return it == map.end() ? Json(nullptr) : Json(it->second);
}

}  // namespace

Json order_modifiers_json(std::span<const SelectedModifier> modifiers,
                          const std::map<std::int64_t, std::string>& modifier_uids) {
    // Started as an array because a default Json is null, and without modifiers the loop would
    // leave it so instead of [].
    Json out = Json::array();
    for (const auto& m : modifiers) {
        // The braces make an object only because each entry is a pair that begins with a string;
        // an entry of another shape would turn the whole into an array. nlohmann::json sorts
        // object keys, so the order written here does not show in the output.
        out.push_back(Json{{"id", store::or_null<Json>(m.id)},
                           {"modifier_uid", lookup(modifier_uids, m.id)},
                           {"name", m.name},
                           {"price_delta", store::finite_or_null<Json>(m.price_delta)},
                           {"qty", m.qty}});
    }
    return out;
}

// One OutboxOrderLine per line as sent, in the caller's order.
static Json outbox_order_lines(std::span<const NewOrderItemInput> lines,
                               const std::map<std::int64_t, std::string>& menu_item_uids,
                               const std::map<std::int64_t, std::string>& modifier_uids,
                               const std::map<std::int64_t, std::int64_t>& menu_item_businesses) {
    Json items = Json::array();
    for (const auto& line : lines) {
        // The menu item's business goes first, then the line's, then 1. With item 7 mapped to 2, a
        // line that says 3 goes out as 2; without the mapping it goes out as 3, and with neither
        // as 1.
        Json business = lookup(menu_item_businesses, line.menu_item_id);
        if (business.is_null()) business = line.business_id.value_or(1);
        // Only the uid is looked up; name and price are the line's own, so a price changed by hand
        // goes out as sent.
        items.push_back(Json{{"menu_item_id", store::or_null<Json>(line.menu_item_id)},
                             {"uid", lookup(menu_item_uids, line.menu_item_id)},
                             {"name", line.name},
                             {"qty", line.qty},
                             {"unit_price", store::finite_or_null<Json>(line.unit_price)},
                             {"modifiers", order_modifiers_json(line.modifiers, modifier_uids)},
                             {"line_note", store::or_null<Json>(line.line_note)},
                             {"station", line.station},
                             {"course", store::or_null<Json>(line.course)},
                             {"service_type", line.service_type},
                             {"business_id", std::move(business)}});
    }
    return items;
}

// The bill goes out under both its ids. With local id 12 and no server id yet, `session_id` is
// null, `local_session_id` is 12 and `session_ref` holds 12 and null, so the order can still be
// tied to its bill.
Json table_order_sync_payload(const orders::SessionView& bill, const orders::OrderRecord& order,
                              std::span<const NewOrderItemInput> lines, std::string_view idempotency_key,
                              const std::map<std::int64_t, std::string>& menu_item_uids,
                              const std::map<std::int64_t, std::string>& modifier_uids,
                              const std::map<std::int64_t, std::int64_t>& menu_item_businesses, std::string_view day) {
    Json items = outbox_order_lines(lines, menu_item_uids, modifier_uids, menu_item_businesses);
    // `day` is the caller's argument, where the counter payload takes the order's own day.
    // `customer_note` stands both at the top and inside `order`, so a change to one belongs in
    // both.
    return Json{{"idempotency_key", idempotency_key},
                {"source", order.source},
                {"table_id", bill.table_id},
                {"session_id", store::or_null<Json>(bill.server_id)},
                {"local_session_id", bill.local_id},
                {"session_ref", Json{{"local", bill.local_id}, {"server", store::or_null<Json>(bill.server_id)}}},
                {"discount_type", store::or_null<Json>(order.discount_type)},
                {"discount_total", store::finite_or_null<Json>(order.discount_applied)},
                {"campaign_id", store::or_null<Json>(order.campaign_id)},
                {"campaign_name", store::or_null<Json>(order.campaign_name)},
                {"customer_note", store::or_null<Json>(order.customer_note)},
                {"created_at", order.created_at},
                {"day", day},
                {"payment_status", store::or_null<Json>(order.payment_status)},
                {"order", Json{{"local_order_ref", order.local_order_ref},
                               {"customer_note", store::or_null<Json>(order.customer_note)},
                               {"subtotal", store::finite_or_null<Json>(order.subtotal)},
                               {"total", store::finite_or_null<Json>(order.total)},
                               {"items", std::move(items)}}}};
}

Json counter_order_sync_payload(const orders::OrderRecord& order, std::span<const NewOrderItemInput> lines,
                                const std::optional<orders::DeliveryInfo>& delivery, std::string_view idempotency_key,
                                const std::optional<accounts::ArAccount>& account,
                                const std::map<std::int64_t, std::string>& menu_item_uids,
                                const std::map<std::int64_t, std::string>& modifier_uids,
                                const std::map<std::int64_t, std::int64_t>& menu_item_businesses) {
    // Stays null for a sale without delivery, so the key is there either way; with one, the object
    // has its four members even where their values are null.
    Json delivery_json = nullptr;
    if (delivery) {
        delivery_json = Json{{"name", store::or_null<Json>(delivery->name)},
                             {"phone", store::or_null<Json>(delivery->phone)},
                             {"address", store::or_null<Json>(delivery->address)},
                             {"note", store::or_null<Json>(delivery->note)}};
    }
    // The account entries test `account` before reading it, and both sides of each choice are made
    // Json because the conditional operator needs one common type. Unlike the table payload, this
    // one carries `discount_value` next to the type and the total.
    return Json{
        {"idempotency_key", idempotency_key},
        {"source", order.source},
        {"delivery", std::move(delivery_json)},
        {"customer_name", store::or_null<Json>(order.customer_name)},
        {"payment_method", store::or_null<Json>(order.payment_method)},
        {"cash_amount", store::finite_or_null<Json>(order.cash_amount)},
        {"card_amount", store::finite_or_null<Json>(order.card_amount)},
        {"meal_card_amount", store::finite_or_null<Json>(order.meal_card_amount)},
        {"meal_card_provider", store::or_null<Json>(order.meal_card_provider)},
        {"payment_status", store::or_null<Json>(order.payment_status)},
        {"queue_no", store::or_null<Json>(order.queue_no)},
        {"day", store::or_null<Json>(order.day)},
        {"created_at", order.created_at},
        {"ar_account_id", account ? Json(account->local_id) : Json(nullptr)},
        {"ar_account_uid", account ? Json(account->uid) : Json(nullptr)},
        {"ar_account_name", account ? Json(account->name) : Json(nullptr)},
        {"ar_account_phone", account ? store::or_null<Json>(account->phone) : Json(nullptr)},
        {"discount_type", store::or_null<Json>(order.discount_type)},
        {"discount_value", store::finite_or_null<Json>(order.discount_value)},
        {"discount_total", store::finite_or_null<Json>(order.discount_applied)},
        {"campaign_id", store::or_null<Json>(order.campaign_id)},
        {"campaign_name", store::or_null<Json>(order.campaign_name)},
        {"order", Json{{"local_order_ref", order.local_order_ref},
                       {"subtotal", store::finite_or_null<Json>(order.subtotal)},
                       {"total", store::finite_or_null<Json>(order.total)},
                       {"items", outbox_order_lines(lines, menu_item_uids, modifier_uids, menu_item_businesses)}}}};
}

// Works from the stored records, so the name is the line's snapshot, and business and course go
// out as stored, without the fallback outbox_order_lines applies. Only the uids come from the maps
// passed in.
Json order_update_items(std::span<const orders::OrderItemRecord> lines,
                        const std::map<std::int64_t, std::string>& menu_item_uids,
                        const std::map<std::int64_t, std::string>& modifier_uids) {
    Json items = Json::array();
    for (const auto& line : lines) {
        items.push_back(Json{{"business_id", line.business_id},
                             {"course", line.course},
                             {"line_note", store::or_null<Json>(line.line_note)},
                             {"menu_item_id", store::or_null<Json>(line.menu_item_id)},
                             {"modifiers", order_modifiers_json(line.modifiers, modifier_uids)},
                             {"name", line.name_snapshot},
                             {"qty", line.qty},
                             {"service_type", line.service_type},
                             {"station", line.station},
                             {"uid", lookup(menu_item_uids, line.menu_item_id)},
                             {"unit_price", store::finite_or_null<Json>(line.unit_price)}});
    }
    return items;
}

// `rev` is the caller's to choose; nothing here reads or raises it.
Json order_update_payload(const orders::OrderRecord& order, std::string_view idempotency_key, std::int64_t rev,
                          std::optional<Json> items) {
    Json out{{"card_amount", store::finite_or_null<Json>(order.card_amount)},
             {"cash_amount", store::finite_or_null<Json>(order.cash_amount)},
             {"customer_name", store::or_null<Json>(order.customer_name)},
             {"customer_note", store::or_null<Json>(order.customer_note)},
             {"idempotency_key", idempotency_key},
             {"meal_card_amount", store::finite_or_null<Json>(order.meal_card_amount)},
             {"meal_card_provider", store::or_null<Json>(order.meal_card_provider)},
             {"order_local_id", order.local_id},
             {"payment_method", store::or_null<Json>(order.payment_method)},
             {"rev", rev},
             {"subtotal", store::finite_or_null<Json>(order.subtotal)},
             {"total", store::finite_or_null<Json>(order.total)}};
    // Without `items` the key is left out altogether, while an empty array is written as []. The
    // two differ: the first says nothing about the lines, the second lists none.
    if (items) out["items"] = std::move(*items);
    return out;
}

}  // namespace tavolin::bills
