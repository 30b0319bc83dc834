#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/pos/bills/add_order.hpp"
#include "core/pos/bills/send_order.hpp"
#include "core/pos/orders/records.hpp"
#include "core/pos/orders/session_view.hpp"
#include "core/pos/printing/printing.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// Orders on a table bill: pos_send_order, pos_quick_item_add, pos_bundle_consumption, pos_void_order, and the
// copies of an order's tickets: pos_reprint_masa_ticket, pos_reprint_ticket.
void register_order_commands(CommandTable& table);

// The order with its lines. The tickets print after the commit, without the store lock; a failed print answers
// "Siparis kaydedildi (<ref>) ancak yazici hatasi: …" and the order stays. A repeat with the same client request
// id answers the same order, queues nothing new and prints the tickets again.
Result<orders::OrderRecord> pos_send_order(App& app, bills::SendOrderInput input,
                                           std::optional<std::string> client_request_id);
// One ad-hoc or menu line on the kitchen ticket. A free ad-hoc item (no menu item, at most 0.01 lira) needs the
// discount capability and a manager's approval; the approver is kept on the order and in the audit log.
Result<orders::OrderRecord> pos_quick_item_add(App& app, std::int64_t session_id, std::string name, double unit_price,
                                               std::int64_t qty, std::optional<std::int64_t> menu_item_id,
                                               std::optional<std::string> approver_pin);
// What the bill's box menus cover of their included items; any bill id, an unknown one giving [].
Result<nlohmann::ordered_json> pos_bundle_consumption(App& app, std::int64_t session_id);

// Voids a whole order of an open bill, or a counter order, and answers the bill after it (an empty bill view for a
// counter order); a sync pass is asked for only after a void.
Result<orders::SessionView> pos_void_order(App& app, std::int64_t order_id, std::string reason,
                                           std::optional<std::string> approver_pin);

// The banner of a table order's copies, and the note line of a counter ticket's copy (plain hyphen).
inline constexpr std::string_view kTableCopyBanner = "KOPYA / SURET — HAZIRLAMAYIN";
inline constexpr std::string_view kCounterCopyNote = "*** KOPYA / SURET - HAZIRLAMAYIN ***";

// The order's station tickets again, each marked as a copy, on the stations' printers; "adisyon bulunamadi: 0"
// for a counter order. Null, or the first failing station's print error (the others still print). Nothing but
// the print log is written; the store lock is held for the reads only.
printing::PrintResult pos_reprint_masa_ticket(App& app, std::int64_t order_id);
// The whole order as one counter ticket on the default target, its note led by the copy line. Null or the print
// error. Neither reprint looks at the order's state: a void order prints like any other.
printing::PrintResult pos_reprint_ticket(App& app, std::int64_t order_id);

// The shared body of the two sending commands.
Result<orders::OrderRecord> create_order_in_session(App& app, const bills::SendOrderInput& input,
                                                    const std::optional<std::string>& client_request_id,
                                                    const std::optional<bills::FreeItemApproval>& approval);

}  // namespace tavolin::app
