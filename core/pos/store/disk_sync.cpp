/*
 * Lowers a connection's synchronous level and later puts it back. The value lower_disk_sync
 * returns must be handed to restore_disk_sync; none means nothing was changed.
 */
#include "core/pos/store/disk_sync.hpp"

#include <fmt/format.h>

namespace tavolin::store {

namespace {

constexpr std::int64_t kNormal = 1;

Status set_level(Connection& conn, std::int64_t value) {
    auto stmt = conn.prepare(fmt::format("PRAGMA synchronous = {}", value));
    if (!stmt) return fail(std::move(stmt.error()));
    return stmt->run();
}

}  // namespace

Result<std::optional<std::int64_t>> lower_disk_sync(Connection& conn) {
    if (conn.in_transaction()) return std::optional<std::int64_t>{};
    auto level = conn.query_value<std::int64_t>("PRAGMA synchronous");
    if (!level) return fail(std::move(level.error()));
    if (!*level || **level <= kNormal) return std::optional<std::int64_t>{};
    if (auto s = set_level(conn, kNormal); !s) return fail(std::move(s.error()));
    // The level before the change: from 2 (FULL) the connection goes to 1 and 2 is returned.
    return *level;
}

Status restore_disk_sync(Connection& conn, std::optional<std::int64_t> level) {
    if (!level) return {};
    return set_level(conn, *level);
}

}  // namespace tavolin::store
