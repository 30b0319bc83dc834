#pragma once

// The store side of sending an order to a table bill: the price check, the order, then the bill's totals, the
// order read back and its "order.create" outbox row. The caller holds the store lock
// for the whole call and prints after letting it go.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/pos/bills/add_order.hpp"
#include "core/pos/orders/records.hpp"
#include "core/pos/orders/session_view.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::bills {

// A free ad-hoc item passed the manager approval; `approved_by` is the manager whose PIN was given, none when the
// approval needed no PIN (then the logged-in member, if any, is the approver).
struct FreeItemApproval {
    std::optional<std::int64_t> approved_by;
};

struct RecordedTableOrder {
    AddOrderOutcome outcome;
    orders::OrderRecord order;  // as stored, with its lines
    orders::SessionView bill;   // the bill's row after the order was written, without its orders
};

// Runs on a connection that is not inside a transaction, and opens one for the whole send. Refusals up to and
// including add_order's roll back and leave nothing. Once the order is recorded a later failure (totals, read
// back, outbox row, key) commits what was done and is returned; a repeat with the same client request id reaches
// those steps again through "existing" and completes them, and the outbox keeps one row per key. With an
// approval, a created order stores its approver and writes an audit row.
Result<RecordedTableOrder> record_table_order(Connection& conn, const SendOrderInput& input,
                                              const std::optional<std::string>& client_request_id,
                                              const std::optional<FreeItemApproval>& approval = std::nullopt,
                                              SysTime now = std::chrono::system_clock::now());

// The one line of a quick item: kitchen station, dine-in, nothing else set.
NewOrderItemInput quick_item_line(std::optional<std::int64_t> menu_item_id, std::string name, double unit_price,
                                  std::int64_t qty);

// A quick item is free when it has no menu item and costs at most 0.01 lira; only then it needs the discount
// capability and a manager's approval.
bool is_free_quick_item(std::optional<std::int64_t> menu_item_id, double unit_price);

}  // namespace tavolin::bills
