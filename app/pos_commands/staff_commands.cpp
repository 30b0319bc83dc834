#include "app/pos_commands/staff_commands.hpp"

#include <cmath>
#include <memory>

#include "app/dispatch/command_helpers.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/agent/current_config.hpp"
#include "core/pos/staff/audit.hpp"
#include "core/pos/staff/cloud_staff.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/staff/login.hpp"
#include "core/pos/staff/staff.hpp"
#include "core/pos/store/cashier_login.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"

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
    auto handle = shared_store(app);
    if (!handle) return fail(std::move(handle.error()));
    return app.runtime().run_blocking([&] {
        return (*handle)->with_unit([&](store::Connection& c) -> std::invoke_result_t<F&, store::Connection&> {
            if (auto allowed = staff::require_staff_admin(c); !allowed) return fail(allowed.error());
            return fn(c);
        });
    });
}

Status check_pin_form(std::string_view pin) {
    if (!staff::is_valid_pin(pin)) return fail("PIN 4 haneli rakam olmalı");
    return {};
}

Status check_pin_free(store::Connection& c, std::string_view pin, std::optional<std::int64_t> skip) {
    auto holder = staff::find_staff_by_pin(c, pin, skip);
    if (!holder) return fail(std::move(holder.error()));
    if (*holder) return fail("Bu PIN başka bir aktif kasiyer tarafından kullanılıyor — farklı bir PIN seçin");
    return {};
}

Result<Json> row_json(store::Connection& c, std::int64_t id) {
    auto row = staff::staff_row(c, id);
    if (!row) return fail(std::move(row.error()));
    return staff::to_json(*row);
}

}  // namespace

Result<bool> pos_pin_required(App& app) {
    auto handle = shared_store(app);
    if (!handle) return fail(std::move(handle.error()));
    auto count = (*handle)->with_unit([](store::Connection& c) { return store::count_active_staff(c); });
    if (!count) return fail(std::move(count.error()));
    return *count > 0;
}

Result<Json> pos_staff_active(App& app) {
    auto handle = shared_store(app);
    if (!handle) return fail(std::move(handle.error()));
    auto who = (*handle)->with_unit([](store::Connection& c) { return staff::current_cashier(c); });
    if (!who) return fail(std::move(who.error()));
    if (!*who) return Json(nullptr);
    return staff::to_json(**who);
}

Result<Json> pos_staff_list(App& app, bool include_inactive) {
    auto handle = shared_store(app);
    if (!handle) return fail(std::move(handle.error()));
    auto list = (*handle)->with_unit([&](store::Connection& c) { return staff::list_staff(c, include_inactive); });
    if (!list) return fail(std::move(list.error()));
    return staff_list_json(*list);
}

Result<Json> pos_staff_login(App& app, std::int64_t staff_id, std::string pin) {
    auto handle = shared_store(app);
    if (!handle) return fail(std::move(handle.error()));
    const auto clock = clock_of(app);
    auto who = app.runtime().run_blocking([&] { return staff::staff_login(**handle, staff_id, pin, *clock); });
    if (!who) return fail(std::move(who.error()));
    return staff::to_json(*who);
}

Status pos_staff_lock(App& app) {
    auto handle = shared_store(app);
    if (!handle) return fail(std::move(handle.error()));
    return (*handle)->with_unit([](store::Connection& c) { return store::clear_cashier_login(c); });
}

Result<Json> pos_staff_create(App& app, std::string name, std::string pin, std::string role) {
    return admin_unit(app, [&](store::Connection& c) -> Result<Json> {
        const std::string trimmed = trim(name);
        if (trimmed.empty()) return fail("kasiyer adı boş olamaz");
        if (auto s = check_pin_form(pin); !s) return fail(std::move(s.error()));
        auto rows = c.query_value<std::int64_t>("SELECT COUNT(*) FROM staff");
        if (!rows) return fail(std::move(rows.error()));
        // The first member of a device is its manager, whatever was asked for.
        std::string stored_role(staff::role_manager);
        if (rows->value_or(0) > 0) {
            if (role != staff::role_cashier && role != staff::role_manager) {
                return fail(fmt::format("geçersiz rol: {}", role));
            }
            stored_role = role;
        }
        if (auto s = check_pin_free(c, pin, std::nullopt); !s) return fail(std::move(s.error()));
        auto hash = staff::hash_pin(pin);
        if (!hash) return fail(std::move(hash.error()));
        if (auto s = c.execute("INSERT INTO staff (name, pin_hash, role, is_active, created_at) "
                               "VALUES (?1, ?2, ?3, 1, ?4)",
                               trimmed, *hash, stored_role, format_rfc3339(std::chrono::system_clock::now()));
            !s) {
            return fail(std::move(s.error()));
        }
        return row_json(c, c.last_insert_rowid());
    });
}

