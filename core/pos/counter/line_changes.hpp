#pragma once

// Changes to single lines of an order already sent: one line lowered or voided with a reason, or chosen lines
// moved onto another open table bill as a new order there. Each checks first and writes nothing on a refusal;
// then one transaction holds the lines, their stock, both orders' and bills' money, the floor of what a bill has
// already collected, and every outbox row and fiscal event the change needs, so the cloud hears of every change
// that stays and of none that does not. Both run on the caller's connection under the caller's hold of the store
// lock, outside any transaction; the kitchen slips are the caller's, after it let the lock go.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/bills/order_input.hpp"
#include "core/pos/orders/records.hpp"
#include "core/pos/orders/session_view.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::counter {

struct AmendItemRequest {
    std::int64_t order_local_id = 0;
    std::int64_t item_local_id = 0;
    std::int64_t new_qty = 0;  // strictly below the stored quantity; 0 voids the line
    std::string reason;        // one of the void reasons
};

// The order after a change, with all its lines (void ones included) in line order, and the view of its bill when
// it belongs to one (none for a counter order).
struct ChangedOrder {
    orders::OrderRecord order;
    std::optional<orders::SessionView> bill;
};

// Lowers or voids one line of an open bill's order or of an unpaid counter order. The order's stock is given back
// and booked again for what is left on it (the removed part booked as waste for goods already prepared); the order
// and its bill are recomputed. A table order's stored "order.create" row is rewritten and sent again under its key;
// a counter order's money is worked out again and the cloud and the fiscal ledger hear of it ("order.update" and
// "sale_amend", or "order.status" void and "void_sale" when no live line is left).
Result<ChangedOrder> amend_order_item(store::Connection& conn, const AmendItemRequest& request, const Clock& clock);

struct MoveItemsRequest {
    std::int64_t from_order_local_id = 0;
    std::vector<std::int64_t> item_local_ids;
    std::int64_t target_session_local_id = 0;
};

struct MovedItems {
    orders::OrderRecord source;                      // what is left of the source order
    orders::OrderRecord moved;                       // the new order on the target bill
    std::optional<orders::SessionView> source_bill;  // none for a counter source
    orders::SessionView target_bill;
};

// Moves live lines of a sent order onto another open table bill as a new order (moved_from_order_id names the
// source); the lines keep everything but their order, and the source's discount is divided between what it keeps
// and the new order by their lines' totals, to the kuruş. The order number is drawn in a commit of its own before
// the move, so a refused move leaves a gap. Stock: the source's is booked again for what it keeps, the new order books
// the moved lines under its own uid, unless the source had no uid (those goods were booked once, under none).
Result<MovedItems> move_order_items(store::Connection& conn, const MoveItemsRequest& request, const Clock& clock);

// The order's live lines, in line order, as the lines of a new order: everything the line stores but its course
// and allergy note.
std::vector<bills::NewOrderItemInput> live_lines_as_inputs(std::span<const orders::OrderItemRecord> lines);

// The body of a table order's "order.create" row under `key`, from its bill and the lines given, with the uids,
// businesses and business day they need read on the caller's connection.
Result<std::string> table_order_create_payload(store::Connection& conn, const orders::SessionView& bill,
                                               const orders::OrderRecord& order,
                                               std::span<const bills::NewOrderItemInput> lines, std::string_view key,
                                               SysTime now);

// Rewrites the table order's "order.create" row under its stored key from its live lines and re-arms it, sent or
// not; an order without a stored key has no row and gets none. In the caller's transaction.
Status requeue_order_create(store::Connection& conn, const orders::SessionView& bill, const orders::OrderRecord& order,
                            SysTime now);

// The banner of an amendment's kitchen slip.
std::string amend_slip_title(std::int64_t new_qty);

// How a slip names a bill: its table's label, else its table number.
std::string bill_slip_name(const orders::SessionView& bill);

}  // namespace tavolin::counter
