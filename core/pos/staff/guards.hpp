#pragma once

// The checks that commands run before they touch data, under the same hold of the connection lock as the change
// they guard. While no active staff exists (PIN mode off) every staff check passes; the head office's capability
// flags apply with or without staff. Refusals are returned as errors whose text the command returns as its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/pos/staff/capabilities.hpp"
#include "core/pos/staff/staff.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/runtime/clock.hpp"

namespace tavolin::staff {

// The wall clock the guards and the login use unless a test injects another.
const Clock& system_clock();

// The outcome of an approval or a limit check that passed: the approving manager's staff id when a manager PIN
// was needed and given, none when the operation needed no approver. A refusal is the error.
struct ManagerApproval {
    std::optional<std::int64_t> approved_by;
    friend bool operator==(const ManagerApproval&, const ManagerApproval&) = default;
};

// PIN mode is on while at least one member is active.
Result<bool> pin_mode_on(store::Connection& conn);

// A logged-in member (cashier or manager) is needed while PIN mode is on:
// "POS_ERR:LOGIN_REQUIRED:Önce kasiyer girişi yapın (aktif kasiyer yok)".
Status require_cashier_login(store::Connection& conn);

// A logged-in manager is needed while PIN mode is on: "önce yönetici PIN'i ile giriş yapın" when nobody is logged
// in, "bu işlem için yönetici yetkisi gerekir" for a cashier. No time limit on the login.
Status require_manager_session(store::Connection& conn);

// require_manager_session, then (with PIN mode on) the void capability:
// "Kasiyer yönetimi için yetkiniz yok (cap_void kapalı)".
Status require_staff_admin(store::Connection& conn);

// The manager step-up: the PIN must be an active manager's. Shares the PIN lock with the login; wrong PINs are
// counted on the approval path. Refuses "POS_ERR:WRONG_PIN:yönetici PIN'i hatalı" or a "POS_ERR:PIN_THROTTLED:"
// text. Runs Argon2 under the caller's hold.
Result<Staff> verify_manager_pin(store::Connection& conn, std::string_view pin, const Clock& clock = system_clock());

// True while the login recorded in active_staff_since is less than 8 hours old (and not in the future).
bool manager_session_fresh(store::Connection& conn, const Clock& clock = system_clock());

// Approved without approver with PIN mode off or for a logged-in manager with a fresh session; otherwise a given
// approver PIN (even an empty one) goes through verify_manager_pin; without one:
// "POS_ERR:MANAGER_APPROVAL_REQUIRED:bu işlem için yönetici onayı gerekli".
Result<ManagerApproval> require_manager_approval(store::Connection& conn,
                                                 const std::optional<std::string>& approver_pin,
                                                 const Clock& clock = system_clock());

// require_manager_approval decided under the hold without running Argon2: false when it passes with no approver,
// true when a given PIN must still be verified (with the lock released), its refusal when no PIN was given.
Result<bool> manager_approval_needs_pin(store::Connection& conn, const std::optional<std::string>& approver_pin,
                                        const Clock& clock = system_clock());

// The logged-in member's discount limit: a percent more than 0.001 above it needs a manager's PIN, else
// "POS_ERR:DISCOUNT_LIMIT_EXCEEDED:…". A percent that is not finite counts as over the limit.
Result<ManagerApproval> check_discount_limit(store::Connection& conn, double percent,
                                             const std::optional<std::string>& approver_pin,
                                             const Clock& clock = system_clock());

// The logged-in member's complimentary limit in cents against an amount in lira, else
// "POS_ERR:COMP_LIMIT_EXCEEDED:…". An amount that is not finite counts as over the limit.
Result<ManagerApproval> check_comp_limit(store::Connection& conn, double amount_lira,
                                         const std::optional<std::string>& approver_pin,
                                         const Clock& clock = system_clock());

// A cashier permission of the logged-in member. Unset (nobody logged in, no row, NULL, an unknown key) allows.
enum class Permission { allowed, denied, unset };
Result<Permission> staff_permission(store::Connection& conn, std::string_view key);

// Refuses a denied permission with "Bu işlem için kasiyer izniniz kapalı (<label>) — yönetici gerekli"; a failed
// read refuses with its error.
Status require_staff_permission(store::Connection& conn, std::string_view key, std::string_view label);

// The kinds of operation that the head office's flags govern.
enum class CapabilityKind : int { void_ = 0, discount = 1, reports = 2 };
// The flag of the kind ("Bu işlem için yetkiniz yok (<label> kapalı)"); for voids also the cashier's "void"
// permission. A value outside the three is reports.
Status require_capability(store::Connection& conn, CapabilityKind kind);

// require_manager_session, then "Bu işlem için yetkiniz yok (menü düzenleme kapalı)".
Status require_menu_edit(store::Connection& conn);
// "Bu işlem için yetkiniz yok (indirim/ikram kapalı)".
Status require_discount_capability(store::Connection& conn);
// "Bu işlem için yetkiniz yok (stok yönetimi kapalı)". Does not check the session.
Status require_stock_capability(store::Connection& conn);
// What a report of the day's takings needs: the cashier's "reports" permission ("rapor görüntüleme"), then the
// head office's reports flag.
Status require_report_view(store::Connection& conn);

}  // namespace tavolin::staff
