#pragma once

// What the device keeps of the stamp card: the last card the cloud gave for each phone (shown while the cloud
// cannot answer, whatever its age) and the stamps that wait in the outbox. Each is one statement on a connection
// whose lock the caller holds; phones are kept exactly as received.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/pos/loyalty/loyalty_card.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"

namespace tavolin::loyalty {

// Writes every column of the phone's row, `cached_at` = `now` with "+00:00", `reward_earned` 0 or 1.
Status upsert_loyalty_cache(store::Connection& conn, std::string_view phone, const LoyaltyCard& card,
                            SysTime now = std::chrono::system_clock::now());

// The cached card as the lookup answers it offline: `ok` and `cached` true with the row's `cached_at`; none when
// the phone has no row.
Result<std::optional<LoyaltyResult>> cached_loyalty_result(store::Connection& conn, std::string_view phone);

// A stamp that the cloud did not take, as the outbox keeps it.
struct QueuedStamp {
    std::string client_stamp_id;
    bool force = false;
    std::string phone;
    std::optional<std::string> staff_name;
    std::int64_t stamped_at = 0;  // Unix seconds
};

inline constexpr std::string_view kLoyaltyStampOperation = "loyalty.stamp";

// Compact, keys sorted: client_stamp_id, force, phone, pos_staff_name (only when given), stamped_at.
std::string queued_stamp_payload(const QueuedStamp& stamp);
// One outbox row: entity `loyalty`, local id 0, key "loyalty:<client_stamp_id>". A key already there is kept.
Status enqueue_loyalty_stamp(store::Connection& conn, const QueuedStamp& stamp,
                             SysTime now = std::chrono::system_clock::now());

}  // namespace tavolin::loyalty
