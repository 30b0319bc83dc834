#pragma once

// The lock screen's login and the wrong-PIN throttle shared by the login and the manager step-up.
//
// Each path counts its own failures (staff_login_fails, staff_approval_fails) and only a success on that path
// resets its count, so a cashier's own login cannot wipe out wrong manager PINs. The lock
// (staff_login_lock_until) is one: the fifth failure of either path stops both for 30 seconds.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/pos/staff/guards.hpp"
#include "core/pos/staff/staff.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/runtime/clock.hpp"

namespace tavolin::staff {

inline constexpr int kPinLockSeconds = 30;
inline constexpr std::int64_t kPinFailuresBeforeLock = 4;
inline constexpr auto kManagerSessionLength = std::chrono::hours(8);

enum class PinPath { login, approval };

// Refuses while PIN entry is locked ("POS_ERR:PIN_THROTTLED:çok fazla hatalı deneme — 30 sn bekleyin"); a lock
// that has run out (or is not a time) is removed.
Status check_pin_lock(store::Connection& conn, const Clock& clock);
// Counts one failure of the path and returns the refusal: "POS_ERR:WRONG_PIN:…" up to the fourth, the lock and
// "POS_ERR:PIN_THROTTLED:… 30 sn kilitlendi" at the fifth. A failed write is returned instead.
Error count_pin_failure(store::Connection& conn, PinPath path, const Clock& clock);
// A success on the path: its count back to 0.
Status reset_pin_failures(store::Connection& conn, PinPath path);

// Logs the member in with its PIN. Argon2 runs with the connection lock released: the hash is read under one
// hold, verified outside it, and the outcome recorded under a second hold, which checks the lock again (a lock
// set meanwhile refuses the attempt whatever its PIN) and that the row still holds the verified hash.
Result<Staff> staff_login(const store::StoreHandle& store, std::int64_t staff_id, std::string_view pin,
                          const Clock& clock);

// The step-up for callers that do not hold the lock: the same outcome as verify_manager_pin, with Argon2 run
// outside the lock in the same way as the login.
Result<Staff> verify_manager_pin_unlocked(const store::StoreHandle& store, std::string_view pin, const Clock& clock);

// Inside a unit run by with_verified_manager: the approval of require_manager_approval, with the manager verified
// so far as the approver when a PIN is needed; none when the PIN must be verified first.
Result<std::optional<ManagerApproval>> approval_in_unit(store::Connection& conn,
                                                        const std::optional<std::string>& approver_pin,
                                                        const std::optional<Staff>& verified, const Clock& clock);

// A unit that may need a manager's PIN. `unit(conn, verified)` runs under one hold with the manager verified so far
// (none at first) and answers none when a PIN must be verified first: the PIN is then verified with the lock
// released (Argon2 never runs under it) and the unit runs again under a new hold, all of its checks with it.
template <class T, class F>
Result<T> with_verified_manager(const store::StoreHandle& store, const std::optional<std::string>& approver_pin,
                                const Clock& clock, F&& unit) {
    std::optional<Staff> verified;
    while (true) {
        auto step =
            store.with_unit([&](store::Connection& conn) -> Result<std::optional<T>> { return unit(conn, verified); });
        if (!step) return fail(std::move(step.error()));
        if (*step) return std::move(**step);
        if (!approver_pin || verified) {
            return fail("POS_ERR:MANAGER_APPROVAL_REQUIRED:bu işlem için yönetici onayı gerekli");
        }
        auto manager = verify_manager_pin_unlocked(store, *approver_pin, clock);
        if (!manager) return fail(std::move(manager.error()));
        verified = std::move(*manager);
    }
}

}  // namespace tavolin::staff
