/*
 * Serves the staff area: PIN mode, login and lock, staff records, the cloud staff list, the audit
 * log and device resets. Plain store reads go through unit, changes to staff records through
 * admin_unit, which puts the staff-administration guard in the same unit as the change, and the
 * two resets through device_reset, which also brings in the device tokens and the print agent.
 * Staff rows leave as JSON through staff::to_json, and a failed step is passed on as the error it
 * returned.
 */
#include "app/pos_commands/staff_commands.hpp"

#include <fmt/format.h>

#include <chrono>
#include <memory>

#include "app/device/device_commands.hpp"
#include "app/dispatch/command_helpers.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/agent/current_config.hpp"
#include "core/pos/staff/admin.hpp"
#include "core/pos/staff/audit.hpp"
#include "core/pos/staff/cloud_staff.hpp"
#include "core/pos/staff/device_reset.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/staff/login.hpp"
#include "core/pos/staff/staff.hpp"
#include "core/pos/store/cashier_login.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/pos/sync/staff_pull.hpp"
#include "core/util/text.hpp"

namespace tavolin::app {
namespace {

using Json = nlohmann::ordered_json;

Json staff_list_json(const std::vector<staff::Staff>& list) {
    Json out = Json::array();
    for (const auto& s : list) out.push_back(staff::to_json(s));
    return out;
}

// Runs one administrative unit under the lock, behind the staff-administration guard.
template <class F>
auto admin_unit(App& app, F&& fn) -> std::invoke_result_t<F&, store::Connection&> {
    // Guard and change share one hold, so the session that was checked cannot change before fn
    // runs. fn's own result type is kept, which lets the same helper serve commands answering
    // Status and commands answering Json; fn is not called when the guard refuses.
    return blocking_unit(app, [&](store::Connection& c) -> std::invoke_result_t<F&, store::Connection&> {
        if (auto allowed = staff::require_staff_admin(c); !allowed) return fail(allowed.error());
        return fn(c);
    });
}

// One hold on the blocking pool for the whole reset; the print agent forgets its configuration only after a
// success, with the store lock already released.
template <class F>
Status device_reset(App& app, F&& fn) {
    auto handle = shared_store(app);
    if (!handle) return fail(std::move(handle.error()));
    // Borrowed by reference into the lambda; run_blocking hands back its result before this
    // function goes on, so the captures stay valid.
    config::DeviceTokenStore& tokens = *device_services(app).tokens;
    const SysTime now = clock_of(app)->now();
    Status done = app.runtime().run_blocking(
        [&] { return (*handle)->with_unit([&](store::Connection& c) { return fn(c, tokens, now); }); });
    if (!done) return done;
    // Having no registered print agent is fine: the reset still succeeds, with nothing to clear.
    if (auto agent = app.state().get<agent::AgentHandle>()) agent::agent_clear_config(*agent);
    return {};
}

// Takes the Result as a whole so that a call to a staff function can be wrapped directly: a row
// becomes Json, an error passes through unchanged.
Result<Json> staff_json(Result<staff::Staff> row) {
    if (!row) return fail(std::move(row.error()));
    return staff::to_json(*row);
}

}  // namespace

Result<bool> pos_pin_required(App& app) {
    return unit(app, [](store::Connection& c) { return staff::pin_mode_on(c); });
}

Result<Json> pos_staff_active(App& app) {
    auto who = unit(app, [](store::Connection& c) { return staff::current_cashier(c); });
    if (!who) return fail(std::move(who.error()));
    // Two levels: a failed read was answered above, while an empty result means there is no
    // current cashier and answers null.
    if (!*who) return Json(nullptr);
    return staff::to_json(**who);
}

Result<Json> pos_staff_list(App& app, bool include_inactive) {
    auto list = unit(app, [&](store::Connection& c) { return staff::list_staff(c, include_inactive); });
    if (!list) return fail(std::move(list.error()));
    return staff_list_json(*list);
}

Result<Json> pos_staff_login(App& app, std::int64_t staff_id, std::string pin) {
    auto handle = shared_store(app);
    if (!handle) return fail(std::move(handle.error()));
    const auto clock = clock_of(app);
    // staff_login receives the handle and the clock rather than a connection, so no unit is opened
    // around it; the blocking pool still carries the work.
    auto who = app.runtime().run_blocking([&] { return staff::staff_login(**handle, staff_id, pin, *clock); });
    if (!who) return fail(std::move(who.error()));
    return staff::to_json(*who);
}

Status pos_staff_lock(App& app) {
    return unit(app, [](store::Connection& c) { return store::clear_cashier_login(c); });
}

Result<Json> pos_staff_create(App& app, std::string name, std::string pin, std::string role) {
    return admin_unit(app, [&](store::Connection& c) {
        return staff_json(staff::create_staff(c, name, pin, role, std::chrono::system_clock::now()));
    });
}

Result<Json> pos_staff_set_active(App& app, std::int64_t id, bool is_active) {
    return admin_unit(app, [&](store::Connection& c) { return staff_json(staff::set_staff_active(c, id, is_active)); });
}

Status pos_staff_reset_pin(App& app, std::int64_t id, std::string new_pin) {
    return admin_unit(app, [&](store::Connection& c) { return staff::reset_staff_pin(c, id, new_pin); });
}

// Each permission is optional and handed on as given, so an absent one reaches
// set_staff_permissions as absent and not as false.
Result<Json> pos_staff_set_permissions(App& app, std::int64_t id, std::optional<bool> can_void,
                                       std::optional<bool> can_reports, std::optional<bool> can_close_day) {
    return admin_unit(app, [&](store::Connection& c) {
        return staff_json(staff::set_staff_permissions(c, id, can_void, can_reports, can_close_day));
    });
}

Result<Json> pos_staff_set_limits(App& app, std::int64_t id, std::optional<std::int64_t> comp_limit_cents,
                                  std::optional<double> discount_max_pct) {
    return admin_unit(app, [&](store::Connection& c) {
        return staff_json(staff::set_staff_limits(c, id, comp_limit_cents, discount_max_pct));
    });
}

Result<Json> pos_staff_link_cloud(App& app, std::int64_t id, std::optional<std::int64_t> cloud_user_id) {
    return admin_unit(app,
                      [&](store::Connection& c) { return staff_json(staff::link_staff_cloud(c, id, cloud_user_id)); });
}

Result<Json> pos_cloud_staff_list(App& app) {
    const auto agent = app.state().get<agent::AgentHandle>();
    const config::Config cfg = agent::current_config(agent.get());
    // The pull works from a local copy of the configuration and gets no store connection, so this
    // command does not hold the store lock while it runs.
    auto pulled = app.runtime().run_blocking([&] { return sync::pull_cloud_staff(cfg); });
    if (!pulled) return fail(std::move(pulled.error()));
    Json out = Json::array();
    // The pull can succeed without a list; that answers an empty array, the same as a list with
    // nobody in it.
    if (*pulled) {
        for (const auto& s : **pulled) out.push_back(staff::to_json(s));
    }
    return out;
}

Result<Json> pos_audit_log_list(App& app, std::optional<std::int64_t> limit) {
    auto rows = unit(app, [&](store::Connection& c) -> Result<std::vector<staff::AuditLogEntry>> {
        // The manager check sits in the same unit as the read, and a refusal returns before the
        // log is read.
        if (auto allowed = staff::require_manager_session(c); !allowed) return fail(allowed.error());
        // The optional limit goes through audit_list_limit first, so the query is given its
        // outcome rather than the caller's raw value.
        return staff::list_audit_log(c, staff::audit_list_limit(limit));
    });
    if (!rows) return fail(std::move(rows.error()));
    Json out = Json::array();
    for (const auto& e : *rows) out.push_back(staff::to_json(e));
    return out;
}

Status pos_staff_recovery_repair(App& app) {
    return device_reset(app, [](store::Connection& c, config::DeviceTokenStore& tokens, SysTime now) {
        return staff::recover_staff_access(c, tokens, now);
    });
}

Status pos_disconnect_device(App& app, bool purge_data) {
    // purge_data is the caller's one choice here; connection, token store and time come from
    // device_reset.
    return device_reset(app, [&](store::Connection& c, config::DeviceTokenStore& tokens, SysTime now) {
        return staff::disconnect_device(c, tokens, purge_data, now);
    });
}

// The names are the JSON argument keys and stand in the order of the function's parameters after
// app; a new parameter needs its name at the same place.
void register_staff_commands(CommandTable& table) {
    table.task("pos_pin_required", &pos_pin_required);
    table.task("pos_staff_active", &pos_staff_active);
    table.task("pos_staff_list", {"includeInactive"}, &pos_staff_list);
    table.task("pos_staff_login", {"staffId", "pin"}, &pos_staff_login);
    table.task("pos_staff_lock", &pos_staff_lock);
    table.task("pos_staff_create", {"name", "pin", "role"}, &pos_staff_create);
    table.task("pos_staff_set_active", {"id", "isActive"}, &pos_staff_set_active);
    table.task("pos_staff_reset_pin", {"id", "newPin"}, &pos_staff_reset_pin);
    table.task("pos_staff_set_permissions", {"id", "canVoid", "canReports", "canCloseDay"}, &pos_staff_set_permissions);
    table.task("pos_staff_set_limits", {"id", "compLimitCents", "discountMaxPct"}, &pos_staff_set_limits);
    table.task("pos_staff_link_cloud", {"id", "cloudUserId"}, &pos_staff_link_cloud);
    table.task("pos_cloud_staff_list", &pos_cloud_staff_list);
    table.task("pos_audit_log_list", {"limit"}, &pos_audit_log_list);
    table.task("pos_staff_recovery_repair", &pos_staff_recovery_repair);
    table.task("pos_disconnect_device", {"purgeData"}, &pos_disconnect_device);
}

}  // namespace tavolin::app
