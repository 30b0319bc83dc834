/*
 * Counts the active staff rows and removes the stored cashier login from the meta table, each with
 * a single statement and no state kept here.
 */
#include "core/pos/store/cashier_login.hpp"

namespace tavolin::store {

Result<std::int64_t> count_active_staff(Connection& conn) {
    auto count = conn.query_value<std::int64_t>("SELECT COUNT(*) FROM staff WHERE is_active = 1");
    if (!count) return fail(std::move(count.error()));
    return count->value_or(0);
}

Status clear_cashier_login(Connection& conn) {
    return conn.execute("DELETE FROM meta WHERE key IN (?1, ?2)", "active_staff_id", "active_staff_since");
}

}  // namespace tavolin::store
