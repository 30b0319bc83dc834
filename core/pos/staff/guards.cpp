#include "core/pos/staff/guards.hpp"

#include "core/pos/store/cashier_login.hpp"
#include "core/pos/store/meta.hpp"

namespace tavolin::staff {

Status require_manager_session(store::Connection& conn) {
    auto active = store::count_active_staff(conn);
    if (!active) return std::unexpected(std::move(active.error()));
    if (*active == 0) return {};

    // A login that names no row, or a deactivated one, is nobody logged in.
    std::optional<std::string> role;
    if (const auto staff_id = store::load_active_staff_id(conn)) {
        auto row = conn.query_value<std::string>("SELECT role FROM staff WHERE id = ?1 AND is_active = 1", *staff_id);
        if (!row) return std::unexpected(std::move(row.error()));
        role = std::move(*row);
    }
    if (!role) return fail("önce yönetici PIN'i ile giriş yapın");
    if (*role != "yonetici") return fail("bu işlem için yönetici yetkisi gerekir");
    return {};
}

}  // namespace tavolin::staff
