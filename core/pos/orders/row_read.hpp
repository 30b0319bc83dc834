#pragma once

// Small helpers of the record readers in this folder and in core/pos/tables.

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::orders::detail {

// A nullable field's JSON value.
template <class T>
nlohmann::ordered_json opt(const std::optional<T>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// Reads one column into `out` unless an earlier column failed; the first failure is kept in `failure`, so a row
// is read as a list of calls followed by one check.
template <class T>
void col(const store::Statement& row, int index, T& out, std::optional<Error>& failure) {
    if (failure) return;
    auto v = row.get<T>(index);
    if (!v) {
        failure = std::move(v.error());
        return;
    }
    out = std::move(*v);
}

// The first row of a query read by `read` (Statement → Result<T>), or none when there is no row.
template <class T, class Read, class... Args>
Result<std::optional<T>> first_row(store::Connection& conn, std::string_view sql, Read&& read, const Args&... args) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind_all(args...); !b) return fail(std::move(b.error()));
    auto found = stmt->step();
    if (!found) return fail(std::move(found.error()));
    if (!*found) return std::optional<T>{};
    Result<T> value = read(*stmt);
    if (!value) return fail(std::move(value.error()));
    return std::optional<T>(std::move(*value));
}

}  // namespace tavolin::orders::detail
