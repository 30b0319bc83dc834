#pragma once

// The records in which orders, their lines and the cloud's remote orders are read back and handed on, and the
// reads that build them. JSON kept in text columns never fails a read: unreadable text reads as no modifiers, no
// items or no delivery block.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::orders {

using store::Connection;

// "adisyon bulunamadi: <id>", "siparis bulunamadi: <id>", "masa bulunamadi: <id>".
std::string session_not_found(std::int64_t session_local_id);
std::string order_not_found(std::int64_t order_local_id);
std::string table_not_found(std::int64_t table_id);

// A modifier chosen on a line, as the user interface sends it and as modifiers_json stores it.
struct SelectedModifier {
    std::string name;
    double price_delta = 0;  // lira added to the unit price per unit of the modifier
    std::optional<std::int64_t> id;
    std::optional<std::int64_t> menu_item_id;  // the side item a box menu's modifier stands for
    std::int64_t qty = 1;

    friend bool operator==(const SelectedModifier&, const SelectedModifier&) = default;
};

// The delivery block of a counter order (delivery_json).
struct DeliveryInfo {
    std::optional<std::string> name;
    std::optional<std::string> phone;
    std::optional<std::string> address;
    std::optional<std::string> note;

    // Every field null or white space only.
    [[nodiscard]] bool is_empty() const;
    friend bool operator==(const DeliveryInfo&, const DeliveryInfo&) = default;
};

struct OrderItemRecord {
    std::int64_t local_id = 0;
    std::optional<std::int64_t> menu_item_id;
    bool no_solo_ticket = false;
    std::string name_snapshot;
    std::int64_t qty = 0;
    double unit_price = 0;
    std::vector<SelectedModifier> modifiers;
    double line_total = 0;
    std::optional<std::string> line_note;
    std::string station;
    std::string status;
    std::optional<std::string> pay_method;
    std::optional<std::string> allergens;
    std::optional<std::string> allergy_note;
    std::int64_t course = 1;
    std::string service_type;
    std::int64_t business_id = 1;
    std::int64_t cost_cents = 0;

    friend bool operator==(const OrderItemRecord&, const OrderItemRecord&) = default;
};

struct OrderRecord {
    std::int64_t local_id = 0;
    std::optional<std::int64_t> server_id;
    std::int64_t local_order_no = 0;
    std::string local_order_ref;
    std::string status;
    double subtotal = 0;
    double total = 0;
    std::string currency;
    std::optional<std::string> customer_note;
    std::string created_at;
    std::optional<std::string> printed_at;
    std::optional<std::string> customer_name;
    std::optional<std::string> payment_method;
    std::optional<std::string> payment_status;
    std::optional<std::string> queue_status;
    std::optional<std::int64_t> queue_no;
    std::optional<std::string> day;
    std::optional<double> cash_amount;
    std::optional<double> card_amount;
    std::optional<double> meal_card_amount;
    std::optional<std::string> meal_card_provider;
    std::optional<std::string> discount_type;
    double discount_value = 0;
    double discount_applied = 0;
    std::string source;
    std::optional<DeliveryInfo> delivery;
    std::optional<std::int64_t> campaign_id;
    std::optional<std::string> campaign_name;
    // Filled by order_by_id only; 0 in every other read.
    double refunded_total = 0;
    std::vector<OrderItemRecord> items;

    friend bool operator==(const OrderRecord&, const OrderRecord&) = default;
};

// A line of a cloud order, as the cloud wrote it into items_json.
struct RemoteOrderItem {
    std::string name_snapshot;
    std::int64_t qty = 0;
    double unit_price = 0;
    double line_total = 0;
    std::optional<std::string> line_note;
    std::optional<std::string> station;
    std::optional<std::string> status;
    std::optional<std::string> menu_item_uid;
    std::vector<nlohmann::json> modifiers;  // kept as they came
    std::string service_type = "dine_in";   // the cloud's form; this device's own lines say "dinein"

    friend bool operator==(const RemoteOrderItem&, const RemoteOrderItem&) = default;
};

// One row of remote_orders as a bill shows it.
struct RemoteOrderRow {
    std::int64_t server_id = 0;
    std::optional<std::int64_t> table_id;
    std::optional<std::int64_t> session_server_id;
    std::string session_status;
    std::int64_t order_no = 0;
    std::string status;
    std::string source;
    double total = 0;
    std::optional<std::string> customer_note;
    std::optional<std::string> created_at;
    std::optional<std::string> updated_at;
    bool kds_prepared = false;
    std::vector<RemoteOrderItem> items;

    friend bool operator==(const RemoteOrderRow&, const RemoteOrderRow&) = default;
};

// The JSON forms, members in the order of the fields above.
void to_json(nlohmann::ordered_json& j, const SelectedModifier& m);
void to_json(nlohmann::ordered_json& j, const DeliveryInfo& d);
void to_json(nlohmann::ordered_json& j, const OrderItemRecord& item);
void to_json(nlohmann::ordered_json& j, const OrderRecord& order);
void to_json(nlohmann::ordered_json& j, const RemoteOrderItem& item);
void to_json(nlohmann::ordered_json& j, const RemoteOrderRow& row);

// One modifier from a JSON object: `name` required; `price_delta` 0, `id` and `menu_item_id` null and `qty` 1 when
// absent; unknown keys ignored.
Result<SelectedModifier> selected_modifier_from_json(const nlohmann::json& v);
// modifiers_json: text that does not read as a list of modifiers gives an empty list.
std::vector<SelectedModifier> read_selected_modifier(std::string_view json_text);
// The JSON array text written into modifiers_json.
std::string write_selected_modifiers(const std::vector<SelectedModifier>& modifiers);
// delivery_json: NULL, or text that is not a delivery object, gives no block; "{}" gives a block of four nulls.
std::optional<DeliveryInfo> read_delivery_info(const std::optional<std::string>& json_text);
// items_json: one unreadable item makes the whole list empty.
std::vector<RemoteOrderItem> read_remote_order_items(std::string_view json_text);

// The 28 order columns in the order read_order_row expects, for reads of one order and of a bill's orders.
extern const std::string_view kOrderColumns;
// One row selected with kOrderColumns, without its lines and with refunded_total 0.
Result<OrderRecord> read_order_row(const store::Statement& row);

// Every line of the order, voided lines included, in the order they were written.
Result<std::vector<OrderItemRecord>> order_items_of(Connection& conn, std::int64_t order_local_id);

// The order with its lines and its refunded total; "siparis bulunamadi: <id>" when there is no such order.
Result<OrderRecord> order_by_id(Connection& conn, std::int64_t order_local_id);

}  // namespace tavolin::orders
