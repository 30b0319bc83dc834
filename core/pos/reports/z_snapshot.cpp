/*
 * Answers for a closed day from its stored JSON when that parses, and otherwise from a fresh
 * build.
 */
#include "core/pos/reports/z_snapshot.hpp"

#include <optional>
#include <string>
#include <utility>

#include "core/pos/reports/z_report.hpp"

namespace tavolin::reports {

Result<EndOfDayReport> read_z_snapshot(store::Connection& conn, const store::DaySession& day) {
    if (!day.closed_at) return build_z_report(conn, day.opened_at, std::nullopt);
    auto stored =
        conn.query_value<std::optional<std::string>>("SELECT z_snapshot_json FROM day_sessions WHERE id = ?1", day.id);
    if (!stored) return fail(std::move(stored.error()));
    // Two levels can be empty, no row for this id or a NULL column, and both lead to the rebuild.
    if (*stored && **stored) {
        if (auto report = de_end_of_day_report(***stored)) return report;
    }
    return build_z_report(conn, day.opened_at, day.closed_at);
}

}  // namespace tavolin::reports
