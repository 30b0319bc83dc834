#pragma once

// What the day's record readers share: kuruş columns as lira, and every row of a query read with one reader.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pos/store/row_read.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/money.hpp"

namespace tavolin::store::detail {

using store::col;
using store::or_null;

inline double lira(std::int64_t cents) { return round2(cents_to_lira(cents)); }
inline std::optional<double> lira(const std::optional<std::int64_t>& cents) {
    if (!cents) return std::nullopt;
    return lira(*cents);
}

// Every row of `sql` through `read` (a Result<R>(const store::Statement&)); the first failure is the error.
template <class R, class Read, class... Args>
Result<std::vector<R>> read_all(store::Connection& conn, std::string_view sql, Read&& read, const Args&... args) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind_all(args...); !b) return fail(std::move(b.error()));
    std::vector<R> rows;
    while (true) {
        auto more = stmt->step();
        if (!more) return fail(std::move(more.error()));
        if (!*more) return rows;
        auto row = read(*stmt);
        if (!row) return fail(std::move(row.error()));
        rows.push_back(std::move(*row));
    }
}

// The first of `rows`, or none where the query found nothing.
template <class R>
Result<std::optional<R>> first_row(Result<std::vector<R>> rows) {
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return std::optional<R>{};
    return std::optional<R>(std::move(rows->front()));
}

}  // namespace tavolin::store::detail
