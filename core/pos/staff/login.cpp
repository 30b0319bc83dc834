/*
 * Checks staff PINs for the login and for manager approvals, and keeps the failure counts, the
 * shared lock and the logged-in member in the store's meta entries. staff_login and
 * verify_manager_pin_unlocked work in three stages: read hashes and salt under one hold, hash with
 * no hold, then record the outcome under a second hold. Rows can change between the holds, so the
 * second one checks the lock and the hash again before it accepts the PIN. verify_manager_pin does
 * the whole search inside the caller's hold instead.
 */
#include "core/pos/staff/login.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <string>

#include "core/pos/staff/guards.hpp"
#include "core/pos/store/meta.hpp"
#include "core/util/time.hpp"

namespace tavolin::staff {
namespace {

// Both PIN paths read and write this one entry. reset_staff deletes it and the two failure counts
// by literal name, so a renamed key has to change there too.
constexpr std::string_view kLockKey = "staff_login_lock_until";
constexpr std::string_view kSinceKey = "active_staff_since";

std::string_view fails_key(PinPath path) {
    return path == PinPath::login ? "staff_login_fails" : "staff_approval_fails";
}

std::string_view wrong_pin_text(PinPath path) {
    return path == PinPath::login ? "PIN hatalı" : "yönetici PIN'i hatalı";
}

// The row's hash as the login reads it; none when there is no such row.
struct LoginRow {
    std::string pin_hash;
    bool is_active = false;
};
// Keeps three outcomes apart: a database error, no such row (an empty optional) and a row. An
// inactive row is still returned, so callers have to test is_active themselves.
Result<std::optional<LoginRow>> login_row(store::Connection& conn, std::int64_t id) {
    auto st = conn.prepare("SELECT pin_hash, is_active FROM staff WHERE id = ?1");
    if (!st) return fail(std::move(st.error()));
    if (auto b = st->bind(1, id); !b) return fail(std::move(b.error()));
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return std::optional<LoginRow>{};
    auto hash = st->get<std::string>(0);
    if (!hash) return fail(std::move(hash.error()));
    auto active = st->get<bool>(1);
    if (!active) return fail(std::move(active.error()));
    return std::optional<LoginRow>(LoginRow{std::move(*hash), *active});
}

// True while the row is active and still holds the hash that a PIN was verified against outside the lock.
Result<bool> still_holds(store::Connection& conn, std::int64_t id, std::string_view hash) {
    auto row = login_row(conn, id);
    if (!row) return fail(std::move(row.error()));
    return *row && (*row)->is_active && (*row)->pin_hash == hash;
}

// Stores a PHC hash computed outside the lock in place of the older-form hash it replaces.
Status store_upgrade(store::Connection& conn, std::int64_t id, std::string_view old_hash,
                     const std::optional<std::string>& new_hash) {
    // None means the hash needs no upgrade. Otherwise the old hash in the WHERE clause limits the
    // update to the text the PIN was verified against, so a PIN set meanwhile is not overwritten.
    if (!new_hash) return {};
    return conn.execute("UPDATE staff SET pin_hash = ?1 WHERE id = ?2 AND pin_hash = ?3", *new_hash, id, old_hash);
}

// The PHC hash that will replace an older-form hash once its PIN verified; computed before the lock is taken.
Result<std::optional<std::string>> upgrade_for(bool verified, std::string_view stored, std::string_view pin) {
    if (!verified || is_phc_hash(stored)) return std::optional<std::string>{};
    auto hash = hash_pin(pin);
    if (!hash) return fail(std::move(hash.error()));
    return std::optional<std::string>(std::move(*hash));
}

}  // namespace

Status check_pin_lock(store::Connection& conn, const Clock& clock) {
    // An unreadable lock refuses: the throttle must not open because a read failed.
    auto until = store::meta_get_checked(conn, kLockKey);
    if (!until) return fail(std::move(until.error()));
    if (!*until) return {};
    // The lock ends at the stored instant itself: with 12:00:30 stored, 12:00:29 refuses and
    // 12:00:30 goes on to delete the entry. The message names the full 30 seconds, not the time
    // left.
    if (auto t = parse_rfc3339(**until); t && clock.now() < *t) {
        return fail(fmt::format("POS_ERR:PIN_THROTTLED:çok fazla hatalı deneme — {} sn bekleyin", kPinLockSeconds));
    }
    return store::meta_delete(conn, kLockKey);
}

Error count_pin_failure(store::Connection& conn, PinPath path, const Clock& clock) {
    const std::int64_t previous =
        store::parse_i64_decimal(store::meta_get(conn, fails_key(path)).value_or("")).value_or(0);
    // Stored counts 0 to 3 become 1 to 4 and answer WRONG_PIN; a stored 4 makes this the fifth
    // failure, which falls through to the lock.
    if (previous < kPinFailuresBeforeLock) {
        const std::int64_t count = previous + 1;
        if (auto s = store::meta_set(conn, fails_key(path), std::to_string(count)); !s) return s.error();
        return Error(fmt::format("POS_ERR:WRONG_PIN:{}", wrong_pin_text(path)));
    }
    const std::string until = format_rfc3339(clock.now() + std::chrono::seconds(kPinLockSeconds));
    // The lock goes in before the count is cleared: if this write fails, the count is still 4 and
    // the path's next failure tries to lock again. Clearing it gives the path a new run of five
    // once the lock is over.
    if (auto s = store::meta_set(conn, kLockKey, until); !s) return s.error();
    if (auto s = store::meta_set(conn, fails_key(path), "0"); !s) return s.error();
    return Error(fmt::format("POS_ERR:PIN_THROTTLED:çok fazla hatalı deneme — {} sn kilitlendi", kPinLockSeconds));
}

Status reset_pin_failures(store::Connection& conn, PinPath path) { return store::meta_set(conn, fails_key(path), "0"); }

bool manager_session_fresh(store::Connection& conn, const Clock& clock) {
    const auto since_text = store::meta_get(conn, kSinceKey);
    if (!since_text) return false;
    const auto since = parse_rfc3339(*since_text);
    if (!since) return false;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - *since).count();
    const double hours = static_cast<double>(seconds) / 3600.0;
    // 28799 seconds are just under 8 hours and still fresh; 28800 are exactly 8.0 and are not. A
    // login time a second or more ahead of the clock gives negative hours and is not fresh either.
    return hours >= 0 && hours < static_cast<double>(kManagerSessionLength.count());
}

