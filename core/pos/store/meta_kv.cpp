/*
 * Reads and writes single meta values through statements obtained from conn.cached rather than
 * prepared afresh for each call; reading turns a failure into none, while writing returns the
 * error.
 */
#include "core/pos/store/meta_kv.hpp"

namespace tavolin::store::detail {

std::optional<std::string> read_meta(Connection& conn, std::string_view key) {
    auto stmt = conn.cached("SELECT value FROM meta WHERE key = ?1");
    if (!stmt || !(*stmt)->bind(1, key)) return std::nullopt;
    auto row = (*stmt)->step();
    // A failed step and a missing row both end as none.
    if (!row || !*row) return std::nullopt;
    auto value = (*stmt)->get<std::string>(0);
    if (!value) return std::nullopt;
    return std::move(*value);
}

Status write_meta(Connection& conn, std::string_view key, std::string_view value) {
    auto stmt = conn.cached(
        "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto b = (*stmt)->bind_all(key, value); !b) return b;
    return (*stmt)->run();
}

}  // namespace tavolin::store::detail
