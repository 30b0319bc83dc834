/*
 * Stores report totals for closed business days and decides which stored days may still be used.
 * closed_days derives the closed days from day_sessions, each with a JSON text of its session
 * windows. store_day_totals saves that text beside the totals, and fresh_days accepts a day only
 * while its fresh flag is set and the saved text equals the current one. refresh_day_totals
 * applies the same test to find the days to rebuild.
 */
#include "core/pos/reports/day_totals.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>

#include "core/config/logging.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/util/json.hpp"
#include "core/util/time.hpp"

namespace tavolin::reports {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::reports";

}  // namespace

namespace {

// Every table here is cleared for the day before a rebuild, so a new per-day totals table belongs
// in this list or its old rows will survive. The names are formatted straight into SQL and have to
// remain fixed constants.
constexpr std::string_view kTotalTables[] = {"report_day_lines", "report_day_drinks", "report_day_orders",
                                             "report_day_products"};

// What a day's totals were built from: the windows text at that time and the flag saying they
// still hold.
struct StoredState {
    std::string windows;
    bool fresh = false;
};

Result<std::map<std::string, StoredState>> stored_states(store::Connection& conn, std::string_view first,
                                                         std::string_view last) {
    auto rows = conn.query_rows<std::string, std::string, std::int64_t>(
        "SELECT day, windows, fresh FROM report_day_state WHERE day BETWEEN ?1 AND ?2", std::string(first),
        std::string(last));
    if (!rows) return fail(std::move(rows.error()));
    std::map<std::string, StoredState> out;
    for (auto& [day, windows, fresh] : *rows) out[day] = {std::move(windows), fresh != 0};
    return out;
}

}  // namespace

// A session belongs to the day it was opened, so one that runs past midnight stays whole. A day
// can have several sessions, and the map returns the days in ascending order.
Result<std::vector<ClosedDay>> closed_days(store::Connection& conn) {
    auto rows = conn.query_rows<std::string, std::optional<std::string>>(
        "SELECT opened_at, closed_at FROM day_sessions ORDER BY opened_at, id");
    if (!rows) return fail(std::move(rows.error()));
    std::map<std::string, ClosedDay> days;
    std::map<std::string, bool> open;
    for (auto& [opened_at, closed_at] : *rows) {
        auto instant = parse_rfc3339(opened_at);
        // One unreadable opening time gives an empty list, not an error, so no day counts as
        // closed.
        if (!instant) return std::vector<ClosedDay>{};
        const std::string day = store::day_string_in_tz(*instant, store::business_tz());
        ClosedDay& d = days[day];
        d.day = day;
        if (!closed_at) {
            // One open session keeps the whole day out of the result, even when its other sessions
            // are closed.
            open[day] = true;
            continue;
        }
        // The session opened last need not be the one closed last, so the latest closing time is
        // kept, compared as text.
        d.closed_at = std::max(d.closed_at, *closed_at);
        d.windows.emplace_back(opened_at, *closed_at);
    }
    std::vector<ClosedDay> out;
    for (auto& [day, d] : days) {
        if (open.contains(day)) continue;
        // Produces one [from, to] pair per session. The text is later compared as a whole, so it
        // depends on the fixed order by opened_at and id: the same sessions must give the same
        // text.
        json::Json windows = json::Json::array();
        for (const auto& [from, to] : d.windows) windows.push_back({from, to});
        d.windows_json = windows.dump();
        out.push_back(std::move(d));
    }
    return out;
}

Result<std::vector<ClosedDay>> fresh_days(store::Connection& conn, std::string_view first, std::string_view last) {
    auto states = stored_states(conn, first, last);
    if (!states) return fail(std::move(states.error()));
    std::vector<ClosedDay> out;
    if (states->empty()) return out;
    auto days = closed_days(conn);
    if (!days) return fail(std::move(days.error()));
    for (auto& d : *days) {
        const auto s = states->find(d.day);
        // Sessions opened, closed or reopened since the day was built make it another day.
        if (s != states->end() && s->second.fresh && s->second.windows == d.windows_json) out.push_back(std::move(d));
    }
    return out;
}

Status store_day_totals(store::Connection& conn, std::string_view day) {
    auto days = closed_days(conn);
    if (!days) return fail(std::move(days.error()));
    const auto found = std::find_if(days->begin(), days->end(), [&](const ClosedDay& d) { return d.day == day; });
    // Makes the delete and the rebuild one unit, also inside a transaction the caller already
    // holds.
    if (auto s = conn.exec("SAVEPOINT day_totals"); !s) return s;
    const auto write = [&]() -> Status {
        for (std::string_view table : kTotalTables) {
            if (auto s = conn.execute(fmt::format("DELETE FROM {} WHERE day = ?1", table), std::string(day)); !s) {
                return s;
            }
        }
        if (auto s = conn.execute("DELETE FROM report_day_state WHERE day = ?1", std::string(day)); !s) return s;
        // A day that is open or has no session ends here as a success: its old totals are removed
        // and none are written.
        if (found == days->end()) return {};
        if (auto s = detail::store_filtered_totals(conn, day); !s) return s;
        if (auto s = detail::store_product_totals(conn, day, found->windows_json); !s) return s;
        return conn.execute("INSERT INTO report_day_state (day, closed_at, windows, fresh) VALUES (?1, ?2, ?3, 1)",
                            std::string(day), found->closed_at, found->windows_json);
    };
    // ROLLBACK TO undoes the changes but leaves the savepoint open, so it has to be released as
    // well. The caller gets the first error, not the outcome of this cleanup.
    if (auto s = write(); !s) {
        (void)conn.exec("ROLLBACK TO day_totals");
        (void)conn.exec("RELEASE day_totals");
        return s;
    }
    return conn.exec("RELEASE day_totals");
}

Result<int> refresh_day_totals(store::Connection& conn, int limit) {
    auto days = closed_days(conn);
    if (!days) return fail(std::move(days.error()));
    // Read once for the whole loop; each day comes up only once, so the rows rewritten on the way
    // do not matter to later steps.
    auto states = stored_states(conn, "", "~");
    if (!states) return fail(std::move(states.error()));
    int rebuilt = 0;
    // Goes from the newest day back, and only successful rebuilds use up the limit. With 12 stale
    // days and a limit of 5, the five newest are built now and the next call continues with older
    // ones; a day that failed is tried again.
    for (auto d = days->rbegin(); d != days->rend() && rebuilt < limit; ++d) {
        const auto s = states->find(d->day);
        if (s != states->end() && s->second.fresh && s->second.windows == d->windows_json) continue;
        // A day whose lines cannot be summed stays with the lines; the others are still built.
        if (auto stored = store_day_totals(conn, d->day); !stored) {
            log::warn(kLogTarget, "{} gununun rapor toplamlari kurulamadi: {:#}", d->day, stored.error());
            continue;
        }
        ++rebuilt;
    }
    return rebuilt;
}

}  // namespace tavolin::reports