Result<Staff> verify_manager_pin(store::Connection& conn, std::string_view pin, const Clock& clock) {
    if (auto s = check_pin_lock(conn, clock); !s) return fail(std::move(s.error()));
    auto match = authenticate_pin(conn, pin);
    if (!match) return fail(std::move(match.error()));
    // A PIN that belongs to an active cashier counts as a wrong manager PIN, just like one that
    // matches nobody.
    if (*match && (*match)->role == role_manager) {
        if (auto s = reset_pin_failures(conn, PinPath::approval); !s) return fail(std::move(s.error()));
        return std::move(**match);
    }
    return fail(count_pin_failure(conn, PinPath::approval, clock));
}

Result<Staff> staff_login(const store::StoreHandle& store, std::int64_t staff_id, std::string_view pin,
                          const Clock& clock) {
    struct Read {
        LoginRow row;
        std::string salt;
    };
    auto read = store.with_unit([&](store::Connection& conn) -> Result<Read> {
        if (auto s = check_pin_lock(conn, clock); !s) return fail(std::move(s.error()));
        auto row = login_row(conn, staff_id);
        if (!row) return fail(std::move(row.error()));
        // An unknown or inactive id is counted and answered like a wrong PIN, and no hash is
        // computed for it.
        if (!*row || !(*row)->is_active) return fail(count_pin_failure(conn, PinPath::login, clock));
        auto salt = device_pin_salt(conn);
        if (!salt) return fail(std::move(salt.error()));
        return Read{std::move(**row), std::move(*salt)};
    });
    if (!read) return fail(std::move(read.error()));

    // No hold is in force from here until the second unit, so the slow hashing does not block
    // other users of the connection.
    const bool verified = verify_pin(read->row.pin_hash, read->salt, pin);
    auto upgrade = upgrade_for(verified, read->row.pin_hash, pin);
    if (!upgrade) return fail(std::move(upgrade.error()));

    return store.with_unit([&](store::Connection& conn) -> Result<Staff> {
        if (auto s = check_pin_lock(conn, clock); !s) return fail(std::move(s.error()));
        // The failure is counted only now because the count lives in the store and needs a hold.
        if (!verified) return fail(count_pin_failure(conn, PinPath::login, clock));
        auto holds = still_holds(conn, staff_id, read->row.pin_hash);
        if (!holds) return fail(std::move(holds.error()));
        // The row was deactivated, removed or given another hash while the PIN was being verified,
        // so the result no longer speaks for it.
        if (!*holds) return fail(count_pin_failure(conn, PinPath::login, clock));
        if (auto s = store_upgrade(conn, staff_id, read->row.pin_hash, *upgrade); !s) {
            return fail(std::move(s.error()));
        }
        auto staff = staff_row(conn, staff_id);
        if (!staff) return staff;
        if (auto s = reset_pin_failures(conn, PinPath::login); !s) return fail(std::move(s.error()));
        // current_cashier reads this id back as decimal text. The login time stored below starts
        // the 8 hours that manager_session_fresh measures.
        if (auto s = store::meta_set(conn, "active_staff_id", std::to_string(staff_id)); !s) {
            return fail(std::move(s.error()));
        }
        if (auto s = store::meta_set(conn, kSinceKey, format_rfc3339(clock.now())); !s) {
            return fail(std::move(s.error()));
        }
        return staff;
    });
}

