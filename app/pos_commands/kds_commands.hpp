#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// The kitchen side of the bill screen: pos_remote_item_dupe_check.
void register_kds_commands(CommandTable& table);

// {order_no, source, qty, name} of the open remote order of the table that brought the same item within
// `within_secs` seconds (180 when null), or null. No permission is checked and nothing is written.
Result<nlohmann::ordered_json> pos_remote_item_dupe_check(App& app, std::int64_t table_id, std::string item_name,
                                                          std::optional<std::int64_t> within_secs);

}  // namespace tavolin::app
