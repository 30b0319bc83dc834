/*
 * Creates staff members and changes their PIN, permissions, limits and cloud link. Input is
 * checked before the write, and a refusal comes back as an error text for the user. The functions
 * that return a member read the row again after writing, so the caller gets what the database now
 * holds. PINs are stored only as hashes, and a new one must have the right form and be free before
 * it is hashed.
 */
#include "core/pos/staff/admin.hpp"

#include <fmt/format.h>

#include <cmath>
#include <string>

#include "core/pos/staff/audit.hpp"
#include "core/util/bounds.hpp"
#include "core/util/field_text.hpp"
#include "core/util/text.hpp"

namespace tavolin::staff {
namespace {

Status check_pin_form(std::string_view pin) {
    if (!is_valid_pin(pin)) return fail("PIN 4 haneli rakam olmalı");
    return {};
}

// A reset passes the member's own id as skip, so setting the PIN that member already has is not
// refused as taken; a new member has no id to leave out.
Status check_pin_free(store::Connection& conn, std::string_view pin, std::optional<std::int64_t> skip) {
    auto holder = find_staff_by_pin(conn, pin, skip);
    if (!holder) return fail(std::move(holder.error()));
    if (*holder) return fail("Bu PIN başka bir aktif kasiyer tarafından kullanılıyor — farklı bir PIN seçin");
    return {};
}

}  // namespace

Result<Staff> create_staff(store::Connection& conn, std::string_view name, std::string_view pin, std::string_view role,
                           SysTime now) {
    // The trimmed text is both checked and stored, so a name made only of blanks is refused.
    const std::string trimmed = trim(name);
    if (trimmed.empty()) return fail("kasiyer adı boş olamaz");
    if (auto refused = text_refusal("Kasiyer adı", trimmed, TextKind::name)) return fail(std::move(*refused));
    if (auto s = check_pin_form(pin); !s) return fail(std::move(s.error()));
    // The count has no is_active condition: a device whose members are all inactive still has
    // rows, and its next member gets the role asked for.
    auto rows = conn.query_value<std::int64_t>("SELECT COUNT(*) FROM staff");
    if (!rows) return fail(std::move(rows.error()));
    // The first member of a device is its manager, whatever was asked for.
    std::string_view stored_role = role_manager;
    if (rows->value_or(0) > 0) {
        // The role is checked only from the second member on; for the first one an unknown role is
        // ignored, not refused.
        if (role != role_cashier && role != role_manager) return fail(fmt::format("geçersiz rol: {}", echoed(role)));
        stored_role = role;
    }
    if (auto s = check_pin_free(conn, pin, std::nullopt); !s) return fail(std::move(s.error()));
    auto hash = hash_pin(pin);
    if (!hash) return fail(std::move(hash.error()));
    if (auto s = conn.execute("INSERT INTO staff (name, pin_hash, role, is_active, created_at) "
                              "VALUES (?1, ?2, ?3, 1, ?4)",
                              trimmed, *hash, stored_role, format_rfc3339(now));
        !s) {
        return fail(std::move(s.error()));
    }
    // The row id is that of the connection's latest insert, so no other insert may come between.
    return staff_row(conn, conn.last_insert_rowid());
}

Status reset_staff_pin(store::Connection& conn, std::int64_t id, std::string_view new_pin) {
    if (auto s = check_pin_form(new_pin); !s) return s;
    if (auto s = check_pin_free(conn, new_pin, id); !s) return s;
    auto hash = hash_pin(new_pin);
    if (!hash) return fail(std::move(hash.error()));
    if (auto s = conn.execute("UPDATE staff SET pin_hash = ?1 WHERE id = ?2", *hash, id); !s) return s;
    // An UPDATE that matches no row is still a success in SQLite, so the change count is what
    // reveals an unknown id. It must be read before the audit insert, which would replace it.
    if (conn.changes() == 0) return fail(fmt::format("kasiyer bulunamadı: {}", id));
    // Whoever sets a new PIN can act as that member from then on, so the reset leaves a trace of who did it.
    const std::string name = staff_name_or_empty(conn, id);
    auto logged = insert_audit_log(conn, "staff_pin_reset", name.empty() ? std::nullopt : std::optional(name), id,
                                   std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    if (!logged) return fail(std::move(logged.error()));
    return {};
}

Result<Staff> set_staff_permissions(store::Connection& conn, std::int64_t id, std::optional<bool> can_void,
                                    std::optional<bool> can_reports, std::optional<bool> can_close_day) {
    // All three columns are written each time, and an absent value is stored as NULL. To change
    // one permission, the caller has to pass the other two as they are.
    if (auto s = conn.execute("UPDATE staff SET can_void = ?1, can_reports = ?2, can_close_day = ?3 WHERE id = ?4",
                              can_void, can_reports, can_close_day, id);
        !s) {
        return fail(std::move(s.error()));
    }
    return staff_row(conn, id);
}

Result<Staff> set_staff_limits(store::Connection& conn, std::int64_t id, std::optional<std::int64_t> comp_limit_cents,
                               std::optional<double> discount_max_pct) {
    // Zero is refused as well, since having no limit is expressed by leaving the value out; the
    // smallest limit is 1 cent.
    if (comp_limit_cents && *comp_limit_cents <= 0) {
        return fail("ikram limiti 0'dan büyük olmalı (sınırsız için boş bırakın)");
    }
    if (comp_limit_cents) {
        if (auto refused = cents_refusal("İkram limiti", *comp_limit_cents)) return fail(std::move(*refused));
    }
    // NaN is neither below 0 nor above 100, so without the isfinite test it would pass the range
    // check. Both 0 and 100 are accepted.
    if (discount_max_pct && (!std::isfinite(*discount_max_pct) || *discount_max_pct < 0 || *discount_max_pct > 100)) {
        return fail("indirim yüzdesi 0-100 arasında olmalı");
    }
    if (auto s = conn.execute("UPDATE staff SET comp_limit_cents = ?1, discount_max_pct = ?2 WHERE id = ?3",
                              comp_limit_cents, discount_max_pct, id);
        !s) {
        return fail(std::move(s.error()));
    }
    return staff_row(conn, id);
}

Result<Staff> link_staff_cloud(store::Connection& conn, std::int64_t id, std::optional<std::int64_t> cloud_user_id) {
    // Reading the member first makes an unknown id fail before anything is written. An absent
    // cloud id passes the next check and clears the link.
    if (auto row = staff_row(conn, id); !row) return fail(std::move(row.error()));
    // The head office numbers its users from 1: a smaller id names none of them.
    if (cloud_user_id && *cloud_user_id <= 0)
        return fail(fmt::format("bulut kullanıcısı bulunamadı: {}", *cloud_user_id));
    if (auto s = conn.execute("UPDATE staff SET cloud_user_id = ?1 WHERE id = ?2", cloud_user_id, id); !s) {
        return fail(std::move(s.error()));
    }
    return staff_row(conn, id);
}

}  // namespace tavolin::staff
