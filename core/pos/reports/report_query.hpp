#pragma once

// Running one report statement: bind, step, read. Shared by the section queries and the builders.

#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pos/reports/report_rows.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::reports::detail {

// Every row of the statement bound with `args`, read through `read`.
template <class R, class Read, class... Args>
Result<std::vector<R>> query_list(store::Connection& conn, std::string_view sql, Read&& read, const Args&... args) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind_all(args...); !b) return fail(std::move(b.error()));
    return read_report_list<R>(*stmt, std::forward<Read>(read));
}

// The one row of an aggregate statement, every column read as a REAL (a COUNT too); zeros when it gives no row.
template <class... Args>
Result<std::vector<double>> query_sums(store::Connection& conn, std::string_view sql, int columns,
                                       const Args&... args) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind_all(args...); !b) return fail(std::move(b.error()));
    auto more = stmt->step();
    if (!more) return fail(std::move(more.error()));
    std::vector<double> out(static_cast<std::size_t>(columns), 0.0);
    if (!*more) return out;
    for (int i = 0; i < columns; ++i) {
        auto v = stmt->get<double>(i);
        if (!v) return fail(std::move(v.error()));
        out[static_cast<std::size_t>(i)] = *v;
    }
    return out;
}

// A COUNT read with the sums.
inline std::int64_t count_of(double v) { return std::isfinite(v) ? static_cast<std::int64_t>(v) : 0; }

}  // namespace tavolin::reports::detail
