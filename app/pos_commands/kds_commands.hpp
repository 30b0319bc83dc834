#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// The kitchen side of the bill screen, pos_remote_item_dupe_check, and the kitchen board's states of the orders the
// cloud knows: pos_kds_prepared_ids, pos_kds_set_prepping, pos_kds_set_prepared, pos_kds_set_remote_prepared.
void register_kds_commands(CommandTable& table);

// The cloud's {prepared_ids, prepping_ids}, or null when the device is not paired and on every failure.
nlohmann::ordered_json pos_kds_prepared_ids(App& app);
// Start preparing an order; `current_status` is the board's view of its state.
Status pos_kds_set_prepping(App& app, std::int64_t order_server_id, std::string current_status);
// Ready (true) or back to confirmed (false).
Status pos_kds_set_prepared(App& app, std::int64_t order_server_id, bool prepared);
// A remote order, by its cloud id, prepared or not.
Status pos_kds_set_remote_prepared(App& app, std::int64_t order_id, bool prepared);

// {order_no, source, qty, name} of the open remote order of the table that brought the same item within
// `within_secs` seconds (180 when null), or null. No permission is checked and nothing is written.
Result<nlohmann::ordered_json> pos_remote_item_dupe_check(App& app, std::int64_t table_id, std::string item_name,
                                                          std::optional<std::int64_t> within_secs);

}  // namespace tavolin::app
