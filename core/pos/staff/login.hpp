#pragma once

// The lock screen's login and the wrong-PIN throttle shared by the login and the manager step-up.
//
// Each path counts its own failures (staff_login_fails, staff_approval_fails) and only a success on that path
// resets its count, so a cashier's own login cannot wipe out wrong manager PINs. The lock
// (staff_login_lock_until) is one: the fifth failure of either path stops both for 30 seconds.

#include <chrono>
#include <cstdint>
#include <string_view>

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

}  // namespace tavolin::staff
