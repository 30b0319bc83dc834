#pragma once

// How a record reader reads its row and writes its nullable fields as JSON, for every area.

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::store {

// A nullable field's JSON value; `J` is the JSON type of the document it goes into.
template <class J = nlohmann::ordered_json, class T>
J or_null(const std::optional<T>& v) {
    return v ? J(*v) : J(nullptr);
}

// A number that JSON can hold; null for none, NaN and the infinities.
template <class J = nlohmann::ordered_json>
J finite_or_null(std::optional<double> v) {
    return v && std::isfinite(*v) ? J(*v) : J(nullptr);
}

// Reads one column into `out` unless an earlier column failed; the first failure is kept in `failure`, so a row
// is read as a list of calls followed by one check.
template <class T>
void col(const Statement& row, int index, T& out, std::optional<Error>& failure) {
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
Result<std::optional<T>> first_row(Connection& conn, std::string_view sql, Read&& read, const Args&... args) {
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

}  // namespace tavolin::store
