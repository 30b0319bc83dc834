#pragma once

// Writes that may skip the disk sync: records whose loss in a power cut costs nothing but a repeat (a print-log
// line, a sync outcome the next pass learns again). In WAL mode, commits at NORMAL skip the sync; the file stays
// whole either way.

#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/pos/store/sqlite.hpp"

namespace tavolin::store {

// The connection's synchronous level, lowered to NORMAL for the caller's statements; none when it is NORMAL or
// below already, or a transaction is open (whose commit keeps the caller's level).
Result<std::optional<std::int64_t>> lower_disk_sync(Connection& conn);
Status restore_disk_sync(Connection& conn, std::optional<std::int64_t> level);

// Runs fn(conn) with its commits at NORMAL and gives the connection its own level back afterwards.
template <class F>
auto without_disk_sync(Connection& conn, F&& fn) -> std::invoke_result_t<F, Connection&> {
    auto level = lower_disk_sync(conn);
    if (!level) return fail(std::move(level.error()));
    auto result = std::invoke(std::forward<F>(fn), conn);
    Status restored = restore_disk_sync(conn, *level);
    if (!result) return result;
    if (!restored) return fail(std::move(restored.error()));
    return result;
}

// Runs fn(conn) in one immediate transaction whose commit skips the disk sync; an error from fn rolls it all back.
template <class F>
Status transaction_without_disk_sync(Connection& conn, F&& fn) {
    return without_disk_sync(conn, [&](Connection& c) -> Status { return in_transaction(c, fn); });
}

}  // namespace tavolin::store
