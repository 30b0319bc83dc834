#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_helpers.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/pos/staff/capabilities.hpp"
#include "core/pos/sync/sync_state.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// The sync area: pos_sync_state, pos_sync_now, pos_outbox_requeue_dead, pos_get_capabilities, pos_get_menu.
void register_sync_commands(CommandTable& table);

// The pass that spawn_background_sync runs after a committed change.
std::shared_ptr<BackgroundSyncPass> background_sync_pass();

// The sync trigger with its two tasks: the tick that runs a pass after a firing and the cloud's event stream.
Status start_sync_trigger_tasks(App& app);

Result<sync::SyncState> pos_sync_state(App& app);
// One pass with the print agent's configuration; while a pass runs, the current state at once.
Result<sync::SyncState> pos_sync_now(App& app);
// Re-armed rows go out with the next pass; no pass is started here.
Result<sync::SyncState> pos_outbox_requeue_dead(App& app);
Result<staff::Capabilities> pos_get_capabilities(App& app);
// The local menu snapshot; read in one unit so the screens never see half a menu change.
Result<nlohmann::ordered_json> pos_get_menu(App& app);

}  // namespace tavolin::app
