/*
 * Reads the stored business conflicts and, on request, tries one businesses exchange before
 * reading them again. The resolve command runs in a fixed order: write the due mark, run the
 * exchange outside any unit of its own, then answer through the status command.
 */
#include "app/pos_commands/business_conflict_commands.hpp"

#include <utility>

#include "app/dispatch/command_helpers.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/agent/current_config.hpp"
#include "core/config/logging.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/pos/sync/businesses_sync.hpp"

namespace tavolin::app {
namespace {

constexpr std::string_view kLogTarget = "tavolin_dozadid_lib::pos_commands";

}  // namespace

Result<std::vector<business::BusinessConflict>> pos_business_conflict_status(App& app) {
    return unit(app, [](store::Connection& c) { return business::read_business_conflicts(c); });
}

Result<std::vector<business::BusinessConflict>> pos_business_conflict_resolve(App& app) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    // This write gets a unit of its own, finished before the exchange starts, so that
    // sync_businesses finds the reset pull time already stored.
    if (auto s =
            (*store)->with_unit([](store::Connection& c) { return store::meta_set(c, "businesses_pulled_at", "0"); });
        !s) {
        return fail(std::move(s.error()));
    }
    // The exchange takes the lock itself, phase by phase: holding it across the request would stop every sale.
    const auto agent = app.state().get<agent::AgentHandle>();
    const config::Config config = agent::current_config(agent.get());
    // A failure here is logged and goes no further, so the read below still runs and the screen
    // gets the conflicts as they stand.
    if (auto s = sync::sync_businesses(**store, config, *clock_of(app)); !s) {
        log::warn(kLogTarget, "cakisma cozumu icin senkron denemesi basarisiz: {:#}", s.error());
    }
    return pos_business_conflict_status(app);
}

void register_business_conflict_commands(CommandTable& table) {
    table.task("pos_business_conflict_status", &pos_business_conflict_status);
    table.task("pos_business_conflict_resolve", &pos_business_conflict_resolve);
}

}  // namespace tavolin::app
