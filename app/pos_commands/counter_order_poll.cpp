/*
 * Fetches waiting counter orders from the cloud, prints a slip for each and reports back the ones
 * that came out on paper. The starter puts the loop on a background task, and the loop runs one
 * poll after each wait. Acknowledging comes last, so an order whose slip failed stays waiting in
 * the cloud.
 */
#include "app/pos_commands/counter_order_poll.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch/command_helpers.hpp"
#include "app/pos_commands/printing_commands.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/config/logging.hpp"
#include "core/pos/documents/counter_slip.hpp"
#include "core/pos/printing/printing.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/pos/sync/counter_orders.hpp"
#include "core/pos/sync/sync_client.hpp"

namespace tavolin::app {
namespace {

constexpr std::string_view kLogTarget = "tavolin_dozadid_lib::pos_commands";

// Empty when there is no agent, no configuration or no cloud set up in it; a poll then ends
// without a network call.
std::optional<config::Config> paired_config(App& app) {
    auto agent = app.state().get<agent::AgentHandle>();
    if (!agent) return std::nullopt;
    auto config = agent::agent_config(*agent);
    if (!config || !sync::cloud_configured(*config)) return std::nullopt;
    return config;
}

}  // namespace

void counter_order_poll_once(App& app) {
    if (auto config = paired_config(app)) {
        // Its outcome is the sync's own business; the pull goes ahead either way.
        if (auto pass = app.state().get<BackgroundSyncPass>(); pass && pass->run) (void)pass->run(app, *config);
    }
    // Read again because the sync pass may have taken a while: the pull uses the settings as they
    // are now, and stops if the pairing has ended.
    const std::optional<config::Config> config = paired_config(app);
    if (!config) return;

    auto pulled = sync::pull_counter_orders(
        *config, [](const Error& e) { log::warn(kLogTarget, "tezgah siparisi cozulemedi, atlandi: {:#}", e); });
    if (!pulled) {
        log::warn(kLogTarget, "tezgah siparisleri cekilemedi: {:#}", pulled.error());
        return;
    }
    if (pulled->empty()) return;

    auto store = shared_store(app);
    const auto bound = app.state().get<CounterSlipBound>();
    const std::chrono::milliseconds each = bound ? bound->each : CounterSlipBound{}.each;
    std::vector<std::int64_t> printed;
    for (const auto& order : *pulled) {
        // A store that cannot be opened does not stop the slip; it is printed with a default
        // header instead.
        const printer::Payload slip = store ? documents::counter_slip_payload(**store, order)
                                            : documents::counter_slip_payload(printer::PayloadHeader{}, order);
        const auto result = with_print_timeout(app, *config, slip, each);
        if (result && *result) {
            // Only printed orders are collected. If the second of three fails, the first and third
            // are acknowledged.
            printed.push_back(order.id);
            continue;
        }
        log::warn(kLogTarget, "tezgah fisi basilamadi (siparis {}): {}", order.id,
                  result ? result->error() : std::string("baski zaman asimi"));
        // The slot the slip went to, so that a printer reached through the default entry is built afresh.
        evict_printer_slot(app, printing::default_slot(*config));
    }
    if (printed.empty()) return;
    if (auto acked = sync::ack_counter_orders(*config, printed); !acked) {
        log::warn(kLogTarget, "tezgah siparisi ack edilemedi (fis tekrar basilabilir): {:#}", acked.error());
    }
}

// The wait comes first, so nothing is polled right at the start. A poll of 20 seconds puts the
// next one 65 seconds after its beginning.
void counter_order_poll(App& app, Clock& clock, const StopToken& stop) {
    while (clock.sleep_for(kCounterOrderPollWait, stop)) counter_order_poll_once(app);
}

Status start_counter_order_poll(App& app) {
    std::shared_ptr<Clock> clock = app.state().get<Clock>();
    // The task captures this shared pointer by value, which keeps the clock alive as long as the
    // loop.
    if (!clock) clock = std::make_shared<SystemClock>();
    // The application outlives every task of its runtime.
    return app.runtime().spawn_background("counter-order-poll",
                                          [&app, clock](StopToken stop) { counter_order_poll(app, *clock, stop); });
}

}  // namespace tavolin::app
