/*
 * Records orders on bills and prints their tickets, keeping store work and printer work apart.
 * Both sending commands end in create_order_in_session, which writes the order in one unit and
 * prints from the returned records, so a printer error can only come after the commit. The
 * reprints follow the same pattern: read in a unit, then print from the copy. Voiding changes the
 * store and asks for a sync, and the bundle query only reads.
 */
#include "app/pos_commands/order_commands.hpp"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <utility>

#include "app/dispatch/command_helpers.hpp"
#include "app/pos_commands/printing_commands.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/agent/current_config.hpp"
#include "core/pos/bills/void_order.hpp"
#include "core/pos/documents/tickets.hpp"
#include "core/pos/orders/bundles.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/text.hpp"

namespace tavolin::app {
namespace {

using Json = nlohmann::ordered_json;

// Shared by first prints and table reprints. print_with_agent supplies the agent and the config,
// and the callback adds the store and the records. Leaving banner_label out gives a ticket with no
// banner.
printing::PrintResult print_tickets(App& app, const store::StoreHandle& store, const orders::SessionView& bill,
                                    const orders::OrderRecord& order,
                                    const std::optional<std::string>& banner_label = std::nullopt) {
    return print_with_agent(app, [&](agent::AgentHandle& agent, const config::Config& config) {
        return documents::print_station_tickets(banner_label, agent, store, config, bill, order);
    });
}

// Carries both records out of one unit, so the bill and the order printed together were read under
// the same hold of the lock.
struct BillAndOrder {
    orders::SessionView bill;
    orders::OrderRecord order;
};

}  // namespace

Result<orders::OrderRecord> create_order_in_session(App& app, const bills::SendOrderInput& input,
                                                    const std::optional<std::string>& client_request_id,
                                                    const std::optional<bills::FreeItemApproval>& approval) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    const auto clock = clock_of(app);

    // Stamped under the hold: an order timed before a day close and written after the next opening would fall into
    // no day.
    auto recorded = (*store)->with_unit([&](store::Connection& c) -> Result<bills::RecordedTableOrder> {
        // Runs in the same unit as the write: a failed check leaves before anything is recorded,
        // and no other holder of the store lock can change the items between the check and the
        // write.
        if (auto s = bills::check_items_exist(c, input.items); !s) return fail(std::move(s.error()));
        return bills::record_table_order(c, input, client_request_id, approval, clock->now());
    });
    // Leaves before printing, so the kitchen gets no ticket for an order that was not recorded.
    if (!recorded) return fail(std::move(recorded.error()));

    // The store lock is free again: other commands go on while the printers work.
    const auto printed = print_tickets(app, **store, recorded->bill, recorded->order);
    return answer_after_print(app, printed, std::move(recorded->order), [&](const std::string& error) {
        return "Siparis kaydedildi (" + recorded->order.local_order_ref + ") ancak yazici hatasi: " + error +
               " — yazici baglantisini kontrol edip 'Mutfaga Gonder'e TEKRAR basabilirsiniz (ayni siparis icin "
               "yeni kayit OLUSMAZ, yalnizca fis yeniden basilir)";
    });
}

Result<orders::OrderRecord> pos_send_order(App& app, bills::SendOrderInput input,
                                           std::optional<std::string> client_request_id) {
    // No approval is passed, since this command has no PIN to gather one with. The request id goes
    // down to the record step, where a repeat is matched.
    return create_order_in_session(app, input, client_request_id, std::nullopt);
}

Result<orders::OrderRecord> pos_quick_item_add(App& app, std::int64_t session_id, std::string name, double unit_price,
                                               std::int64_t qty, std::optional<std::int64_t> menu_item_id,
                                               std::optional<std::string> approver_pin) {
    std::optional<bills::FreeItemApproval> approval;
    // By the rule in the header, an ad-hoc line at 0.01 enters this branch, while one at 5.00 or a
    // menu item at 0.00 skips it and leaves approval empty.
    if (bills::is_free_quick_item(menu_item_id, unit_price)) {
        // The capability comes first, so without it the PIN is not looked at. This unit ends
        // before create_order_in_session opens its own, which is why the approver has to be
        // carried over in approval.
        auto approved = unit(app, [&](store::Connection& c, const Clock& clock) -> Result<staff::ManagerApproval> {
            if (auto s = staff::require_capability(c, staff::CapabilityKind::discount); !s) {
                return fail(std::move(s.error()));
            }
            return staff::require_manager_approval(c, approver_pin, clock);
        });
        if (!approved) return fail(std::move(approved.error()));
        approval = bills::FreeItemApproval{approved->approved_by};
    }
    bills::SendOrderInput input;
    input.session_id = session_id;
    input.items.push_back(bills::quick_item_line(menu_item_id, std::move(name), unit_price, qty));
    // The command has no request id to pass, so the matching of repeats that pos_send_order offers
    // does not apply to quick items.
    return create_order_in_session(app, input, std::nullopt, approval);
}

