#pragma once

// Small helpers of the record readers in this folder and in core/pos/tables.

#include <nlohmann/json.hpp>
#include <optional>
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

}  // namespace tavolin::orders::detail
