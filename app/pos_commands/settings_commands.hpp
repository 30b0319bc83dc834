#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/pos/store/pos_settings.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// The settings area: pos_get_settings, pos_set_settings, pos_get_venue, pos_set_venue.
void register_settings_commands(CommandTable& table);

// The stored settings as their JSON object.
Result<nlohmann::ordered_json> pos_get_settings(App& app);

// Stores the operator's whole settings record and answers it as read back. Everything is checked before anything
// is written (a manager when a sensitive setting changes while cashiers exist, the two folders, the fiscal mode),
// and the 26 rows are then written in one transaction: a refusal or a failed write leaves every key as it was.
Result<nlohmann::ordered_json> pos_set_settings(App& app, store::PosSettings input);

// The venue's name and address ({restaurant_name, restaurant_address}, each trimmed, null when unset): the receipt
// header, the rail and the printed day reports read them. The settings record never writes them.
Result<nlohmann::ordered_json> pos_get_venue(App& app);

// Stores both, trimmed; a blank or null one is removed. Answers them as read back.
Result<nlohmann::ordered_json> pos_set_venue(App& app, std::optional<std::string> name,
                                             std::optional<std::string> address);

}  // namespace tavolin::app
