#include "app/dispatch/command_access.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "core/pos/staff/device_reset.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/staff/staff.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/pos/sync/sync_state.hpp"

namespace tavolin::app {

namespace {

// The one list of commands that the lock and the suspension leave alone, shared with the user interface's command
// manifest (web/src/lib/commands/manifest.ts marks the same names "open").
constexpr std::array<std::string_view, 31> open_commands = {
    "pos_sync_now",
    "pos_sync_state",
    "pos_business_conflict_status",
    "pos_device_login_start",
    "pos_device_login_poll",
    "pos_device_login_cancel",
    "pos_staff_recovery_repair",
    "get_status",
    "get_config",
    "save_config",
    "has_config",
    "test_print_target",
    "pause_agent",
    "resume_agent",
    "restart_agent",
    "get_recent_jobs",
    "get_recent_logs",
    "get_stats",
    "open_log_folder",
    "open_config_folder",
    "pos_disconnect_device",
    "probe_printer_target",
    "list_usb_devices",
    "set_fullscreen",
    "is_fullscreen",
    "close_splashscreen",
    "updater_active",
    // Two fixed code lists, answered without the store.
    "pos_expense_meta",
    // The start without a database, before any staff can exist.
    "pos_missing_database",
    "pos_missing_database_restore",
    "pos_missing_database_start_empty",
};

// The lock screen's own calls. pos_staff_recovery_repair is among them, but being open it is never refused.
constexpr std::array<std::string_view, 6> lock_screen_commands = {
    "pos_pin_required", "pos_staff_active", "pos_staff_login",
    "pos_staff_lock",   "pos_staff_list",   "pos_staff_recovery_repair",
};

// While a pass runs, the status it published: the check never waits for the pass.
bool suspended(const store::StoreHandle& store) {
    auto state = sync::sync_status(store);
    if (!state) return false;
    return state->last_error_code == "suspended" || state->blocked_reason == "suspended";
}

// The recovery gate and the lock screen in one read beside the store lock, so that no command waits at the door
// for a pass's unit. On the read-only connection a login that names nobody active is refused without being cleared;
// the cashier's next login or lock clears it.
Result<std::optional<std::string>> login_refusal(const store::StoreHandle& store) {
    return store.with_live_read([](store::Connection& conn) -> Result<std::optional<std::string>> {
        if (staff::recovery_pairing_pending(conn)) return std::optional<std::string>(staff::kRecoveryPairingRefusal);
        auto on = staff::pin_mode_on(conn);
        if (!on) return fail(std::move(on.error()));
        if (!*on) return std::optional<std::string>();
        auto cashier = staff::current_cashier(conn);
        if (!cashier) return fail(std::move(cashier.error()));
        if (cashier->has_value()) return std::optional<std::string>();
        return std::optional<std::string>(kLockedRefusal);
    });
}

}  // namespace

CommandAccess command_access(std::string_view name) {
    for (std::string_view open : open_commands) {
        if (open == name) return CommandAccess::open;
    }
    for (std::string_view lock : lock_screen_commands) {
        if (lock == name) return CommandAccess::lock_screen;
    }
    return CommandAccess::guarded;
}

std::optional<std::string> access_refusal(App& app, std::string_view name) {
    const CommandAccess access = command_access(name);
    if (access == CommandAccess::open) return std::nullopt;
    auto store = app.state().get<store::StoreHandle>();
    if (!store) return std::nullopt;
    if (suspended(*store)) return std::string(kSuspendedRefusal);
    if (access == CommandAccess::lock_screen) return std::nullopt;
    auto refusal = login_refusal(*store);
    if (!refusal) return fmt::format("{:#}", refusal.error());
    return std::move(*refusal);
}

}  // namespace tavolin::app
