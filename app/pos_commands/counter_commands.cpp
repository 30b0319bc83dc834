/*
 * Answers the counter order commands by joining the store, the printers, the cash drawer and the
 * cloud. The main database work of a command runs as a unit on the shared store, and its failure
 * is returned before anything is printed or a sync is asked for. Device steps come after that unit
 * and work on the record it gave back, so a printer fault cannot undo what is stored. Commands
 * that only read end once their record or JSON is built. The last function ties the command names
 * to the functions.
 */
#include "app/pos_commands/counter_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "app/dispatch/command_helpers.hpp"
#include "app/pos_commands/printing_commands.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/agent/current_config.hpp"
#include "core/config/logging.hpp"
#include "core/pos/counter/order_changes.hpp"
#include "core/pos/counter/pay_later.hpp"
#include "core/pos/counter/queue.hpp"
#include "core/pos/counter/to_table.hpp"
#include "core/pos/documents/bill_documents.hpp"
#include "core/pos/documents/customer_slip.hpp"
#include "core/pos/documents/tickets.hpp"
#include "core/pos/printing/print_log.hpp"
#include "core/pos/printing/printing.hpp"
#include "core/pos/store/pos_settings.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/pos/tables/table_claim.hpp"
#include "core/util/bounds.hpp"

namespace tavolin::app {
namespace {

constexpr std::string_view kLogTarget = "tavolin_dozadid_lib::pos_commands";

using Json = nlohmann::ordered_json;

// The local handle keeps the agent alive while its configuration is read. The caller gets a Config
// by value, so the steps of one command can share the same printer list and target even if the
// agent's settings change meanwhile.
config::Config config_of(App& app) {
    auto agent = app.state().get<agent::AgentHandle>();
    return agent::current_config(agent.get());
}

// The target of the printer entry chosen for the configured target, or the configured target
// itself when no entry is found, so the caller gets a value to print to either way.
std::string default_target(const config::Config& config) {
    if (const auto* entry = printing::select_printer(config.printers, config.target)) return entry->target;
    return config.target;
}

// Runs after the sale is stored and returns nothing, so a slip that fails cannot change the
// command's answer. The slip is built and split in one unit; the printing follows outside it.
void print_slips(App& app, const store::StoreHandle& store, const config::Config& config,
                 const orders::OrderRecord& order) {
    std::vector<printer::Payload> slips = store.with_unit(
        [&](store::Connection& c) { return documents::split_customer_slip(c, documents::customer_slip(c, order)); });
    const std::string fallback = default_target(config);
    std::vector<std::string> targets;
    // A single slip goes to the default printer without any lookup. Only a split order needs a
    // target for each slip, picked with the configured printers as the known ones.
    if (slips.size() == 1) {
        targets.push_back(fallback);
    } else {
        std::vector<std::string> known;
        for (const auto& p : config.printers) known.push_back(p.target);
        targets = documents::business_receipt_targets(store, slips, known, fallback);
    }
    for (std::size_t i = 0; i < slips.size(); ++i) {
        // The target list may be shorter than the slips: with three slips and two targets, the
        // slip at index 2 goes to the fallback instead of reading past the end.
        const std::string& target = i < targets.size() ? targets[i] : fallback;
        print_after_commit(fmt::format("musteri sira fisi basilamadi ({})", target),
                           [&] { return print_payload(app, config, slips[i], target); });
    }
}

}  // namespace

// The order of steps matters: store the sale, print the tickets, open the drawer, and only then
// report a ticket failure. The money has been taken by that time, so a printer fault must not keep
// the drawer shut.
Result<orders::OrderRecord> pos_create_order_counter(App& app, counter::CreateOrderInput input) {
    // A percentage above 100 counts as 100 and a value not above 0 as no discount; only an amount beyond what the
    // program takes is refused.
    if (input.discount_value && input.discount_type != "yuzde") {
        // Checked before the store is touched, so a refused amount leaves nothing behind. Every
        // discount type other than "yuzde", an unset one included, is treated as an amount.
        if (auto refused = amount_over_bound("İndirim", *input.discount_value)) return fail(std::move(*refused));
    }
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    const auto clock = clock_of(app);
    auto sale =
        (*store)->with_unit([&](store::Connection& c) { return counter::record_counter_sale(c, input, *clock); });
    if (!sale) return fail(std::move(sale.error()));
    // A reference into `sale`, not a copy. It is used up to the customer slips, so the move out of
    // `sale->order` has to stay in the last statement.
    const orders::OrderRecord& order = sale->order;

    // Read in a unit of its own after the sale. There is no error return here, because the order
    // already exists and the caller must not be told that it failed.
    const store::PosSettings settings = documents::pos_settings_or_default(
        (*store)->with_unit([](store::Connection& c) { return store::load_pos_settings(c); }));
    const config::Config config = config_of(app);

    std::optional<std::string> ticket_failure;
    const auto flags = documents::line_ticket_flags(order.items);
    // One line that is neither void nor marked `no_solo_ticket` is enough to print. Two marked
    // lines give false and lead to the skip row; adding one ordinary line gives true, and the
    // whole order is handed to the ticket printing. An order without lines gives false too.
    const bool any_ticket =
        std::any_of(flags.begin(), flags.end(), [](const auto& f) { return !f.no_solo_ticket && !f.is_void; });
    if (any_ticket) {
        // The callback ignores the configuration it is offered and uses the one read above, so
        // tickets, drawer and slips of this sale agree on the printers.
        auto printed = print_with_agent(app, [&](agent::AgentHandle& agent, const config::Config&) {
            return documents::print_order_tickets(std::nullopt, agent, **store, config, order);
        });
        // Kept for later instead of returned at once, so that the drawer step still runs.
        if (!printed) ticket_failure = printed.error();
    } else {
        const std::string label = fmt::format("#{}", order.queue_no.value_or(0));
        // Leaves a trace that the missing ticket was intended. If the row cannot be written, the
        // sale goes on with a warning.
        auto logged = (*store)->with_unit([&](store::Connection& c) {
            return printing::insert_print_log(c, "order_ticket_atlandi", label, true,
                                              "kural: sepette yalnız 'tek başına fiş çıkarmayan' ürünler var",
                                              std::nullopt);
        });
        if (!logged) log::warn(kLogTarget, "print_log yazilamadi: {}", logged.error().full());
    }

    // `existing` marks a sale that was stored by an earlier call; without this test a resent
    // request would open the drawer a second time.
    if (!sale->existing && settings.drawer_auto_open &&
        counter::order_has_cash_part(order.payment_status, order.payment_method, order.cash_amount)) {
        if (auto opened = open_cash_drawer(app, config); !opened) {
            log::warn(kLogTarget, "nakit tahsilat: kasa cekmecesi acilamadi: {}", opened.error());
        }
    }

    // Returning here also skips the customer slips. The order is stored all the same, so the sync
    // is still requested before the error goes out.
    if (ticket_failure) {
        // The sale's fiscal events stay pending until the next export: none starts after a failed ticket.
        spawn_background_sync(app);
        return fail("POS_ERR:PRINT_FAILED_ORDER_SAVED:Siparis kaydedildi ancak yazici hatasi: " + *ticket_failure);
    }
    if (settings.customer_slip_enabled) print_slips(app, **store, config, order);
    spawn_background_sync(app);
    spawn_fiscal_flush(app);
    return std::move(sale->order);
}

Result<nlohmann::ordered_json> pos_unpaid_counter_orders(App& app, std::string day) {
    auto rows = unit(app, [&](store::Connection& c) { return counter::unpaid_counter_orders(c, day); });
    if (!rows) return fail(std::move(rows.error()));
    Json out = Json::array();
    for (const auto& r : *rows) {
        out.push_back(Json{{"customerName", store::or_null<Json>(r.customer_name)},
                           {"orderLocalId", r.order_local_id},
                           {"orderRef", r.order_ref},
                           {"total", store::finite_or_null<Json>(r.total)}});
    }
    return out;
}

// The answer false means that this call changed nothing, and it returns before the sync and the
// drawer. A second call for an order already marked therefore has no side effects.
Result<bool> pos_mark_counter_paid(App& app, std::int64_t order_local_id) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    const auto clock = clock_of(app);
    auto marked = (*store)->with_unit(
        [&](store::Connection& c) { return counter::mark_counter_paid(c, order_local_id, clock->now()); });
    if (!marked) return fail(std::move(marked.error()));
    if (!*marked) return false;
    spawn_background_sync(app);

