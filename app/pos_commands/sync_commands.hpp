#pragma once

#include <nlohmann/json.hpp>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/pos/staff/capabilities.hpp"
#include "core/pos/sync/sync_state.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// The sync area: pos_sync_state, pos_outbox_requeue_dead, pos_get_capabilities, pos_get_menu.
void register_sync_commands(CommandTable& table);

Result<sync::SyncState> pos_sync_state(App& app);
// Re-armed rows go out with the next pass; no pass is started here.
Result<sync::SyncState> pos_outbox_requeue_dead(App& app);
Result<staff::Capabilities> pos_get_capabilities(App& app);
// The local menu snapshot; read in one unit so the screens never see half a menu change.
Result<nlohmann::ordered_json> pos_get_menu(App& app);

}  // namespace tavolin::app
