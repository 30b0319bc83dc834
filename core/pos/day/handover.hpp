#pragma once

// Passing the drawer to the next cashier in one command: the running shift closes with the counted cash, the
// cashier whose PIN was entered becomes the active one, and the next shift opens with the counted cash as float.

#include <optional>
#include <string>

#include "core/pos/day/shifts.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"

namespace tavolin::day {

struct HandoverInput {
    double counted_cash = 0;
    std::string new_staff_pin;
    std::optional<std::string> note = std::nullopt;
    std::optional<std::string> variance_reason = std::nullopt;
    std::optional<std::string> approver_pin = std::nullopt;
};

// The new shift. Wrong PINs count on the login's throttle; open table bills never block it. Argon2 runs with the
// lock released: the PIN hashes are read under one hold and the handover is done under the next, which checks
// the PIN lock again. Each step is a statement of its own: a refusal of the close leaves only the PIN counter
// changed, and a failure after the close leaves the old shift closed with none open.
Result<Shift> shift_handover(const store::StoreHandle& store, const HandoverInput& input, const Clock& clock);

}  // namespace tavolin::day
