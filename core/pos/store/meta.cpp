/*
 * Reads, writes and deletes texts in the meta table and turns some of them into flags and numbers.
 * meta_get_checked does the one read; meta_get, meta_flag and load_active_staff_id are built on it
 * and give none for a failure. Each read or write prepares its own statement.
 */
#include "core/pos/store/meta.hpp"

#include <charconv>

namespace tavolin::store {

namespace {
constexpr std::string_view kSelect = "SELECT value FROM meta WHERE key = ?1";
constexpr std::string_view kUpsert =
    "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";
constexpr std::string_view kDelete = "DELETE FROM meta WHERE key = ?1";
}  // namespace

Result<std::optional<std::string>> meta_get_checked(Connection& conn, std::string_view key) {
    auto stmt = conn.prepare(kSelect);
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind(1, key); !b) return fail(std::move(b.error()));
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));
    // The step succeeded without a row: the key is missing, which is a result and not an error.
    if (!*row) return std::optional<std::string>{};
    auto value = stmt->get<std::string>(0);
    if (!value) return fail(std::move(value.error()));
    return std::optional<std::string>(std::move(*value));
}

std::optional<std::string> meta_get(Connection& conn, std::string_view key) {
    auto value = meta_get_checked(conn, key);
    // The error is dropped here, so callers cannot tell it from a missing key.
    if (!value) return std::nullopt;
    return std::move(*value);
}

Status meta_set(Connection& conn, std::string_view key, std::string_view value) {
    auto stmt = conn.prepare(kUpsert);
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind_all(key, value); !b) return b;
    return stmt->run();
}

Status meta_delete(Connection& conn, std::string_view key) {
    auto stmt = conn.prepare(kDelete);
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind(1, key); !b) return b;
    return stmt->run();
}

std::optional<bool> meta_flag(Connection& conn, std::string_view key) {
    auto value = meta_get(conn, key);
    if (!value) return std::nullopt;
    return *value != "0";
}

std::optional<std::int64_t> parse_i64_decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A lone sign ends here, as does the empty text.
    if (text.empty()) return std::nullopt;
    for (char ch : text) {
        // Refuses blanks, letters and a second sign before from_chars sees them: "+-5" loses its
        // '+' above and would otherwise be read as -5.
        if (ch < '0' || ch > '9') return std::nullopt;
    }
    // from_chars takes the '-' itself so that the most negative value fits; it refuses a '+'.
    std::string digits = negative ? "-" : "";
    digits.append(text);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Digits beyond the 64-bit range, such as 9223372036854775808, come back with an error code
    // and give none.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> load_active_staff_id(Connection& conn) {
    auto text = meta_get(conn, "active_staff_id");
    if (!text) return std::nullopt;
    return parse_i64_decimal(*text);
}

}  // namespace tavolin::store
