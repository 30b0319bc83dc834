#pragma once

// The device's cashiers and managers, their PIN hashes and the store operations on the staff table. Every
// operation runs under the caller's hold of the connection lock and takes no lock of its own.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/store/sqlite.hpp"

namespace tavolin::staff {

inline constexpr std::string_view role_cashier = "kasiyer";
inline constexpr std::string_view role_manager = "yonetici";

// A staff row as callers and the user interface see it; the PIN hash never leaves this area.
struct Staff {
    std::int64_t id = 0;
    std::string name;
    std::string role;
    bool is_active = false;
    std::string created_at;
    std::optional<bool> can_void;
    std::optional<bool> can_reports;
    std::optional<bool> can_close_day;
    std::optional<std::int64_t> cloud_user_id;
    std::optional<std::int64_t> comp_limit_cents;
    std::optional<double> discount_max_pct;

    friend bool operator==(const Staff&, const Staff&) = default;
};

// Every member in the order above, absent values as null.
nlohmann::ordered_json to_json(const Staff& s);

// A PIN as the administration accepts it: exactly four ASCII digits.
bool is_valid_pin(std::string_view pin);

// A new Argon2id hash in PHC form (m=12288,t=3,p=1, 16-byte random salt, 32-byte output; 97 characters).
Result<std::string> hash_pin(std::string_view pin);
// True when `stored` is the hash of `pin`. A PHC hash is checked with the parameters it names itself; any other
// text is the older form, the hex SHA-256 of "<salt>:<pin>". Never fails: an unreadable hash is false.
bool verify_pin(std::string_view stored, std::string_view salt, std::string_view pin);
// The older form of a hash, kept for rows written before the PHC form.
std::string legacy_pin_hash(std::string_view salt, std::string_view pin);
// True when the stored text is the PHC form.
bool is_phc_hash(std::string_view stored);

// The device salt of the older form; created (a random UUID) and stored on first need.
Result<std::string> device_pin_salt(store::Connection& conn);

// Active members ordered by name, or all of them active first, then by name.
Result<std::vector<Staff>> list_staff(store::Connection& conn, bool include_inactive);
// The row whatever its state; "kasiyer bulunamadı: <id>" when there is none.
Result<Staff> staff_row(store::Connection& conn, std::int64_t id);
// The logged-in member; a login naming a missing or inactive row is cleared and gives none.
Result<std::optional<Staff>> current_cashier(store::Connection& conn);

struct PinHolder {
    std::int64_t id = 0;
    std::string pin_hash;
};
// Id and hash of the active rows in id order: what a PIN search walks.
Result<std::vector<PinHolder>> active_pin_holders(store::Connection& conn);
// The first of `holders` whose hash matches, skipping `skip_id`. Runs Argon2, so callers may run it outside the
// connection lock on a list they read under it.
std::optional<std::int64_t> match_pin(const std::vector<PinHolder>& holders, std::string_view salt,
                                      std::string_view pin, std::optional<std::int64_t> skip_id = std::nullopt);
// The lowest active id whose hash matches the PIN, skipping `skip_id`.
Result<std::optional<std::int64_t>> find_staff_by_pin(store::Connection& conn, std::string_view pin,
                                                      std::optional<std::int64_t> skip_id = std::nullopt);
// find_staff_by_pin without a skip; a match's older-form hash is upgraded, then its row returned.
Result<std::optional<Staff>> authenticate_pin(store::Connection& conn, std::string_view pin);
// Replaces an older-form hash of the row by a PHC hash of the (already verified) PIN; a PHC hash stays.
Status upgrade_pin_hash(store::Connection& conn, std::int64_t id, std::string_view pin);

// Activates or deactivates a row. The last active manager cannot be deactivated; a row whose older-form hash
// another active member holds cannot be reactivated; deactivating the logged-in member logs it out.
Result<Staff> set_staff_active(store::Connection& conn, std::int64_t id, bool active);
// Empties the table and the login and throttle state; the device salt stays.
Status reset_staff(store::Connection& conn);

}  // namespace tavolin::staff
