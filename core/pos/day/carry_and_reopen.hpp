#pragma once

// The two operations that bend the normal close: the carry-over close, which closes the day while table bills
// stay open (what is paid on them later counts in the day it is paid), and the reopen of the last day closed,
// allowed only on the business date it was closed.

#include <cstdint>
#include <optional>
#include <string>

#include "core/pos/store/day_records.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"

namespace tavolin::day {

struct CarryCloseInput {
    double counted_cash = 0;
    std::optional<std::string> note = std::nullopt;  // doubles as the variance reason
    std::optional<std::string> approver_pin = std::nullopt;
};

// Always needs a manager's approval; a variance needs the note, over the threshold a manager's PIN. After the
// commit the `day_close_carry` audit row names the bills carried over. A PIN is verified once, with the lock
// released, and serves both approvals.
Result<store::DaySession> close_day_carry(const store::StoreHandle& store, const CarryCloseInput& input,
                                          const Clock& clock);

struct ReopenInput {
    std::int64_t day_session_id = 0;
    std::string reason;
    std::optional<std::string> approver_pin = std::nullopt;
};

// An open day is returned as it is. Refuses another open day, a later day, a close of an earlier business date
// and a blank reason, in this order, then asks a manager's approval; clears `closed_at` and the snapshot and
// writes the `reopen_day` audit row in one transaction.
Result<store::DaySession> reopen_day(const store::StoreHandle& store, const ReopenInput& input, const Clock& clock);

}  // namespace tavolin::day