Result<nlohmann::ordered_json> pos_bundle_consumption(App& app, std::int64_t session_id) {
    auto rows = unit(app, [&](store::Connection& c) { return orders::bundle_included_usage(c, session_id); });
    if (!rows) return fail(std::move(rows.error()));
    // Made an array from the start: a default Json is null, and a bill without rows must answer
    // [].
    Json out = Json::array();
    for (const auto& row : *rows) out.push_back(row);
    return out;
}

Result<orders::SessionView> pos_void_order(App& app, std::int64_t order_id, std::string reason,
                                           std::optional<std::string> approver_pin) {
    auto voided = unit(app, [&](store::Connection& c, const Clock& clock) {
        // The reason and the PIN are moved out of the handler's parameters, so this body can run
        // only once. A second run would see moved-from strings.
        return bills::void_order(c, {order_id, std::move(reason), std::move(approver_pin)}, clock);
    });
    if (!voided) return fail(std::move(voided.error()));
    spawn_background_sync(app);
    return voided;
}

printing::PrintResult pos_reprint_masa_ticket(App& app, std::int64_t order_id) {
    auto store = shared_store(app);
    // A PrintResult carries its error as a plain string, so store errors are flattened with full()
    // here and below.
    if (!store) return std::unexpected(store.error().full());
    // The bill view is worked out for the time of the reprint, not for the time the order was
    // placed.
    const SysTime now = now_of(app);
    auto read = (*store)->with_unit([&](store::Connection& c) -> Result<BillAndOrder> {
        auto order = orders::order_by_id(c, order_id);
        if (!order) return fail(std::move(order.error()));
        // The command is given only an order id, so the bill has to be found through the order
        // before its view can be read.
        auto session = documents::order_session_of(c, order_id);
        if (!session) return fail(std::move(session.error()));
        auto bill = orders::session_view(c, *session, now);
        if (!bill) return fail(std::move(bill.error()));
        return BillAndOrder{std::move(*bill), std::move(*order)};
    });
    if (!read) return std::unexpected(read.error().full());
    // Takes the same path as the first print, but with the banner set. The unit has ended, so the
    // printers do not hold up the store.
    return print_tickets(app, **store, read->bill, read->order, std::string(kTableCopyBanner));
}

printing::PrintResult pos_reprint_ticket(App& app, std::int64_t order_id) {
    auto store = shared_store(app);
    if (!store) return std::unexpected(store.error().full());
    auto order = (*store)->with_unit([&](store::Connection& c) { return orders::order_by_id(c, order_id); });
    if (!order) return std::unexpected(order.error().full());
    // Looked up after the order is read, so an unknown order is reported ahead of a missing print
    // service.
    auto agent = app.state().get<agent::AgentHandle>();
    if (!agent) return std::unexpected(std::string("yazdirma servisi hazir degil"));
    const config::Config config = agent::current_config(agent.get());
    // One counter ticket of the whole order: no station split and no business codes.
    printer::Payload ticket = documents::build_order_ticket(**store, *order);
    // Trimming makes a note of blanks count as none: "  " becomes the copy line alone, while
    // "acele" becomes the copy line, a line break and then "acele".
    if (!ticket.note || trim(*ticket.note).empty()) {
        ticket.note = std::string(kCounterCopyNote);
    } else {
        ticket.note = fmt::format("{}\n{}", kCounterCopyNote, *ticket.note);
    }
    return printing::print_to_target(*agent, store->get(), config, ticket);
}

// Commands that print are registered with printing, the others with task. The argument names stand
// in the order of each handler's parameters after app.
void register_order_commands(CommandTable& table) {
    table.printing("pos_send_order", {"input", "clientRequestId"}, &pos_send_order);
    table.printing("pos_quick_item_add", {"sessionId", "name", "unitPrice", "qty", "menuItemId", "approverPin"},
                   &pos_quick_item_add);
    table.task("pos_bundle_consumption", {"sessionId"}, &pos_bundle_consumption);
    table.task("pos_void_order", {"orderId", "reason", "approverPin"}, &pos_void_order);
    table.printing("pos_reprint_masa_ticket", {"orderId"}, &pos_reprint_masa_ticket);
    table.printing("pos_reprint_ticket", {"orderId"}, &pos_reprint_ticket);
}

}  // namespace tavolin::app