    // The order is read again after the marking, so the cash test sees the payment as it is now
    // stored. If that read fails, the condition is false: the drawer stays shut and the command
    // still answers true.
    auto due = (*store)->with_unit([&](store::Connection& c) {
        auto order = orders::order_by_id(c, order_local_id);
        const auto settings = documents::pos_settings_or_default(store::load_pos_settings(c));
        return order && settings.drawer_auto_open &&
               counter::order_has_cash_part(order->payment_status, order->payment_method, order->cash_amount);
    });
    if (due) {
        if (auto opened = open_cash_drawer(app, config_of(app)); !opened) {
            log::warn(kLogTarget, "pay_later tahsilat: kasa cekmecesi acilamadi: {}", opened.error());
        }
    }
    return true;
}

Result<nlohmann::ordered_json> pos_list_queue(App& app, std::optional<std::string> day) {
    const std::string asked = day ? std::move(*day) : current_business_day(app);
    auto entries = unit(app, [&](store::Connection& c) { return counter::list_queue(c, asked); });
    if (!entries) return fail(std::move(entries.error()));
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(entries->size());
    // Each entry is written straight into the new element at the end of the array, which avoids a
    // temporary object and a copy. The capacity was reserved above.
    for (const auto& e : *entries) to_json(out.emplace_back(), e);
    return out;
}

