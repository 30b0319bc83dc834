#pragma once

#include <nlohmann/json.hpp>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/pos/store/pos_settings.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// The settings area: pos_get_settings, pos_set_settings.
void register_settings_commands(CommandTable& table);

// The stored settings as their JSON object.
Result<nlohmann::ordered_json> pos_get_settings(App& app);

// Stores the operator's whole settings record and answers it as read back. Everything is checked before anything
// is written (a manager when a sensitive setting changes while cashiers exist, the two folders, the fiscal mode),
// and the 26 rows are then written in one transaction: a refusal or a failed write leaves every key as it was.
Result<nlohmann::ordered_json> pos_set_settings(App& app, store::PosSettings input);

}  // namespace tavolin::app
