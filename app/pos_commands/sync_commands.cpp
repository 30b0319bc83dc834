/*
 * Connects the sync engine to the application: commands that report, run or re-arm
 * synchronisation, the pass used after a committed change, and two long-running background tasks.
 * Store, clock and print agent come from the application state. The tick and the event stream
 * share one trigger, through which the stream can prompt a pass. Capabilities and the menu are
 * plain reads, each in a single unit.
 */
#include "app/pos_commands/sync_commands.hpp"

#include <memory>

#include "app/dispatch/command_helpers.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/agent/current_config.hpp"
#include "core/pos/menu/snapshot.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/pos/sync/event_stream.hpp"
#include "core/pos/sync/sync_cycle.hpp"

namespace tavolin::app {
Result<sync::SyncState> pos_sync_state(App& app) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    return sync::sync_status(**store);
}

Result<sync::SyncState> pos_sync_now(App& app) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    // There may be no agent in the state; current_config then gets a null pointer and still
    // supplies the configuration.
    const auto agent = app.state().get<agent::AgentHandle>();
    const config::Config config = agent::current_config(agent.get());
    const auto clock = clock_of(app);
    return sync::run_sync_cycle(**store, config, *clock);
}

// Store and clock are looked up when a pass runs, not when this object is made, so it can be built
// before the store is there. The state a pass returns is dropped and only its error is handed on.
std::shared_ptr<BackgroundSyncPass> background_sync_pass() {
    return std::make_shared<BackgroundSyncPass>(BackgroundSyncPass{[](App& app,
                                                                      const config::Config& config) -> Status {
        auto store = shared_store(app);
        if (!store) return fail(std::move(store.error()));
        const auto clock = clock_of(app);
        // A change committed while a pass runs leaves with the one more pass this asks for.
        if (auto state = sync::run_sync_cycle(**store, config, *clock, {}, {}, sync::IfRunning::keep_request); !state) {
            return fail(std::move(state.error()));
        }
        return {};
    }});
}

Status start_sync_trigger_tasks(App& app) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    // Held as a shared pointer because both tasks keep using the clock after this function has
    // returned.
    std::shared_ptr<Clock> clock = app.state().get<Clock>();
    if (!clock) clock = std::make_shared<SystemClock>();
    // The trigger is shared by these two tasks only; the application outlives every task of its runtime.
    auto trigger = std::make_shared<Trigger>();
    // Asks for the agent anew on each call, so a configuration that changes while the tasks run is
    // picked up. Without an agent there is none to give.
    sync::ConfigSource config = [&app]() -> std::optional<config::Config> {
        auto agent = app.state().get<agent::AgentHandle>();
        if (!agent) return std::nullopt;
        return agent::agent_config(*agent);
    };
    // The captured store pointer is a copy, which keeps the store alive for as long as the task
    // holds it.
    auto ticked = app.runtime().spawn_background("sync-tick", [trigger, config, clock, store = *store](StopToken stop) {
        sync::sync_tick(
            *trigger, config,
            [&](const config::Config& paired) {
                (void)sync::run_sync_cycle(*store, paired, *clock, stop, {}, sync::IfRunning::keep_request);
            },
            *clock, stop);
    });
    // The event stream is started only after the tick, which is the task that runs passes, has
    // been spawned.
    if (!ticked) return ticked;
    return app.runtime().spawn_background(
        "sse-client", [trigger, config, clock](StopToken stop) { sync::sse_client(*trigger, config, *clock, stop); });
}

Result<sync::SyncState> pos_outbox_requeue_dead(App& app) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    // One statement: it re-arms every dead row or, failing, none.
    if (auto s = (*store)->with_unit(
            [](store::Connection& c) { return sync::requeue_dead_outbox(c, outbox::kDeadAttempts); });
        !s) {
        return fail(std::move(s.error()));
    }
    // The lock is let go in between: the status is its own unit, read afresh even while a pass runs.
    return sync::read_sync_status(**store);
}

Result<staff::Capabilities> pos_get_capabilities(App& app) {
    return unit(app, [](store::Connection& c) { return staff::load_capabilities(c); });
}

Result<nlohmann::ordered_json> pos_get_menu(App& app) {
    return unit(app, [](store::Connection& c) { return menu::menu_snapshot(c); });
}

void register_sync_commands(CommandTable& table) {
    table.task("pos_sync_state", &pos_sync_state);
    table.task("pos_sync_now", &pos_sync_now);
    table.task("pos_outbox_requeue_dead", &pos_outbox_requeue_dead);
    table.task("pos_get_capabilities", &pos_get_capabilities);
    table.task("pos_get_menu", &pos_get_menu);
}

}  // namespace tavolin::app