Result<Json> pos_staff_set_active(App& app, std::int64_t id, bool is_active) {
    return admin_unit(app, [&](store::Connection& c) -> Result<Json> {
        auto row = staff::set_staff_active(c, id, is_active);
        if (!row) return fail(std::move(row.error()));
        return staff::to_json(*row);
    });
}

Status pos_staff_reset_pin(App& app, std::int64_t id, std::string new_pin) {
    return admin_unit(app, [&](store::Connection& c) -> Status {
        if (auto s = check_pin_form(new_pin); !s) return s;
        if (auto s = check_pin_free(c, new_pin, id); !s) return s;
        auto hash = staff::hash_pin(new_pin);
        if (!hash) return fail(std::move(hash.error()));
        if (auto s = c.execute("UPDATE staff SET pin_hash = ?1 WHERE id = ?2", *hash, id); !s) return s;
        if (c.changes() == 0) return fail(fmt::format("kasiyer bulunamadı: {}", id));
        return {};
    });
}

Result<Json> pos_staff_set_permissions(App& app, std::int64_t id, std::optional<bool> can_void,
                                       std::optional<bool> can_reports, std::optional<bool> can_close_day) {
    return admin_unit(app, [&](store::Connection& c) -> Result<Json> {
        if (auto s = c.execute("UPDATE staff SET can_void = ?1, can_reports = ?2, can_close_day = ?3 WHERE id = ?4",
                               can_void, can_reports, can_close_day, id);
            !s) {
            return fail(std::move(s.error()));
        }
        return row_json(c, id);
    });
}

Result<Json> pos_staff_set_limits(App& app, std::int64_t id, std::optional<std::int64_t> comp_limit_cents,
                                  std::optional<double> discount_max_pct) {
    return admin_unit(app, [&](store::Connection& c) -> Result<Json> {
        if (comp_limit_cents && *comp_limit_cents <= 0) {
            return fail("ikram limiti 0'dan büyük olmalı (sınırsız için boş bırakın)");
        }
        if (discount_max_pct &&
            (!std::isfinite(*discount_max_pct) || *discount_max_pct < 0 || *discount_max_pct > 100)) {
            return fail("indirim yüzdesi 0-100 arasında olmalı");
        }
        if (auto s = c.execute("UPDATE staff SET comp_limit_cents = ?1, discount_max_pct = ?2 WHERE id = ?3",
                               comp_limit_cents, discount_max_pct, id);
            !s) {
            return fail(std::move(s.error()));
        }
        return row_json(c, id);
    });
}

Result<Json> pos_staff_link_cloud(App& app, std::int64_t id, std::optional<std::int64_t> cloud_user_id) {
    return admin_unit(app, [&](store::Connection& c) -> Result<Json> {
        if (auto row = staff::staff_row(c, id); !row) return fail(std::move(row.error()));
        if (auto s = c.execute("UPDATE staff SET cloud_user_id = ?1 WHERE id = ?2", cloud_user_id, id); !s) {
            return fail(std::move(s.error()));
        }
        return row_json(c, id);
    });
}

Result<Json> pos_cloud_staff_list(App& app) {
    const auto agent = app.state().get<agent::AgentHandle>();
    const config::Config cfg = config::current_config(agent.get());
    if (trim(cfg.api_base).empty() || trim(cfg.device_token).empty()) return Json::array();
    // The head office's list arrives with the cloud pull of the sync pass; until that is wired in, a paired
    // device has no list to offer either.
    return Json::array();
}

Result<Json> pos_audit_log_list(App& app, std::optional<std::int64_t> limit) {
    auto handle = shared_store(app);
    if (!handle) return fail(std::move(handle.error()));
    auto rows = (*handle)->with_unit([&](store::Connection& c) -> Result<std::vector<staff::AuditLogEntry>> {
        if (auto allowed = staff::require_manager_session(c); !allowed) return fail(allowed.error());
        return staff::list_audit_log(c, staff::audit_list_limit(limit));
    });
    if (!rows) return fail(std::move(rows.error()));
    Json out = Json::array();
    for (const auto& e : *rows) out.push_back(staff::to_json(e));
    return out;
}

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
}

}  // namespace tavolin::app