// The unit supplies the time for the change. A refused change returns its error as it is and asks
// for no sync, as in the payment and cancel commands below.
Result<orders::OrderRecord> pos_set_order_status(App& app, std::int64_t order_id, std::string status) {
    auto order = unit(
        app, [&](store::Connection& c, SysTime now) { return counter::set_order_status(c, order_id, status, now); });
    if (!order) return order;
    spawn_background_sync(app);
    return order;
}

Result<orders::OrderRecord> pos_get_order(App& app, std::int64_t order_id) {
    return unit(app, [&](store::Connection& c) { return orders::order_by_id(c, order_id); });
}

Result<orders::OrderRecord> pos_change_payment_method(App& app, std::int64_t order_id, std::string payment_method) {
    auto order = unit(app, [&](store::Connection& c, const Clock& clock) {
        return counter::change_payment_method(c, order_id, payment_method, clock);
    });
    if (!order) return order;
    spawn_background_sync(app);
    return order;
}

Result<orders::OrderRecord> pos_cancel_counter_order(App& app, std::int64_t order_id, std::optional<std::string> reason,
                                                     std::optional<std::string> approver_pin) {
    auto order = unit(app, [&](store::Connection& c, const Clock& clock) {
        // Reason and PIN are moved out of the captured arguments, so this body can be run only
        // once; a second run would find them set but with their text gone.
        return counter::cancel_counter_order(c, {order_id, std::move(reason), std::move(approver_pin)}, clock);
    });
    if (!order) return order;
    spawn_background_sync(app);
    return order;
}

// The orders are read in one unit and then printed one after the other from that list, with one
// configuration for the whole run. Orders added during the run are not picked up.
Result<nlohmann::ordered_json> pos_print_all_tickets(App& app, std::optional<std::string> day) {
    const std::string asked = day ? std::move(*day) : current_business_day(app);
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    auto orders =
        (*store)->with_unit([&](store::Connection& c) { return counter::counter_orders_for_reprint(c, asked); });
    if (!orders) return fail(std::move(orders.error()));

    const config::Config config = config_of(app);
    const auto bound = app.state().get<TicketReprintBound>();
    // The bound holds for each ticket, not for the run: ten tickets that all time out at the
    // default 30 seconds take about five minutes.
    const std::chrono::milliseconds each = bound ? bound->each : TicketReprintBound{}.each;
    std::int64_t printed = 0;
    std::int64_t failed = 0;
    for (const auto& order : *orders) {
        const printer::Payload ticket = documents::build_order_ticket(**store, order);
        // A time-out has already dropped the slot's printer, so the next ticket connects afresh.
        const auto result = with_print_timeout(app, config, ticket, each);
        // Two levels are tested: an empty outer result is a time-out, while a filled one may still
        // hold the printer's error. Only when both hold does the ticket count as printed.
        if (result && *result) {
            ++printed;
            continue;
        }
        ++failed;
        const std::string error = result ? result->error() : std::string("zaman aşımı (30s)");
        log::warn(kLogTarget, "Sira #{} basilamadi (atlandi): {}", order.queue_no.value_or(0), error);
    }
    // Each order raises exactly one of the counters, so they add up to the number of orders found.
    // Five orders with one time-out give 4 and 1, and the command itself still succeeds.
    return Json{{"printed", printed}, {"failed", failed}};
}

