/*
 * Changes lines of orders already sent and tells the stations on paper. Both commands follow the
 * same path: one store unit saves the change, the slips are printed after the unit has ended, and
 * answer_after_print turns the saved records and the print result into the answer. The order
 * matters, since a slip must not announce a change that was not saved, and a failed slip must not
 * undo one that was.
 */
#include "app/pos_commands/line_change_commands.hpp"

#include <fmt/format.h>

#include <utility>

#include "app/dispatch/command_helpers.hpp"
#include "app/pos_commands/printing_commands.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/agent/current_config.hpp"
#include "core/config/logging.hpp"
#include "core/pos/counter/line_changes.hpp"
#include "core/pos/documents/tickets.hpp"
#include "core/pos/store/store_handle.hpp"

namespace tavolin::app {
namespace {

constexpr std::string_view kLogTarget = "tavolin_dozadid_lib::pos_commands";

using Json = nlohmann::ordered_json;

}  // namespace

Result<orders::OrderRecord> pos_amend_order_item(App& app, std::int64_t order_id, std::int64_t item_id,
                                                 std::int64_t new_qty, std::string reason) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    const auto clock = clock_of(app);
    auto changed = (*store)->with_unit([&](store::Connection& c) {
        // `reason` is moved into the request, so this lambda can run only once with its arguments
        // intact.
        return counter::amend_order_item(c, {order_id, item_id, new_qty, std::move(reason)}, *clock);
    });
    if (!changed) return fail(std::move(changed.error()));

    // The store lock is free again: the slip prints while other commands go on.
    const std::string title = counter::amend_slip_title(new_qty);
    const auto printed = print_with_agent(app, [&](agent::AgentHandle& agent, const config::Config& config) {
        // An order on a bill prints with that bill through the station tickets; without one there
        // is no bill to name, and the order alone is printed.
        return changed->bill
                   ? documents::print_station_tickets(title, agent, **store, config, *changed->bill, changed->order)
                   : documents::print_order_tickets(title, agent, **store, config, changed->order);
    });
    // The order is moved out only here, because the print above still reads it through `changed`.
    // The lambda supplies the text for a failed slip, which has to say that the correction itself
    // is saved.
    return answer_after_print(app, printed, std::move(changed->order), [](const std::string& error) {
        return fmt::format("Düzeltme kaydedildi ancak DEĞİŞİKLİK FİŞİ basılamadı: {} — mutfağa sözlü bildirin", error);
    });
}

Result<nlohmann::ordered_json> pos_move_order_items(App& app, std::int64_t from_order_id,
                                                    std::vector<std::int64_t> item_ids,
                                                    std::int64_t target_session_id) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    const auto clock = clock_of(app);
    // Source, moved lines and target change in one unit, so a failure returns before any slip is
    // printed.
    auto moved = (*store)->with_unit([&](store::Connection& c) {
        return counter::move_order_items(c, {from_order_id, std::move(item_ids), target_session_id}, *clock);
    });
    if (!moved) return fail(std::move(moved.error()));

    const std::string target = counter::bill_slip_name(moved->target_bill);
    // No source bill means the lines come from the counter, which has no slip name of its own.
    // With a target named "5" the slip then reads "MASA DEĞİŞTİ Tezgah → 5".
    const std::string source = moved->source_bill ? counter::bill_slip_name(*moved->source_bill) : "Tezgah";
    const auto printed = print_with_agent(app, [&](agent::AgentHandle& agent, const config::Config& config) {
        // Only a counter source gets this extra slip for what stays behind. Its result stays in
        // `left` and never reaches `printed`, so the target's slip is still tried and alone
        // decides the answer.
        if (!moved->source_bill) {
            auto left = documents::print_order_tickets(fmt::format("KALEM TAŞINDI → MASA {}", target), agent, **store,
                                                       config, moved->source);
            if (!left) {
                log::warn(kLogTarget, "kaynak tezgah DEĞİŞİKLİK fişi basılamadı (yutuldu): {}", left.error());
            }
        }
        return documents::print_station_tickets(fmt::format("MASA DEĞİŞTİ {} → {}", source, target), agent, **store,
                                                config, moved->target_bill, moved->moved);
    });
    Json pair = Json::array();
    // The position carries the meaning: index 0 is the source order, index 1 the new order with
    // the moved lines. Both are written straight into the element just appended.
    to_json(pair.emplace_back(), moved->source);
    to_json(pair.emplace_back(), moved->moved);
    return answer_after_print(app, printed, std::move(pair), [](const std::string& error) {
        return fmt::format("Kalemler taşındı ancak DEĞİŞİKLİK FİŞİ basılamadı: {} — mutfağa sözlü bildirin", error);
    });
}

void register_line_change_commands(CommandTable& table) {
    // Both commands print, so both are registered with printing(); the keys follow the order of
    // the parameters.
    table.printing("pos_amend_order_item", {"orderId", "itemId", "newQty", "reason"}, &pos_amend_order_item);
    table.printing("pos_move_order_items", {"fromOrderId", "itemIds", "targetSessionId"}, &pos_move_order_items);
}

}  // namespace tavolin::app