Result<Staff> verify_manager_pin_unlocked(const store::StoreHandle& store, std::string_view pin, const Clock& clock) {
    struct Read {
        std::vector<PinHolder> holders;
        std::string salt;
    };
    auto read = store.with_unit([&](store::Connection& conn) -> Result<Read> {
        if (auto s = check_pin_lock(conn, clock); !s) return fail(std::move(s.error()));
        auto salt = device_pin_salt(conn);
        if (!salt) return fail(std::move(salt.error()));
        auto holders = active_pin_holders(conn);
        if (!holders) return fail(std::move(holders.error()));
        return Read{std::move(*holders), std::move(*salt)};
    });
    if (!read) return fail(std::move(read.error()));

    const auto match = match_pin(read->holders, read->salt, pin);
    std::string matched_hash;
    if (match) {
        for (const auto& h : read->holders) {
            if (h.id == *match) matched_hash = h.pin_hash;
        }
    }
    auto upgrade = upgrade_for(match.has_value(), matched_hash, pin);
    if (!upgrade) return fail(std::move(upgrade.error()));

    return store.with_unit([&](store::Connection& conn) -> Result<Staff> {
        if (auto s = check_pin_lock(conn, clock); !s) return fail(std::move(s.error()));
        if (!match) return fail(count_pin_failure(conn, PinPath::approval, clock));
        auto holds = still_holds(conn, *match, matched_hash);
        if (!holds) return fail(std::move(holds.error()));
        if (!*holds) return fail(count_pin_failure(conn, PinPath::approval, clock));
        if (auto s = store_upgrade(conn, *match, matched_hash, *upgrade); !s) {
            return fail(std::move(s.error()));
        }
        auto staff = staff_row(conn, *match);
        if (!staff) return staff;
        // The role comes from the row read under this hold, so a demotion during the verification
        // is honoured. A cashier's matching PIN ends here as a failed approval.
        if (staff->role != role_manager) return fail(count_pin_failure(conn, PinPath::approval, clock));
        if (auto s = reset_pin_failures(conn, PinPath::approval); !s) return fail(std::move(s.error()));
        return staff;
    });
}

Result<std::optional<ManagerApproval>> approval_in_unit(store::Connection& conn,
                                                        const std::optional<std::string>& approver_pin,
                                                        const std::optional<Staff>& verified, const Clock& clock) {
    auto needs = manager_approval_needs_pin(conn, approver_pin, clock);
    if (!needs) return fail(std::move(needs.error()));
    // A default approval is already an answer, while the empty optional below makes
    // with_verified_manager verify the PIN and run the unit again with the manager filled in.
    if (!*needs) return ManagerApproval{};
    if (!verified) return std::optional<ManagerApproval>{};
    return ManagerApproval{verified->id};
}

}  // namespace tavolin::staff