Result<orders::OrderRecord> pos_update_order(App& app, std::int64_t order_id, counter::EditOrderInput input,
                                             bool reprint) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    const auto clock = clock_of(app);
    auto order = (*store)->with_unit(
        [&](store::Connection& c) { return counter::edit_counter_order(c, order_id, input, *clock); });
    if (!order) return order;
    printing::PrintResult printed;
    // The ticket is built from the stored, edited order, before that record is moved into the
    // answer below. Without `reprint` the default-made result is passed on, so both paths share
    // one way of answering.
    if (reprint) printed = print_to_target(app, config_of(app), documents::build_order_ticket(**store, *order));
    return answer_after_print(app, printed, std::move(*order), [](const std::string& error) {
        return "Siparis guncellendi ancak yazici hatasi: " + error;
    });
}

// Works in three steps: a check in the store, the claim in the cloud, and the write in a second
// unit. The store can change between the two units, which is why the first check alone does not
// suffice.
Result<orders::SessionView> pos_convert_counter_to_session(App& app, std::int64_t order_id, std::int64_t table_id,
                                                           std::int64_t guest_count) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    const auto clock = clock_of(app);
    const counter::CounterToTableRequest request{order_id, table_id, guest_count};
    // A move refused here leaves no claim in the cloud; a repeat to the same table claims nothing.
    auto opens =
        (*store)->with_unit([&](store::Connection& c) { return counter::conversion_opens_bill(c, request, *clock); });
    if (!opens) return fail(std::move(opens.error()));
    // False means that the order needs no new bill, so no claim is made and the second unit finds
    // the bill to answer with. Of the claim's verdicts only `refused` ends the command.
    if (*opens) {
        const auto claim = tables::claim_table_lock(config_of(app), table_id);
        if (claim.verdict == tables::ClaimOutcome::Verdict::refused) return fail(claim.text);
    }
    auto bill = (*store)->with_unit(
        [&](store::Connection& c) { return counter::convert_counter_to_session(c, request, *clock); });
    if (!bill) return bill;
    spawn_background_sync(app);
    return bill;
}

// The names are matched to the parameters after `app` by position. Swapping "orderId" and
// "tableId" would still compile, since both are integers, and would pass each value to the wrong
// parameter. Commands that may print or open the drawer are registered with `printing`, the others
// with `task`.
void register_counter_commands(CommandTable& table) {
    table.printing("pos_create_order_counter", {"input"}, &pos_create_order_counter);
    table.task("pos_unpaid_counter_orders", {"day"}, &pos_unpaid_counter_orders);
    table.printing("pos_mark_counter_paid", {"orderLocalId"}, &pos_mark_counter_paid);
    table.task("pos_list_queue", {"day"}, &pos_list_queue);
    table.task("pos_set_order_status", {"orderId", "status"}, &pos_set_order_status);
    table.task("pos_get_order", {"orderId"}, &pos_get_order);
    table.task("pos_change_payment_method", {"orderId", "paymentMethod"}, &pos_change_payment_method);
    table.task("pos_cancel_counter_order", {"orderId", "reason", "approverPin"}, &pos_cancel_counter_order);
    table.printing("pos_print_all_tickets", {"day"}, &pos_print_all_tickets);
    table.printing("pos_update_order", {"orderId", "input", "reprint"}, &pos_update_order);
    table.task("pos_convert_counter_to_session", {"orderId", "tableId", "guestCount"}, &pos_convert_counter_to_session);
}

}  // namespace tavolin::app
