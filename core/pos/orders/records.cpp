/*
 * Turns rows of orders and order_items, and the JSON text stored with them, into records, and
 * writes those records as JSON with a fixed key order. order_by_id puts a whole order together:
 * read_order_row fills the order's own columns, order_items_of adds the lines, and
 * order_refunded_total supplies the refunded sum. The two kinds of input are treated differently.
 * A failed column read or query fails the whole call, while JSON text that cannot be read gives an
 * empty list or no delivery details, so the order itself can still be loaded.
 */
#include "core/pos/orders/records.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/pos/orders/totals.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/util/json.hpp"
#include "core/util/text.hpp"

namespace tavolin::orders {
namespace {

using OJson = nlohmann::ordered_json;

using store::col;
using store::or_null;

// Name, quantity, unit price and line total must be there; note, station, status, menu item uid
// and service type may be missing. The first field that cannot be read rejects the whole item, and
// read_remote_order_items then gives up the whole list.
Result<RemoteOrderItem> remote_item_from_json(const json::Json& v) {
    if (!v.is_object()) return fail("kalem bir nesne değil");
    RemoteOrderItem item;
    auto name = json::get_string(v, "name_snapshot");
    if (!name) return fail(name.error());
    auto qty = json::get_int(v, "qty");
    if (!qty) return fail(qty.error());
    auto unit_price = json::get_double(v, "unit_price");
    if (!unit_price) return fail(unit_price.error());
    auto line_total = json::get_double(v, "line_total");
    if (!line_total) return fail(line_total.error());
    auto line_note = json::get_opt_string(v, "line_note");
    if (!line_note) return fail(line_note.error());
    auto station = json::get_opt_string(v, "station");
    if (!station) return fail(station.error());
    auto status = json::get_opt_string(v, "status");
    if (!status) return fail(status.error());
    auto uid = json::get_opt_string(v, "menu_item_uid");
    if (!uid) return fail(uid.error());
    auto service_type = json::get_opt_string(v, "service_type");
    if (!service_type) return fail(service_type.error());
    // Nothing is moved into the item until every scalar field has been read, so the checks above
    // stay apart from the filling.
    item.name_snapshot = std::move(*name);
    item.qty = *qty;
    item.unit_price = *unit_price;
    item.line_total = *line_total;
    item.line_note = std::move(*line_note);
    item.station = std::move(*station);
    item.status = std::move(*status);
    item.menu_item_uid = std::move(*uid);
    // A missing or null list leaves the item without modifiers; any other value that is not an
    // array is a failure. The elements are kept as the JSON they came as, without a look at their
    // fields.
    if (auto it = v.find("modifiers"); it != v.end() && !it->is_null()) {
        if (!it->is_array()) return fail("modifiers bir dizi değil");
        item.modifiers.assign(it->begin(), it->end());
    }
    // Without a service type the item keeps the value a new RemoteOrderItem starts with.
    if (*service_type) item.service_type = std::move(**service_type);
    return item;
}

}  // namespace

// These three give only the message text; the caller wraps it in a failure, as order_by_id does
// with order_not_found.
std::string session_not_found(std::int64_t session_local_id) {
    return fmt::format("adisyon bulunamadi: {}", session_local_id);
}
std::string order_not_found(std::int64_t order_local_id) {
    return fmt::format("siparis bulunamadi: {}", order_local_id);
}
std::string table_not_found(std::int64_t table_id) { return fmt::format("masa bulunamadi: {}", table_id); }

// A field counts only if something is left after trimming: a name of two spaces and no other field
// is empty, and a single phone number is enough to make it not empty.
bool DeliveryInfo::is_empty() const {
    for (const auto* field : {&name, &phone, &address, &note}) {
        if (*field && !trim(**field).empty()) return false;
    }
    return true;
}

// Uses the same key names that selected_modifier_from_json reads, because write_selected_modifiers
// produces its text through this function.
void to_json(OJson& j, const SelectedModifier& m) {
    j = OJson::object();
    j["name"] = m.name;
    j["price_delta"] = m.price_delta;
    j["id"] = or_null(m.id);
    j["menu_item_id"] = or_null(m.menu_item_id);
    j["qty"] = m.qty;
}

// All four keys are written even when no field is set, with null for each missing one.
void to_json(OJson& j, const DeliveryInfo& d) {
    j = OJson::object();
    j["name"] = or_null(d.name);
    j["phone"] = or_null(d.phone);
    j["address"] = or_null(d.address);
    j["note"] = or_null(d.note);
}

// Optional fields become null instead of being left out, so each item has the same keys. The order
// of the assignments is the order of the keys in the output, as ordered_json keeps insertion
// order.
void to_json(OJson& j, const OrderItemRecord& item) {
    j = OJson::object();
    j["local_id"] = item.local_id;
    j["menu_item_id"] = or_null(item.menu_item_id);
    j["no_solo_ticket"] = item.no_solo_ticket;
    j["name_snapshot"] = item.name_snapshot;
    j["qty"] = item.qty;
    j["unit_price"] = item.unit_price;
    // Converts the list through the SelectedModifier overload above, so an item without modifiers
    // gives an empty array.
    j["modifiers"] = OJson(item.modifiers);
    j["line_total"] = item.line_total;
    j["line_note"] = or_null(item.line_note);
    j["station"] = item.station;
    j["status"] = item.status;
    j["pay_method"] = or_null(item.pay_method);
    j["allergens"] = or_null(item.allergens);
    j["allergy_note"] = or_null(item.allergy_note);
    j["course"] = item.course;
    j["service_type"] = item.service_type;
    j["business_id"] = item.business_id;
    j["cost_cents"] = item.cost_cents;
}

// Writes whatever the record holds and looks nothing up. items and refunded_total carry real data
// only if the caller filled them, as order_by_id does; read_order_row alone leaves both at their
// starting values.
void to_json(OJson& j, const OrderRecord& o) {
    j = OJson::object();
    j["local_id"] = o.local_id;
    j["server_id"] = or_null(o.server_id);
    j["local_order_no"] = o.local_order_no;
    j["local_order_ref"] = o.local_order_ref;
    j["status"] = o.status;
    j["subtotal"] = o.subtotal;
    j["total"] = o.total;
    j["currency"] = o.currency;
    j["customer_note"] = or_null(o.customer_note);
    j["created_at"] = o.created_at;
    j["printed_at"] = or_null(o.printed_at);
    j["customer_name"] = or_null(o.customer_name);
    j["payment_method"] = or_null(o.payment_method);
    j["payment_status"] = or_null(o.payment_status);
    j["queue_status"] = or_null(o.queue_status);
    j["queue_no"] = or_null(o.queue_no);
    j["day"] = or_null(o.day);
    j["cash_amount"] = or_null(o.cash_amount);
    j["card_amount"] = or_null(o.card_amount);
    j["meal_card_amount"] = or_null(o.meal_card_amount);
    j["meal_card_provider"] = or_null(o.meal_card_provider);
    j["discount_type"] = or_null(o.discount_type);
    j["discount_value"] = o.discount_value;
    j["discount_applied"] = o.discount_applied;
    j["source"] = o.source;
    // A present delivery is written as a nested object by the DeliveryInfo overload, an absent one
    // as null.
    j["delivery"] = or_null(o.delivery);
    j["campaign_id"] = or_null(o.campaign_id);
    j["campaign_name"] = or_null(o.campaign_name);
    j["refunded_total"] = o.refunded_total;
    j["items"] = OJson(o.items);
}

// Station and status may be null here, unlike in OrderItemRecord, since a remote item may come
// without them.
void to_json(OJson& j, const RemoteOrderItem& item) {
    j = OJson::object();
    j["name_snapshot"] = item.name_snapshot;
    j["qty"] = item.qty;
    j["unit_price"] = item.unit_price;
    j["line_total"] = item.line_total;
    j["line_note"] = or_null(item.line_note);
    j["station"] = or_null(item.station);
    j["status"] = or_null(item.status);
    j["menu_item_uid"] = or_null(item.menu_item_uid);
    OJson modifiers = OJson::array();
    // The modifiers are held in another JSON type than the ordered one written here, so each is
    // carried over as text and parsed again.
    for (const auto& m : item.modifiers) modifiers.push_back(OJson::parse(m.dump()));
    j["modifiers"] = std::move(modifiers);
    j["service_type"] = item.service_type;
}

// The items go through the RemoteOrderItem overload, so their modifiers come out just as they were
// received.
void to_json(OJson& j, const RemoteOrderRow& r) {
    j = OJson::object();
    j["server_id"] = r.server_id;
    j["table_id"] = or_null(r.table_id);
    j["session_server_id"] = or_null(r.session_server_id);
    j["session_status"] = r.session_status;
    j["order_no"] = r.order_no;
    j["status"] = r.status;
    j["source"] = r.source;
    j["total"] = r.total;
    j["customer_note"] = or_null(r.customer_note);
    j["created_at"] = or_null(r.created_at);
    j["updated_at"] = or_null(r.updated_at);
    j["kds_prepared"] = r.kds_prepared;
    j["items"] = OJson(r.items);
}

// Only the name is required. An object holding nothing but a name gives a price delta of 0.0, a
// quantity of 1 and no ids; a field that is there but cannot be read as its type fails the
// modifier instead of falling back to the default.
Result<SelectedModifier> selected_modifier_from_json(const json::Json& v) {
    if (!v.is_object()) return fail("değiştirici bir nesne değil");
    auto name = json::get_string(v, "name");
    if (!name) return fail(name.error());
    auto price_delta = json::get_opt_double(v, "price_delta");
    if (!price_delta) return fail(price_delta.error());
    auto id = json::get_opt_int(v, "id");
    if (!id) return fail(id.error());
    auto menu_item_id = json::get_opt_int(v, "menu_item_id");
    if (!menu_item_id) return fail(menu_item_id.error());
    auto qty = json::get_opt_int(v, "qty");
    if (!qty) return fail(qty.error());
    // Filled by position, so the values must follow the field order of SelectedModifier. The two
    // ids share a type, and swapping them would still compile.
    return SelectedModifier{std::move(*name), price_delta->value_or(0.0), *id, *menu_item_id, qty->value_or(1)};
}

// All or nothing: three modifiers of which one cannot be read give an empty list, not two. The
// caller cannot tell this from a stored "[]", so nothing should be concluded from an empty result
// about whether the text was readable.
std::vector<SelectedModifier> read_selected_modifier(std::string_view json_text) {
    auto parsed = json::parse_strict(json_text);
    if (!parsed || !parsed->is_array()) return {};
    std::vector<SelectedModifier> out;
    out.reserve(parsed->size());
    for (const auto& element : *parsed) {
        auto m = selected_modifier_from_json(element);
        if (!m) return {};
        out.push_back(std::move(*m));
    }
    return out;
}

// The counterpart of read_selected_modifier. A key renamed on one side only would lose its value
// on the way back, and for the required name it would empty the whole list.
std::string write_selected_modifiers(const std::vector<SelectedModifier>& modifiers) {
    return json::write_ordered(OJson(modifiers));
}

// None stands for a missing text, a text that does not parse, a value that is not an object, and
// an object with a field of the wrong type. An object without any of the four keys still gives a
// DeliveryInfo, one for which is_empty holds.
std::optional<DeliveryInfo> read_delivery_info(const std::optional<std::string>& json_text) {
    if (!json_text) return std::nullopt;
    auto parsed = json::parse_strict(*json_text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    DeliveryInfo d;
    // Pairs each JSON key with the field it fills, so one loop body serves all four. A bad field
    // returns none at once and drops the fields already filled.
    for (auto [key, field] : {std::pair{"name", &d.name}, std::pair{"phone", &d.phone},
                              std::pair{"address", &d.address}, std::pair{"note", &d.note}}) {
        auto v = json::get_opt_string(*parsed, key);
        if (!v) return std::nullopt;
        *field = std::move(*v);
    }
    return d;
}

// Follows the same all-or-nothing rule as read_selected_modifier: one item that cannot be read
// empties the list, so a remote order is not shown with part of its lines.
std::vector<RemoteOrderItem> read_remote_order_items(std::string_view json_text) {
    auto parsed = json::parse_strict(json_text);
    if (!parsed || !parsed->is_array()) return {};
    std::vector<RemoteOrderItem> out;
    out.reserve(parsed->size());
    for (const auto& element : *parsed) {
        auto item = remote_item_from_json(element);
        if (!item) return {};
        out.push_back(std::move(*item));
    }
    return out;
}

// The order is a contract with read_order_row, which reads by index from 0 for local_id to 27 for
// payment_status. A new column is best added at the end; one put in the middle shifts each index
// after it.
const std::string_view kOrderColumns =
    "local_id, server_id, local_order_no, local_order_ref, status, subtotal, total, currency, customer_note, "
    "created_at, printed_at, customer_name, payment_method, queue_status, queue_no, day, cash_amount, card_amount, "
    "discount_type, discount_value, discount_applied, source, delivery_json, meal_card_amount, meal_card_provider, "
    "campaign_id, campaign_name, payment_status";

// Fills only what the orders row holds. The row must come from a SELECT that begins with
// kOrderColumns, and the statement must be standing on a row.
Result<OrderRecord> read_order_row(const store::Statement& row) {
    OrderRecord o;
    std::optional<Error> e;
    // These four go through locals because the column may be NULL where the record wants a plain
    // value, or because the text still has to be parsed.
    std::optional<double> discount_value;
    std::optional<double> discount_applied;
    std::optional<std::string> source;
    std::optional<std::string> delivery_json;
    col(row, 0, o.local_id, e);
    col(row, 1, o.server_id, e);
    col(row, 2, o.local_order_no, e);
    col(row, 3, o.local_order_ref, e);
    col(row, 4, o.status, e);
    col(row, 5, o.subtotal, e);
    col(row, 6, o.total, e);
    col(row, 7, o.currency, e);
    col(row, 8, o.customer_note, e);
    col(row, 9, o.created_at, e);
    col(row, 10, o.printed_at, e);
    col(row, 11, o.customer_name, e);
    col(row, 12, o.payment_method, e);
    col(row, 13, o.queue_status, e);
    col(row, 14, o.queue_no, e);
    col(row, 15, o.day, e);
    col(row, 16, o.cash_amount, e);
    col(row, 17, o.card_amount, e);
    col(row, 18, o.discount_type, e);
    col(row, 19, discount_value, e);
    col(row, 20, discount_applied, e);
    col(row, 21, source, e);
    col(row, 22, delivery_json, e);
    col(row, 23, o.meal_card_amount, e);
    col(row, 24, o.meal_card_provider, e);
    col(row, 25, o.campaign_id, e);
    col(row, 26, o.campaign_name, e);
    col(row, 27, o.payment_status, e);
    // Checked before the defaults are applied, so a discount that could not be read is reported as
    // a failure and not passed on as 0.0.
    if (e) return fail(std::move(*e));
    // A NULL discount becomes 0.0 and a NULL source becomes an empty text.
    o.discount_value = discount_value.value_or(0.0);
    o.discount_applied = discount_applied.value_or(0.0);
    o.source = source.value_or("");
    // Delivery text that cannot be read leaves the order without delivery details; it does not
    // fail the row.
    o.delivery = read_delivery_info(delivery_json);
    return o;
}

// Gives the lines in ascending local_id, voided ones included, since the query has no status
// condition; a caller that wants live lines has to filter by status. An unknown order gives an
// empty list, so the check that the order exists belongs to the caller.
Result<std::vector<OrderItemRecord>> order_items_of(Connection& conn, std::int64_t order_local_id) {
    // The columns are read by index below. no_solo_ticket comes last at index 17, with a NULL
    // taken as 0.
    auto stmt = conn.prepare(
        "SELECT local_id, menu_item_id, name_snapshot, qty, unit_price, modifiers_json, line_total, line_note, "
        "station, status, pay_method, allergens, allergy_note, course, service_type, business_id, cost_cents, "
        "COALESCE(no_solo_ticket, 0) FROM order_items WHERE order_local_id = ?1 ORDER BY local_id");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind(1, order_local_id); !b) return fail(std::move(b.error()));
    std::vector<OrderItemRecord> items;
    while (true) {
        auto has_row = stmt->step();
        if (!has_row) return fail(std::move(has_row.error()));
        if (!*has_row) break;
        const store::Statement& row = *stmt;
        OrderItemRecord item;
        // A fresh error slot and a fresh item for each row, so nothing carries over from the row
        // before. One bad row fails the whole list.
        std::optional<Error> e;
        std::string modifiers_json;
        col(row, 0, item.local_id, e);
        col(row, 1, item.menu_item_id, e);
        col(row, 2, item.name_snapshot, e);
        col(row, 3, item.qty, e);
        col(row, 4, item.unit_price, e);
        col(row, 5, modifiers_json, e);
        col(row, 6, item.line_total, e);
        col(row, 7, item.line_note, e);
        col(row, 8, item.station, e);
        col(row, 9, item.status, e);
        col(row, 10, item.pay_method, e);
        col(row, 11, item.allergens, e);
        col(row, 12, item.allergy_note, e);
        col(row, 13, item.course, e);
        col(row, 14, item.service_type, e);
        col(row, 15, item.business_id, e);
        col(row, 16, item.cost_cents, e);
        col(row, 17, item.no_solo_ticket, e);
        if (e) return fail(std::move(*e));
        // Modifiers that cannot be read leave the line without them; its line_total comes from its
        // own column and is not affected.
        item.modifiers = read_selected_modifier(modifiers_json);
        items.push_back(std::move(item));
    }
    return items;
}

// Runs three reads one after the other and stops at the first failure, so the caller never gets an
// order that lacks its lines or its refunded sum because a read failed.
Result<OrderRecord> order_by_id(Connection& conn, std::int64_t order_local_id) {
    auto stmt = conn.prepare(fmt::format("SELECT {} FROM orders WHERE local_id = ?1", kOrderColumns));
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind(1, order_local_id); !b) return fail(std::move(b.error()));
    auto has_row = stmt->step();
    if (!has_row) return fail(std::move(has_row.error()));
    // The missing order is caught here, before order_items_of, which would only give an empty list
    // for it.
    if (!*has_row) return fail(order_not_found(order_local_id));
    auto order = read_order_row(*stmt);
    if (!order) return order;
    auto items = order_items_of(conn, order_local_id);
    if (!items) return fail(std::move(items.error()));
    order->items = std::move(*items);
    // The refunded sum is not among kOrderColumns, so it takes a query of its own.
    auto refunded = order_refunded_total(conn, order_local_id);
    if (!refunded) return fail(std::move(refunded.error()));
    order->refunded_total = *refunded;
    return order;
}

}  // namespace tavolin::orders
