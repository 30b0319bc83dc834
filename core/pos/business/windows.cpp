/*
 * Turns a business day or an explicit range into the text bounds that reports compare with stored
 * stamps, and finds the business a cashier's reports are limited to. The day's calendar bounds
 * come first; widened by 24 hours each way they select day sessions, and the sessions that match
 * the day replace them. Failed reads are not passed to the caller: a window falls back to the
 * calendar day, the cashier lookup to no business.
 */
#include "core/pos/business/windows.hpp"

#include <chrono>

#include "core/pos/store/business_day.hpp"
#include "core/pos/store/meta.hpp"
#include "core/util/time.hpp"

namespace tavolin::business {

namespace {

constexpr std::string_view kEpoch = "1970-01-01T00:00:00Z";

enum class Pick { earlier, later };

// One local wall-clock second of the zone as an instant; none when the clock skips it.
std::optional<SysTime> local_to_instant(const date::time_zone* zone, date::local_seconds local, Pick pick) {
    // When the clock goes back from +03:00 to +02:00, local 03:30 occurs twice: the first offset
    // gives 00:30Z, the second 01:30Z.
    const auto info = zone->get_info(local);
    std::chrono::seconds offset{};
    switch (info.result) {
        case date::local_info::unique:
            offset = info.first.offset;
            break;
        case date::local_info::ambiguous:
            offset = pick == Pick::earlier ? info.first.offset : info.second.offset;
            break;
        default:
            return std::nullopt;
    }
    return SysTime(std::chrono::duration_cast<SysTime::duration>(local.time_since_epoch() - offset));
}

}  // namespace

std::optional<std::pair<std::string, std::string>> calendar_day_bounds(std::string_view day) {
    const auto date = store::parse_day(day);
    if (!date) return std::nullopt;
    const date::time_zone* zone = store::business_tz();
    const date::local_seconds midnight(date->time_since_epoch());
    const auto start = local_to_instant(zone, midnight, Pick::earlier);
    const auto last = local_to_instant(
        zone, midnight + std::chrono::hours(23) + std::chrono::minutes(59) + std::chrono::seconds(59), Pick::later);
    if (!start || !last) return std::nullopt;
    return std::pair{format_rfc3339(*start), format_rfc3339(*last + std::chrono::nanoseconds(999'999'999))};
}

ReportWindow business_day_windows(store::Connection& conn, const std::optional<std::string>& day,
                                  const std::optional<std::string>& from, const std::optional<std::string>& to) {
    const auto bounds = day ? calendar_day_bounds(*day) : std::nullopt;
    // A day that gives no bounds also ends here, so `from` and `to` count then; with usable bounds
    // they are ignored.
    if (!bounds) return {from.value_or(std::string(kEpoch)), to};

    // Sessions opened a day either side, so a day opened before midnight UTC or after it locally is seen.
    const auto start = parse_rfc3339(bounds->first);
    const auto end = parse_rfc3339(bounds->second);
    if (start && end) {
        auto stmt = conn.prepare(
            "SELECT opened_at, closed_at FROM day_sessions WHERE opened_at >= ?1 AND opened_at <= ?2 "
            "ORDER BY opened_at");
        if (stmt && stmt->bind_all(format_rfc3339(*start - std::chrono::hours(24)),
                                   format_rfc3339(*end + std::chrono::hours(24)))) {
            const date::time_zone* zone = store::business_tz();
            std::optional<std::string> first;
            std::optional<std::string> last_close;
            bool still_open = false;
            while (true) {
                auto more = stmt->step();
                if (!more) {
                    // Dropping the sessions already read keeps a half-read list from giving a
                    // window that ends too early.
                    first.reset();  // a failing read counts as no session at all
                    break;
                }
                if (!*more) break;
                auto opened = stmt->get<std::string>(0);
                auto closed = stmt->get<std::optional<std::string>>(1);
                if (!opened || !closed) continue;
                const auto instant = parse_rfc3339(*opened);
                // The query's range is only a coarse filter; the local date of the opening decides
                // whether a session belongs to the day.
                if (!instant || store::day_string_in_tz(*instant, zone) != *day) continue;
                // Rows come by `opened_at`, so the first match is the earliest opening, and its
                // stored text is returned unchanged.
                if (!first) first = *opened;
                if (!*closed) {
                    still_open = true;
                } else if (!last_close || **closed > *last_close) {
                    last_close = *closed;
                }
            }
            // Each kept session sets either `still_open` or `last_close`. Closes at 15:00 and
            // 23:00 end the window at 23:00; one open session leaves it without an end.
            if (first) return {*first, still_open ? std::nullopt : last_close};
        }
    }
    return {bounds->first, bounds->second};
}

std::optional<std::int64_t> staff_report_business(store::Connection& conn) {
    const auto staff_id = store::load_active_staff_id(conn);
    if (!staff_id) return std::nullopt;
    auto business =
        conn.query_value<std::optional<std::int64_t>>("SELECT report_business_id FROM staff WHERE id = ?1", *staff_id);
    // No row ends here; a NULL column passes and leaves as the empty inner optional.
    if (!business || !*business) return std::nullopt;
    return **business;
}

}  // namespace tavolin::business
