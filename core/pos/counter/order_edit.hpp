#pragma once

// The rewrite of a counter order still in the queue: its lines, customer, payment and discount replaced by what
// the queue screen sends, and everything that follows from them worked out again. The checks write nothing; one
// transaction then holds the new lines and their stock, the order's new columns, the account charge taken back,
// the "sale_amend" fiscal event and the "order.update" outbox row, so an edit the cloud would never hear of does
// not stay.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/pos/bills/order_input.hpp"
#include "core/pos/orders/records.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"

namespace tavolin::counter {

// Fields in the order of the array form.
struct EditOrderInput {
    std::optional<std::string> customer_name;
    std::string payment_method;  // "nakit", "kart", "parcali" or "meal_card"
    std::optional<double> cash_amount;
    std::optional<double> card_amount;
    std::optional<double> meal_card_amount;
    std::optional<std::string> meal_card_provider;
    std::vector<bills::NewOrderItemInput> items;
    std::optional<std::string> discount_type;
    std::optional<double> discount_value;
    std::optional<std::string> approver_pin;

    friend bool operator==(const EditOrderInput&, const EditOrderInput&) = default;
};

// An object (unknown keys skipped) or an array of the values in field order; `payment_method` and `items` are
// required, the rest may be missing or null.
Status from_json_strict(const nlohmann::json& value, EditOrderInput& out);

// The edit on a connection outside any transaction, under the caller's hold of the store lock; the order as
// stored afterwards. A counter order keeps its status, queue place, bill, note and payment status; it is never
// put on an account, and one that was charged to an account gets the charge back. Each edit raises the update
// revision by one and queues its own "order.update" row under a new key.
Result<orders::OrderRecord> edit_counter_order(store::Connection& conn, std::int64_t order_local_id,
                                               const EditOrderInput& input, const Clock& clock);

}  // namespace tavolin::counter
