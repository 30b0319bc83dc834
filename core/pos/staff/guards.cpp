/*
 * Decides whether a command may go ahead, from three sources: the number of active members, the
 * logged-in member's row, and the device's capability flags. Simple checks return a status, while
 * the approval and limit checks return the approving manager's id, so that the caller can record
 * who agreed. Larger guards are built from smaller ones and pass on the first refusal. A failed
 * read of the staff count, the login, a limit or a flag is returned as an error and does not count
 * as permission.
 */
#include "core/pos/staff/guards.hpp"

#include <fmt/format.h>

#include <cmath>

#include "core/pos/staff/login.hpp"
#include "core/pos/store/cashier_login.hpp"
#include "core/pos/store/meta.hpp"
#include "core/util/money.hpp"

namespace tavolin::staff {
namespace {

// The logged-in member's id as the limit and permission checks read it: none when nobody (or no number) is
// logged in; a failed read is returned, so that a check never passes because it could not read.
Result<std::optional<std::int64_t>> logged_in_id(store::Connection& conn) {
    auto text = store::meta_get_checked(conn, "active_staff_id");
    if (!text) return fail(std::move(text.error()));
    if (!*text) return std::optional<std::int64_t>{};
    return store::parse_i64_decimal(**text);
}

// One nullable column of the logged-in member's row; none for nobody, no row or NULL.
template <class T>
Result<std::optional<T>> logged_in_column(store::Connection& conn, std::string_view column) {
    // Loads the login first and then the row, so a login id whose row has vanished is treated like
    // nobody being logged in.
    auto id = logged_in_id(conn);
    if (!id) return fail(std::move(id.error()));
    if (!*id) return std::optional<T>{};
    // A column name cannot be a bound parameter, so it is formatted into the SQL. Callers here
    // pass only fixed names; text from outside must not reach this argument.
    auto value = conn.query_value<std::optional<T>>(fmt::format("SELECT {} FROM staff WHERE id = ?1", column), **id);
    if (!value) return fail(std::move(value.error()));
    // Two levels of optional meet here: the outer one is empty when there is no row, the inner one
    // when the column is NULL. Both end up as none.
    if (!*value) return std::optional<T>{};
    return std::move(**value);
}

// Keeps only the manager's id from the verified row; a wrong PIN or a throttled attempt comes back
// as the error of verify_manager_pin.
Result<ManagerApproval> approve_by_pin(store::Connection& conn, const std::string& pin, const Clock& clock) {
    auto manager = verify_manager_pin(conn, pin, clock);
    if (!manager) return fail(std::move(manager.error()));
    return ManagerApproval{manager->id};
}

}  // namespace

Result<bool> pin_mode_on(store::Connection& conn) {
    auto active = store::count_active_staff(conn);
    if (!active) return fail(std::move(active.error()));
    return *active > 0;
}

const Clock& system_clock() {
    // One clock shared by the whole process. It must outlive every call, because callers receive a
    // reference to it as their default argument.
    static const SystemClock clock;
    return clock;
}

Status require_cashier_login(store::Connection& conn) {
    auto on = pin_mode_on(conn);
    if (!on) return fail(std::move(on.error()));
    // With no active member there is nobody who could log in, so requiring a login would lock the
    // device out of its own setup.
    if (!*on) return {};
    auto who = current_cashier(conn);
    if (!who) return fail(std::move(who.error()));
    if (!*who) return fail("POS_ERR:LOGIN_REQUIRED:Önce kasiyer girişi yapın (aktif kasiyer yok)");
    return {};
}

Status require_manager_session(store::Connection& conn) {
    auto on = pin_mode_on(conn);
    if (!on) return fail(std::move(on.error()));
    if (!*on) return {};
    auto who = current_cashier(conn);
    if (!who) return fail(std::move(who.error()));
    if (!*who) return fail("önce yönetici PIN'i ile giriş yapın");
    if ((*who)->role != role_manager) return fail("bu işlem için yönetici yetkisi gerekir");
    return {};
}

Status require_staff_admin(store::Connection& conn) {
    if (auto s = require_manager_session(conn); !s) return s;
    // require_manager_session passes both for a manager and with PIN mode off, so the mode is read
    // again to tell the two apart. With no active member the capability flag is skipped, and the
    // first member can be created even while cap_void is off.
    auto on = pin_mode_on(conn);
    if (!on) return fail(std::move(on.error()));
    if (!*on) return {};
    auto caps = load_capabilities_checked(conn);
    if (!caps) return fail(std::move(caps.error()));
    if (!caps->cap_void) return fail("Kasiyer yönetimi için yetkiniz yok (cap_void kapalı)");
    return {};
}

Result<ManagerApproval> require_manager_approval(store::Connection& conn,
                                                 const std::optional<std::string>& approver_pin, const Clock& clock) {
    auto on = pin_mode_on(conn);
    if (!on) return fail(std::move(on.error()));
    if (!*on) return ManagerApproval{};
    auto who = current_cashier(conn);
    if (!who) return fail(std::move(who.error()));
    // A manager whose login has gone stale is not refused here but falls through to the PIN step,
    // like a cashier. When the fresh session suffices, no approver is returned, since the
    // logged-in member is the manager.
    if (*who && (*who)->role == role_manager && manager_session_fresh(conn, clock)) return ManagerApproval{};
    if (approver_pin) return approve_by_pin(conn, *approver_pin, clock);
    return fail("POS_ERR:MANAGER_APPROVAL_REQUIRED:bu işlem için yönetici onayı gerekli");
}

// Repeats the decisions of require_manager_approval in the same order, stopping where that one
// would verify the PIN. The two must be changed together, or the early answer and the final one
// could disagree. True means only that a PIN was supplied, not that it is right.
Result<bool> manager_approval_needs_pin(store::Connection& conn, const std::optional<std::string>& approver_pin,
                                        const Clock& clock) {
    auto on = pin_mode_on(conn);
    if (!on) return fail(std::move(on.error()));
    if (!*on) return false;
    auto who = current_cashier(conn);
    if (!who) return fail(std::move(who.error()));
    if (*who && (*who)->role == role_manager && manager_session_fresh(conn, clock)) return false;
    if (approver_pin) return true;
    return fail("POS_ERR:MANAGER_APPROVAL_REQUIRED:bu işlem için yönetici onayı gerekli");
}

Result<ManagerApproval> check_discount_limit(store::Connection& conn, double percent,
                                             const std::optional<std::string>& approver_pin, const Clock& clock) {
    // Neither PIN mode nor the role is looked at: a manager with a ceiling in the row is held to
    // it too, and without a logged-in member there is no ceiling. The 0.001 margin absorbs
    // floating-point noise: with a limit of 10, 10.0005 passes and 10.01 needs a PIN.
    auto limit = logged_in_column<double>(conn, "discount_max_pct");
    if (!limit) return fail(std::move(limit.error()));
    if (!*limit) return ManagerApproval{};
    // A percent that is no number cannot be shown to be within the limit.
    const bool exceeded = !std::isfinite(percent) || percent > **limit + 0.001;
    if (!exceeded) return ManagerApproval{};
    if (approver_pin) return approve_by_pin(conn, *approver_pin, clock);
    return fail(
        fmt::format("POS_ERR:DISCOUNT_LIMIT_EXCEEDED:İndirim limitiniz %{:.0f} — %{:.0f} için yönetici onayı "
                    "gerekli",
                    **limit, percent));
}

Result<ManagerApproval> check_comp_limit(store::Connection& conn, double amount_lira,
                                         const std::optional<std::string>& approver_pin, const Clock& clock) {
    auto limit = logged_in_column<std::int64_t>(conn, "comp_limit_cents");
    if (!limit) return fail(std::move(limit.error()));
    if (!*limit) return ManagerApproval{};
    // Compared in whole cents to avoid floating-point differences: against a limit of 5000, 50.00
    // lira passes and 50.01 lira, being 5001 cents, needs approval. The finite test must come
    // first, because NaN or infinity has no integer value to convert to.
    const bool exceeded = !std::isfinite(amount_lira) || to_cents(round2(amount_lira)) > **limit;
    if (!exceeded) return ManagerApproval{};
    if (approver_pin) return approve_by_pin(conn, *approver_pin, clock);
    return fail(
        fmt::format("POS_ERR:COMP_LIMIT_EXCEEDED:İkram limitiniz {:.2f} TL — {:.2f} TL için yönetici onayı "
                    "gerekli",
                    cents_to_lira(**limit), amount_lira));
}

Result<Permission> staff_permission(store::Connection& conn, std::string_view key) {
    std::string_view column;
    if (key == "void") {
        column = "can_void";
    } else if (key == "reports") {
        column = "can_reports";
    } else if (key == "close_day") {
        column = "can_close_day";
    } else {
        // An unknown key is answered without touching the database. It does not refuse, so a
        // misspelt key in a caller would switch its check off.
        return Permission::unset;
    }
    auto value = logged_in_column<std::int64_t>(conn, column);
    if (!value) return fail(std::move(value.error()));
    if (!*value) return Permission::unset;
    // Any non-zero number allows; only a stored 0 denies.
    return **value != 0 ? Permission::allowed : Permission::denied;
}

Status require_staff_permission(store::Connection& conn, std::string_view key, std::string_view label) {
    auto permission = staff_permission(conn, key);
    if (!permission) return fail(permission.error().full());
    if (*permission == Permission::denied) {
        return fail(fmt::format("Bu işlem için kasiyer izniniz kapalı ({}) — yönetici gerekli", label));
    }
    return {};
}

Status require_capability(store::Connection& conn, CapabilityKind kind) {
    auto caps = load_capabilities_checked(conn);
    if (!caps) return fail(caps.error().full());
    // The initial values are those for reports, which is why a kind matching neither branch below
    // is judged by the reports flag.
    bool on = caps->cap_reports;
    std::string_view label = "rapor";
    if (kind == CapabilityKind::void_) {
        on = caps->cap_void;
        label = "iade/iptal";
    } else if (kind == CapabilityKind::discount) {
        on = caps->cap_discount;
        label = "indirim";
    }
    if (!on) return fail(fmt::format("Bu işlem için yetkiniz yok ({} kapalı)", label));
    // The device flag is tested first, so a member whose own void permission is on still cannot
    // void while the head office has it off.
    if (kind == CapabilityKind::void_) return require_staff_permission(conn, "void", "iade/iptal");
    return {};
}

Status require_menu_edit(store::Connection& conn) {
    // The session comes first, so a cashier is told that a manager is needed before the menu flag
    // is even read. With PIN mode off, the flag alone decides.
    if (auto s = require_manager_session(conn); !s) return s;
    auto caps = load_capabilities_checked(conn);
    if (!caps) return fail(std::move(caps.error()));
    if (!caps->cap_menu_edit) return fail("Bu işlem için yetkiniz yok (menü düzenleme kapalı)");
    return {};
}

Status require_discount_capability(store::Connection& conn) {
    auto caps = load_capabilities_checked(conn);
    if (!caps) return fail(std::move(caps.error()));
    if (!caps->cap_discount) return fail("Bu işlem için yetkiniz yok (indirim/ikram kapalı)");
    return {};
}

Status require_stock_capability(store::Connection& conn) {
    auto caps = load_capabilities_checked(conn);
    if (!caps) return fail(std::move(caps.error()));
    if (!caps->cap_stock) return fail("Bu işlem için yetkiniz yok (stok yönetimi kapalı)");
    return {};
}

Status require_report_view(store::Connection& conn) {
    // require_capability checks the member's own permission only for voids, so the reports
    // permission has to be checked here. When both are off, the refusal shown is the member's.
    if (auto s = require_staff_permission(conn, "reports", "rapor görüntüleme"); !s) return s;
    return require_capability(conn, CapabilityKind::reports);
}

}  // namespace tavolin::staff
