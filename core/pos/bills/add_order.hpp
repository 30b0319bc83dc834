#pragma once

// Adding an order to a table bill, and the line operations that every order-creating path shares. Everything here
// runs on the caller's connection, under the caller's hold of the store lock and inside the caller's transaction:
// nothing begins or commits one, so a refusal after the numbering gives the number back with the rollback.

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/pos/bills/order_input.hpp"
#include "core/pos/orders/campaigns.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::bills {

// A coupon the user interface has already validated; it replaces the campaigns for its order.
struct AppliedCoupon {
    std::int64_t campaign_id = 0;
    std::string campaign_name;
    std::int64_t discount_cents = 0;

    friend bool operator==(const AppliedCoupon&, const AppliedCoupon&) = default;
};

// An object with all three members; integers must be JSON integers in the signed 64-bit range.
Status from_json_strict(const nlohmann::json& value, AppliedCoupon& out);
// The coupon's kuruş in lira, at most the subtotal and never below 0.
double coupon_discount(const AppliedCoupon& coupon, double subtotal);

// A new table order as the user interface sends it (snake_case keys).
struct SendOrderInput {
    std::int64_t session_id = 0;
    std::vector<NewOrderItemInput> items;
    std::optional<AppliedCoupon> coupon;
    std::optional<std::string> customer_note;

    friend bool operator==(const SendOrderInput&, const SendOrderInput&) = default;
};

// `session_id` and `items` required, `coupon` (all three members required) and `customer_note` optional or null;
// the lines read with read_new_order_items.
Status from_json_strict(const nlohmann::json& value, SendOrderInput& out);

// An earlier call with the same client request id made the order ("existing"), or this call did ("created").
struct AddOrderOutcome {
    enum class Kind { existing, created };
    Kind kind = Kind::created;
    std::int64_t order_local_id = 0;

    friend bool operator==(const AddOrderOutcome&, const AddOrderOutcome&) = default;
};

// Records the order on its open bill; the first refusal or database failure is returned and the caller rolls
// back. A non-empty client request id already stored returns that order before any other check.
Result<AddOrderOutcome> add_order(Connection& conn, const SendOrderInput& input,
                                  const std::optional<std::string>& client_request_id,
                                  SysTime now = std::chrono::system_clock::now());

// Quantities, prices, modifier deltas and quantities and the line total, line after line; each refusal ends with
// the line's name.
Status validate_order_lines(std::span<const NewOrderItemInput> lines);
// "urun su an satista degil (taslak/stok-disi): <name>" for a menu item switched off; an item not in the local
// menu and a free-text line pass.
Status check_items_available(Connection& conn, std::span<const NewOrderItemInput> lines);
// "urun bulunamadi: <id>" for a line that names a menu item the local menu does not have. For lines a person
// picks now; lines carried over from stored orders may name an item deleted since and skip this.
Status check_items_exist(Connection& conn, std::span<const NewOrderItemInput> lines);
// The items' daily sales limits against what the open day has sold (lines of voided orders left out), the
// order's earlier lines counted too. No open day: every line passes.
Status check_daily_qty_limits(Connection& conn, std::span<const NewOrderItemInput> lines);
// The bill's tenant; a missing bill is an error.
Result<std::int64_t> session_tenant_id(Connection& conn, std::int64_t session_local_id);
// Writes one line with the snapshots it keeps for life (VAT rate, allergens, menu revision, business, cost, ticket
// flag). A business given by the caller wins over the item's and the line's own.
Status insert_order_item(Connection& conn, std::int64_t order_local_id, const NewOrderItemInput& line,
                         std::int64_t campaign_discount_cents, std::optional<std::int64_t> line_business);
// Writes all of an order's lines, each with its business as the venue's businesses assign it and its share of the
// campaign's (line index, kuruş) shares.
Status insert_order_items(Connection& conn, std::int64_t order_local_id, std::span<const NewOrderItemInput> lines,
                          std::span<const std::pair<std::size_t, std::int64_t>> campaign_shares);

// What the campaign engine reads of the lines, in line order.
std::vector<orders::CampaignLineInput> campaign_lines(std::span<const NewOrderItemInput> lines);
// The campaign's kuruş on the line at `index` of its (line index, kuruş) shares; 0 when it has none.
std::int64_t campaign_line_share(std::span<const std::pair<std::size_t, std::int64_t>> shares, std::size_t index);

// A coupon's or a campaign's discount on an order; each caller names its type, as the two sales differ there.
struct OrderDiscount {
    double amount = 0;
    double value = 0;
    std::optional<std::string> type;
    std::optional<std::int64_t> campaign_id;
    std::optional<std::string> campaign_name;
    std::vector<std::pair<std::size_t, std::int64_t>> line_cents;
};
OrderDiscount coupon_order_discount(const AppliedCoupon& coupon, double subtotal);
// The campaign engine's best discount on the lines; none when no campaign applies.
Result<std::optional<OrderDiscount>> campaign_order_discount(Connection& conn, std::span<const NewOrderItemInput> lines,
                                                             bool count_bill, std::int64_t session_local_id,
                                                             SysTime now);

// id → uid of the menu items (rows without a uid left out), of the menu modifiers, and id → business of the menu
// items. An empty id list reads nothing.
Result<std::map<std::int64_t, std::string>> menu_item_uids(Connection& conn, std::span<const std::int64_t> ids);
Result<std::map<std::int64_t, std::string>> modifier_uids(Connection& conn, std::span<const std::int64_t> ids);
Result<std::map<std::int64_t, std::int64_t>> menu_item_businesses(Connection& conn, std::span<const std::int64_t> ids);

}  // namespace tavolin::bills
