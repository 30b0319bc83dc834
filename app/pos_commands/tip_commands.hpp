#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// The tip area: pos_set_session_tip, pos_tip_report, pos_distribute_tip_pool, pos_apply_tip_distribution.
void register_tip_commands(CommandTable& table);

Status pos_set_session_tip(App& app, std::int64_t session_id, double tip);
// A missing first day is the current business day, a missing last day the first.
Result<nlohmann::ordered_json> pos_tip_report(App& app, std::optional<std::string> from_day,
                                              std::optional<std::string> to_day);
Result<nlohmann::ordered_json> pos_distribute_tip_pool(App& app, std::optional<std::string> from_day,
                                                       std::optional<std::string> to_day, std::string mode);
Result<std::int64_t> pos_apply_tip_distribution(App& app, std::optional<std::string> from_day,
                                                std::optional<std::string> to_day, std::string mode,
                                                std::optional<std::string> approver_pin,
                                                std::optional<bool> paid_from_drawer);

}  // namespace tavolin::app
