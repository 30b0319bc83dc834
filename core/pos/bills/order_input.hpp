#pragma once

// An order line as the user interface sends it, the reader of a list of them from a command's arguments, and the
// check that a line priced differently from the menu is allowed.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/pos/orders/records.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::bills {

using orders::SelectedModifier;
using store::Connection;

// Fields in the order of the array form of a line.
struct NewOrderItemInput {
    std::optional<std::int64_t> menu_item_id;  // none for a free-text (quick) line
    std::string name;
    std::int64_t qty = 1;
    double unit_price = 0;  // lira, VAT included, before modifier deltas
    std::vector<SelectedModifier> modifiers;
    std::optional<std::string> line_note;
    std::string station = "kitchen";
    std::optional<std::string> pay_method;
    std::optional<std::string> allergy_note;
    std::optional<std::int64_t> course;
    std::string service_type = "dinein";
    std::optional<std::int64_t> business_id;

    friend bool operator==(const NewOrderItemInput&, const NewOrderItemInput&) = default;
};

// One line from an object (keys matched exactly, unknown keys skipped, `name` required, the others defaulted when
// absent, null only where the field is optional) or from an array of the values in field order (2 to 12 of
// them). Integers must be JSON integers in the signed 64-bit range. Repeated keys are refused by the strict parse
// the IPC layer runs before any reader sees the value.
Result<NewOrderItemInput> read_new_order_item(const nlohmann::json& value);
// A JSON array of lines; the first bad element fails the whole list.
Result<std::vector<NewOrderItemInput>> read_new_order_items(const nlohmann::json& value);

// The decoding the command table uses for a line argument.
Status from_json_strict(const nlohmann::json& value, NewOrderItemInput& out);

// The menu item ids of the lines that have one, in line order.
std::vector<std::int64_t> collect_line_menu_item_ids(std::span<const NewOrderItemInput> lines);
// The id of every modifier that has one, line after line.
std::vector<std::int64_t> collect_line_modifier_ids(std::span<const NewOrderItemInput> lines);

// The business of each line as the assignment of businesses decides it, in line order: none everywhere with fewer
// than two active businesses. Never fails.
std::vector<std::optional<std::int64_t>> assign_order_line_businesses(Connection& conn,
                                                                      std::span<const NewOrderItemInput> lines);

// A line with a menu item counts as priced differently when the item cannot be read, when its unit price is not
// finite or lies more than 0.001 from the menu price, or when one of its modifiers is: a menu modifier whose delta
// lies more than 0.001 from that modifier's own delta, a modifier unknown to the menu (no id, or an id without a
// row) or a companion item carrying a non-zero delta. At the first such line the head office's discount
// capability is asked once; lines taken unchanged from the menu never ask. Lines without a menu item pass.
Status check_price_override_permission(Connection& conn, std::span<const NewOrderItemInput> lines);

}  // namespace tavolin::bills
