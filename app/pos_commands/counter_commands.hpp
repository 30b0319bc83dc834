#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/pos/counter/counter_sale.hpp"
#include "core/pos/counter/order_edit.hpp"
#include "core/pos/orders/records.hpp"
#include "core/pos/orders/session_view.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/printer/payload.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// The counter area: pos_create_order_counter, pos_unpaid_counter_orders, pos_mark_counter_paid, the queue
// (pos_list_queue, pos_set_order_status, pos_get_order) and the changes after a sale (pos_change_payment_method,
// pos_cancel_counter_order, pos_update_order, pos_convert_counter_to_session) and pos_print_all_tickets.
void register_counter_commands(CommandTable& table);

// The sale, then without the store lock: the station tickets (or the skip row), the drawer for a cash taking of
// this call, the customer slip(s), a sync request and a fiscal export. A failed ticket answers
// "POS_ERR:PRINT_FAILED_ORDER_SAVED:…" and the sale stays. A repeated client request id prints again but never
// opens the drawer.
Result<orders::OrderRecord> pos_create_order_counter(App& app, counter::CreateOrderInput input);
// The unpaid counter orders created in the business day `day`.
Result<nlohmann::ordered_json> pos_unpaid_counter_orders(App& app, std::string day);
// True when this call marked the order paid; the drawer opens for a cash part.
Result<bool> pos_mark_counter_paid(App& app, std::int64_t order_local_id);

// The queue of `day` (else the current business day) as QueueEntry objects.
Result<nlohmann::ordered_json> pos_list_queue(App& app, std::optional<std::string> day);
// Moves a counter order in the queue; a sync request follows.
Result<orders::OrderRecord> pos_set_order_status(App& app, std::int64_t order_id, std::string status);
// Any order, read only.
Result<orders::OrderRecord> pos_get_order(App& app, std::int64_t order_id);
// The whole total to cash or card; a sync request follows. Nothing is printed.
Result<orders::OrderRecord> pos_change_payment_method(App& app, std::int64_t order_id, std::string payment_method);
// Voids a counter order; a sync request follows. Nothing is printed.
Result<orders::OrderRecord> pos_cancel_counter_order(App& app, std::int64_t order_id, std::optional<std::string> reason,
                                                     std::optional<std::string> approver_pin);

// The bound on each ticket of pos_print_all_tickets; the application state may carry a shorter one (tests).
struct TicketReprintBound {
    std::chrono::milliseconds each{30'000};
};

// The tickets of every non-void counter order of `day` (else the current business day) again, in queue order,
// one at a time on the main printer, each bounded; a failed or timed-out ticket is skipped and written to standard
// error. Answers {printed, failed}.
Result<nlohmann::ordered_json> pos_print_all_tickets(App& app, std::optional<std::string> day);

// The edit of a queued counter order, then a sync request. With `reprint` its order ticket is printed on the
// default printer after the store lock is let go; a failed print answers
// "Siparis guncellendi ancak yazici hatasi: …" and the edit stays with its outbox row.
Result<orders::OrderRecord> pos_update_order(App& app, std::int64_t order_id, counter::EditOrderInput input,
                                             bool reprint);
// A pay-later counter order moved onto a new bill of a free table. The local checks run first; the table is then
// claimed in the cloud without the store lock (only the cloud's refusal stops the move) and the move checks again
// as it writes. A repeat for the table the order already went to claims nothing and answers that bill.
Result<orders::SessionView> pos_convert_counter_to_session(App& app, std::int64_t order_id, std::int64_t table_id,
                                                           std::int64_t guest_count);

}  // namespace tavolin::app
