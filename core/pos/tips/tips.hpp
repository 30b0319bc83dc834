#pragma once

// A bill's tip, typed while the bill is open, and the final application of a tip pool: one audit row per share
// and, when the pool is paid from the drawer, one cash-out for all of it. Nothing here goes to the outbox.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::tips {

// In PIN mode a cashier must be logged in. The tip is rounded to kuruş and replaces the bill's tip, only while the
// bill is open; 0 removes it.
Status set_session_tip(store::Connection& conn, std::int64_t session_id, double tip);

struct TipApplication {
    std::string first_day;
    std::string last_day;
    std::string mode;
    std::optional<std::int64_t> approved_by;  // the approving manager; none when approved without one
    bool paid_from_drawer = false;
};

// "{first}:{last}:{mode}"
std::string distribution_key(std::string_view first, std::string_view last, std::string_view mode);

// Refuses a range that an applied distribution already covers (any day in common, whatever either mode), then
// writes the shares of distribute_tip_pool in one transaction. The number of shares written.
Result<std::int64_t> apply_tip_distribution(store::Connection& conn, const TipApplication& input, SysTime now);

}  // namespace tavolin::tips
