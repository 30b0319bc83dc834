#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// The staff area: the lock screen (pos_pin_required, pos_staff_active, pos_staff_list, pos_staff_login,
// pos_staff_lock), staff administration (pos_staff_create, pos_staff_set_active, pos_staff_reset_pin,
// pos_staff_set_permissions, pos_staff_set_limits, pos_staff_link_cloud, pos_cloud_staff_list) and
// pos_audit_log_list. The clock is the Clock in the application state when one was put there (tests), else the
// wall clock.
void register_staff_commands(CommandTable& table);

Result<bool> pos_pin_required(App& app);
Result<nlohmann::ordered_json> pos_staff_active(App& app);
Result<nlohmann::ordered_json> pos_staff_list(App& app, bool include_inactive);
Result<nlohmann::ordered_json> pos_staff_login(App& app, std::int64_t staff_id, std::string pin);
Status pos_staff_lock(App& app);

Result<nlohmann::ordered_json> pos_staff_create(App& app, std::string name, std::string pin, std::string role);
Result<nlohmann::ordered_json> pos_staff_set_active(App& app, std::int64_t id, bool is_active);
Status pos_staff_reset_pin(App& app, std::int64_t id, std::string new_pin);
Result<nlohmann::ordered_json> pos_staff_set_permissions(App& app, std::int64_t id, std::optional<bool> can_void,
                                                         std::optional<bool> can_reports,
                                                         std::optional<bool> can_close_day);
Result<nlohmann::ordered_json> pos_staff_set_limits(App& app, std::int64_t id,
                                                    std::optional<std::int64_t> comp_limit_cents,
                                                    std::optional<double> discount_max_pct);
Result<nlohmann::ordered_json> pos_staff_link_cloud(App& app, std::int64_t id,
                                                    std::optional<std::int64_t> cloud_user_id);
Result<nlohmann::ordered_json> pos_cloud_staff_list(App& app);

Result<nlohmann::ordered_json> pos_audit_log_list(App& app, std::optional<std::int64_t> limit);
// The lock screen's last resort: unpairs the device and deletes every member; refused while anybody is logged in.
Status pos_staff_recovery_repair(App& app);
// A manager's disconnection: unpairs the device, on request purges the tenant's data, deletes every member.
Status pos_disconnect_device(App& app, bool purge_data);

}  // namespace tavolin::app
