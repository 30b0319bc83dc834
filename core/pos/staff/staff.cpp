/*
 * Reads and changes the staff table, and creates and checks the PIN hashes kept in it. A hash has
 * one of two forms: an Argon2 text with its own salt, or an older SHA-256 over one salt shared by
 * the device. verify_pin tells them apart by prefix, and authenticate_pin replaces the older form
 * after a match, when the plain PIN is at hand. Because Argon2 salts differ from row to row,
 * finding a member by PIN means trying the active rows one by one in id order.
 */
#include "core/pos/staff/staff.hpp"

#include <argon2.h>
#include <fmt/format.h>

#include <array>

#include "core/pos/store/cashier_login.hpp"
#include "core/pos/store/meta.hpp"
#include "core/util/crypto.hpp"
#include "core/util/ids.hpp"

namespace tavolin::staff {
namespace {

// These costs apply to new hashes. A stored Argon2 text carries its own parameters, so changing
// them here leaves existing hashes verifiable.
constexpr std::uint32_t kTimeCost = 3;
constexpr std::uint32_t kMemoryKiB = 12288;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

constexpr std::string_view kSaltKey = "staff_pin_salt";

// read_staff fetches by position, so this order and its indexes 0 to 10 must change together.
// pin_hash is absent, so a Staff never carries it.
constexpr std::string_view kStaffColumns =
    "id, name, role, is_active, created_at, can_void, can_reports, can_close_day, cloud_user_id, "
    "comp_limit_cents, discount_max_pct";

Result<Staff> read_staff(const store::Statement& st) {
    Staff s;
    auto id = st.get<std::int64_t>(0);
    auto name = st.get<std::string>(1);
    auto role = st.get<std::string>(2);
    auto active = st.get<bool>(3);
    auto created = st.get<std::string>(4);
    auto can_void = st.get<std::optional<bool>>(5);
    auto can_reports = st.get<std::optional<bool>>(6);
    auto can_close_day = st.get<std::optional<bool>>(7);
    auto cloud = st.get<std::optional<std::int64_t>>(8);
    auto comp = st.get<std::optional<std::int64_t>>(9);
    auto pct = st.get<std::optional<double>>(10);
    // The columns are all fetched first; this walk then returns the first error in column order,
    // before any value below is dereferenced.
    for (const Error* e : {id ? nullptr : &id.error(), name ? nullptr : &name.error(), role ? nullptr : &role.error(),
                           active ? nullptr : &active.error(), created ? nullptr : &created.error(),
                           can_void ? nullptr : &can_void.error(), can_reports ? nullptr : &can_reports.error(),
                           can_close_day ? nullptr : &can_close_day.error(), cloud ? nullptr : &cloud.error(),
                           comp ? nullptr : &comp.error(), pct ? nullptr : &pct.error()}) {
        if (e) return fail(*e);
    }
    s.id = *id;
    s.name = std::move(*name);
    s.role = std::move(*role);
    s.is_active = *active;
    s.created_at = std::move(*created);
    s.can_void = *can_void;
    s.can_reports = *can_reports;
    s.can_close_day = *can_close_day;
    s.cloud_user_id = *cloud;
    s.comp_limit_cents = *comp;
    s.discount_max_pct = *pct;
    return s;
}

Result<std::vector<Staff>> read_all(store::Statement& st) {
    std::vector<Staff> out;
    for (;;) {
        auto row = st.step();
        if (!row) return fail(std::move(row.error()));
        if (!*row) return out;
        auto s = read_staff(st);
        if (!s) return fail(std::move(s.error()));
        out.push_back(std::move(*s));
    }
}

// current_cashier compares a failed lookup with this error to recognise a missing row, so
// staff_row has to build its error here too.
Error not_found(std::int64_t id) { return Error(fmt::format("kasiyer bulunamadı: {}", id)); }

}  // namespace

nlohmann::ordered_json to_json(const Staff& s) {
    auto opt = [](const auto& v) -> nlohmann::ordered_json {
        if (!v) return nullptr;
        return *v;
    };
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = s.id;
    j["name"] = s.name;
    j["role"] = s.role;
    j["is_active"] = s.is_active;
    j["created_at"] = s.created_at;
    j["can_void"] = opt(s.can_void);
    j["can_reports"] = opt(s.can_reports);
    j["can_close_day"] = opt(s.can_close_day);
    j["cloud_user_id"] = opt(s.cloud_user_id);
    j["comp_limit_cents"] = opt(s.comp_limit_cents);
    j["discount_max_pct"] = opt(s.discount_max_pct);
    return j;
}

bool is_valid_pin(std::string_view pin) {
    if (pin.size() != 4) return false;
    for (char c : pin) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The prefix alone decides: a text starting with $argon2x$ counts as PHC too, and verify_pin then
// refuses it instead of trying SHA-256.
bool is_phc_hash(std::string_view stored) { return stored.size() >= 7 && stored.starts_with("$argon2"); }

Result<std::string> hash_pin(std::string_view pin) {
    const std::string salt = crypto::random_bytes(kSaltBytes);
    // argon2_encodedlen counts the closing NUL, so the buffer is 98 bytes for a text of 97. The
    // resize below cuts that NUL off; left in, it would make verify_pin refuse the stored hash.
    std::string encoded(argon2_encodedlen(kTimeCost, kMemoryKiB, kLanes, kSaltBytes, kHashBytes, Argon2_id), '\0');
    const int rc = argon2id_hash_encoded(kTimeCost, kMemoryKiB, kLanes, pin.data(), pin.size(), salt.data(),
                                         salt.size(), kHashBytes, encoded.data(), encoded.size());
    if (rc != ARGON2_OK) return fail(fmt::format("argon2 hash hatasi: {}", argon2_error_message(rc)));
    encoded.resize(encoded.find('\0'));
    return encoded;
}

std::string legacy_pin_hash(std::string_view salt, std::string_view pin) {
    std::string input;
    input.reserve(salt.size() + 1 + pin.size());
    // Salt ab and PIN 1234 hash the text ab:1234. Stored rows depend on exactly this input, so a
    // change to it makes their PINs stop matching.
    input.append(salt).append(":").append(pin);
    return crypto::sha256_hex(input);
}

bool verify_pin(std::string_view stored, std::string_view salt, std::string_view pin) {
    if (is_phc_hash(stored)) {
        // The scheme is the one the text names; libargon2 reads the rest of the parameters itself and compares
        // the outputs in constant time.
        argon2_type type;
        if (stored.starts_with("$argon2id$")) {
            type = Argon2_id;
        } else if (stored.starts_with("$argon2i$")) {
            type = Argon2_i;
        } else if (stored.starts_with("$argon2d$")) {
            type = Argon2_d;
        } else {
            return false;
        }
        const std::string text(stored);  // NUL-terminated for the C interface
        // The C interface stops at the first NUL and would judge only the part before it.
        if (text.find('\0') != std::string::npos) return false;
        return argon2_verify(text.c_str(), pin.data(), pin.size(), type) == ARGON2_OK;
    }
    return crypto::constant_time_equal(legacy_pin_hash(salt, pin), stored);
}

Result<std::string> device_pin_salt(store::Connection& conn) {
    auto stored = store::meta_get_checked(conn, kSaltKey);
    if (!stored) return fail(std::move(stored.error()));
    // A failed read has returned above and must not lead to a new salt: with another salt, the
    // older-form hashes would no longer match their PINs. An empty entry counts as missing.
    if (*stored && !(*stored)->empty()) return std::move(**stored);
    std::string salt = new_uuid();
    if (auto s = store::meta_set(conn, kSaltKey, salt); !s) return fail(std::move(s.error()));
    return salt;
}

Result<std::vector<Staff>> list_staff(store::Connection& conn, bool include_inactive) {
    const std::string sql = include_inactive
                                ? fmt::format("SELECT {} FROM staff ORDER BY is_active DESC, name", kStaffColumns)
                                : fmt::format("SELECT {} FROM staff WHERE is_active = 1 ORDER BY name", kStaffColumns);
    auto st = conn.prepare(sql);
    if (!st) return fail(std::move(st.error()));
    return read_all(*st);
}

Result<Staff> staff_row(store::Connection& conn, std::int64_t id) {
    auto st = conn.prepare(fmt::format("SELECT {} FROM staff WHERE id = ?1", kStaffColumns));
    if (!st) return fail(std::move(st.error()));
    if (auto b = st->bind(1, id); !b) return fail(std::move(b.error()));
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return fail(not_found(id));
    return read_staff(*st);
}

Result<std::optional<Staff>> current_cashier(store::Connection& conn) {
    auto text = store::meta_get_checked(conn, "active_staff_id");
    if (!text) return fail(std::move(text.error()));
    if (!*text) return std::optional<Staff>{};
    // Text that is not a number gives none but stays stored; the clearing below is for an id that
    // was looked up.
    const auto id = store::parse_i64_decimal(**text);
    if (!id) return std::optional<Staff>{};
    auto row = staff_row(conn, *id);
    if (row && row->is_active) return std::optional<Staff>(std::move(*row));
    // A real database failure is the caller's to see; only a login that names nobody active is cleared.
    if (!row && row.error() != not_found(*id)) return fail(std::move(row.error()));
    (void)store::clear_cashier_login(conn);
    // The result of the clearing is ignored: the answer is none either way, and the next call
    // tries again if the entry is still there.
    return std::optional<Staff>{};
}

Result<std::vector<PinHolder>> active_pin_holders(store::Connection& conn) {
    // Id order decides which row wins when one PIN fits several, as match_pin stops at the first.
    auto st = conn.prepare("SELECT id, pin_hash FROM staff WHERE is_active = 1 ORDER BY id");
    if (!st) return fail(std::move(st.error()));
    std::vector<PinHolder> out;
    for (;;) {
        auto row = st->step();
        if (!row) return fail(std::move(row.error()));
        if (!*row) return out;
        auto id = st->get<std::int64_t>(0);
        if (!id) return fail(std::move(id.error()));
        auto hash = st->get<std::string>(1);
        if (!hash) return fail(std::move(hash.error()));
        out.push_back({*id, std::move(*hash)});
    }
}

std::optional<std::int64_t> match_pin(const std::vector<PinHolder>& holders, std::string_view salt,
                                      std::string_view pin, std::optional<std::int64_t> skip_id) {
    for (const auto& h : holders) {
        if (skip_id && h.id == *skip_id) continue;
        // An Argon2 hash costs a full run here, so a PIN that matches nobody costs one run for
        // each such holder.
        if (verify_pin(h.pin_hash, salt, pin)) return h.id;
    }
    return std::nullopt;
}

// The Argon2 runs happen inside the caller's hold here; verify_manager_pin_unlocked takes the same
// steps itself so that it can run match_pin between its two holds.
Result<std::optional<std::int64_t>> find_staff_by_pin(store::Connection& conn, std::string_view pin,
                                                      std::optional<std::int64_t> skip_id) {
    auto salt = device_pin_salt(conn);
    if (!salt) return fail(std::move(salt.error()));
    auto holders = active_pin_holders(conn);
    if (!holders) return fail(std::move(holders.error()));
    return match_pin(*holders, *salt, pin, skip_id);
}

Result<std::optional<Staff>> authenticate_pin(store::Connection& conn, std::string_view pin) {
    auto id = find_staff_by_pin(conn, pin);
    if (!id) return fail(std::move(id.error()));
    if (!*id) return std::optional<Staff>{};
    if (auto s = upgrade_pin_hash(conn, **id, pin); !s) return fail(std::move(s.error()));
    auto row = staff_row(conn, **id);
    if (!row) return fail(std::move(row.error()));
    return std::optional<Staff>(std::move(*row));
}

Status upgrade_pin_hash(store::Connection& conn, std::int64_t id, std::string_view pin) {
    auto stored = conn.query_value<std::string>("SELECT pin_hash FROM staff WHERE id = ?1", id);
    if (!stored) return fail(std::move(stored.error()));
    if (!*stored) return fail(not_found(id));
    if (is_phc_hash(**stored)) return {};
    // The PIN is not compared with the stored hash first: called with an unverified PIN, this
    // would give the row a new PIN.
    auto hash = hash_pin(pin);
    if (!hash) return fail(std::move(hash.error()));
    return conn.execute("UPDATE staff SET pin_hash = ?1 WHERE id = ?2", *hash, id);
}

Result<Staff> set_staff_active(store::Connection& conn, std::int64_t id, bool active) {
    auto row = staff_row(conn, id);
    if (!row) return fail(std::move(row.error()));
    // With managers 1 and 2 active, deactivating 1 counts one other and passes; deactivating 2
    // then counts none and is refused. A row already inactive skips the count. The query spells
    // out the value of role_manager, so the two must change together.
    if (!active && row->is_active && row->role == role_manager) {
        auto others = conn.query_value<std::int64_t>(
            "SELECT COUNT(*) FROM staff WHERE is_active = 1 AND role = 'yonetici' AND id <> ?1", id);
        if (!others) return fail(std::move(others.error()));
        if (others->value_or(0) == 0) return fail("son aktif yönetici pasifleştirilemez");
    }
    if (active && !row->is_active) {
        auto hash = conn.query_value<std::string>("SELECT pin_hash FROM staff WHERE id = ?1", id);
        if (!hash) return fail(std::move(hash.error()));
        // The plain PIN is not known here, so hashes are compared as text. That works for the
        // older form, where the shared salt gives equal PINs equal hashes; Argon2 texts have salts
        // of their own, and such a row is reactivated without this comparison.
        if (*hash && !is_phc_hash(**hash)) {
            auto twins = conn.query_value<std::int64_t>(
                "SELECT COUNT(*) FROM staff WHERE is_active = 1 AND id <> ?1 AND pin_hash = ?2", id, **hash);
            if (!twins) return fail(std::move(twins.error()));
            if (twins->value_or(0) > 0) {
                return fail("Bu PIN başka bir aktif kasiyer tarafından kullanılıyor — önce PIN'i sıfırlayın");
            }
        }
    }
    if (auto s = conn.execute("UPDATE staff SET is_active = ?1 WHERE id = ?2", active, id); !s) {
        return fail(std::move(s.error()));
    }
    // Without this the deactivated member would stay stored as the logged-in cashier until
    // current_cashier next clears the entry.
    if (!active && store::load_active_staff_id(conn) == id) {
        if (auto s = store::clear_cashier_login(conn); !s) return fail(std::move(s.error()));
    }
    return staff_row(conn, id);
}

Status reset_staff(store::Connection& conn) {
    if (auto s = conn.execute("DELETE FROM staff"); !s) return s;
    if (auto s = store::clear_cashier_login(conn); !s) return s;
    // The count and lock keys are the ones login.cpp uses; if they stayed, a running lock would
    // also stop the first logins after the reset.
    for (std::string_view key :
         {"active_staff_id", "staff_login_fails", "staff_approval_fails", "staff_login_lock_until"}) {
        if (auto s = store::meta_delete(conn, key); !s) return s;
    }
    return {};
}

}  // namespace tavolin::staff
