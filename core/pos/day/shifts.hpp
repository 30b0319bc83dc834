#pragma once

// Shifts: optional cash periods inside the open day, each with its own drawer reckoning. At most one is open at a
// time (the database's unique index on open rows). Shifts are device-local: nothing of theirs goes to the outbox.
// Money is kuruş in the table and lira in the record.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/store/shift_records.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::day {

using store::Connection;

using store::Shift;

// Opens a shift in the open day for the logged-in cashier (none when nobody is). Refuses, writing nothing and in
// this order: a negative float, no open day, a shift already open, a missing login while cashiers exist.
Result<Shift> open_shift_store(Connection& conn, double opening_float, const std::optional<std::string>& note,
                               SysTime now);

struct ShiftCloseInput {
    double counted_cash = 0;
    std::optional<std::string> note = std::nullopt;
    bool force = false;  // open table bills do not hold the close back
    std::optional<std::string> variance_reason = std::nullopt;
    std::optional<std::string> approver_pin = std::nullopt;
};

// What a close would store, reckoned under one hold: all checks passed, the variance rules applied.
struct ShiftClosePlan {
    Shift shift;
    std::int64_t counted_cents = 0;
    std::int64_t expected_cents = 0;
    double variance = 0;
    std::optional<std::string> note;    // the close's own note, else the one from the opening
    std::optional<std::string> reason;  // kept only when a variance is present
    bool needs_approval = false;        // the variance is over the threshold: a verified manager must approve
};

// The checks and the reckoning of a close, writing nothing. The counted cash is rounded to kuruş first, so the
// variance judged here is the one stored. A variance over the threshold without an approver PIN refuses with
// "POS_ERR:MANAGER_APPROVAL_REQUIRED:…"; with one, needs_approval tells the caller to verify it.
Result<ShiftClosePlan> plan_shift_close(Connection& conn, const ShiftCloseInput& input);

// Writes a planned close with its approver (kept only when the plan needs one) and reads the row back.
Result<Shift> write_shift_close(Connection& conn, const ShiftClosePlan& plan, std::optional<std::int64_t> approver,
                                SysTime now);

// Closes the open shift. A manager PIN is verified with the lock released (Argon2 never runs under it); the close
// is then reckoned again under the next hold, and the rules are applied to the figure it stores.
Result<Shift> close_shift_store(const store::StoreHandle& store, const ShiftCloseInput& input, const Clock& clock);

}  // namespace tavolin::day
