#pragma once

// The cloud's body of a table order's "order.create" outbox row. A wire format shared with the cloud service:
// members of every object in ascending name order, every member present (null when empty), amounts as the order
// and its lines carry them.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/pos/accounts/ledger.hpp"
#include "core/pos/bills/order_input.hpp"
#include "core/pos/orders/records.hpp"
#include "core/pos/orders/session_view.hpp"

namespace tavolin::bills {

// One object per modifier: id, modifier_uid (from the map), name, price_delta, qty. The companion item a box
// menu's modifier stands for is not carried.
nlohmann::json order_modifiers_json(std::span<const SelectedModifier> modifiers,
                                    const std::map<std::int64_t, std::string>& modifier_uids);

// The body from the bill after the order was written, the stored order and the lines as sent. A line's business
// is its menu item's from the map, else its own, else 1. Pure: reads nothing.
nlohmann::json table_order_sync_payload(const orders::SessionView& bill, const orders::OrderRecord& order,
                                        std::span<const NewOrderItemInput> lines, std::string_view idempotency_key,
                                        const std::map<std::int64_t, std::string>& menu_item_uids,
                                        const std::map<std::int64_t, std::string>& modifier_uids,
                                        const std::map<std::int64_t, std::int64_t>& menu_item_businesses,
                                        std::string_view day);

// The body of a counter sale's "order.counter.create" row from the stored order, the lines and delivery block as
// sent, and the account charged (none when the sale is not charged to one or the account cannot be read). Lines
// take their business as table orders do. Pure: reads nothing.
nlohmann::json counter_order_sync_payload(const orders::OrderRecord& order, std::span<const NewOrderItemInput> lines,
                                          const std::optional<orders::DeliveryInfo>& delivery,
                                          std::string_view idempotency_key,
                                          const std::optional<accounts::ArAccount>& account,
                                          const std::map<std::int64_t, std::string>& menu_item_uids,
                                          const std::map<std::int64_t, std::string>& modifier_uids,
                                          const std::map<std::int64_t, std::int64_t>& menu_item_businesses);

// The body of a counter order's "order.update" row from the order as stored after the change, at its update
// revision: amounts, customer, payment method and totals, with `items` only when given (an edit of the lines sends
// them, a payment method change does not). Pure: reads nothing.
nlohmann::json order_update_payload(const orders::OrderRecord& order, std::string_view idempotency_key,
                                    std::int64_t rev, std::optional<nlohmann::json> items = std::nullopt);

// The `items` of an edited order's "order.update" row: one object per stored line, members in name order, the
// menu item's uid from the map (null without one). Pure: reads nothing.
nlohmann::json order_update_items(std::span<const orders::OrderItemRecord> lines,
                                  const std::map<std::int64_t, std::string>& menu_item_uids,
                                  const std::map<std::int64_t, std::string>& modifier_uids);

}  // namespace tavolin::bills
