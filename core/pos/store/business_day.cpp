/*
 * Works out which calendar day a moment belongs to for the venue, and the UTC window of such a
 * day. A process-wide slot holds the zone name that set_business_tz has accepted; business_tz
 * looks it up on each call and falls back to the default zone. business_day takes the open
 * session's opening time if it can be read and the current time otherwise, then turns it into a
 * date in that zone. business_day_window goes the other way, from a day text to two instants.
 */
#include "core/pos/store/business_day.hpp"

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

#include "core/pos/store/meta.hpp"
#include "core/util/text.hpp"

namespace tavolin::store {

namespace {

constexpr std::string_view kDefaultZone = "Europe/Istanbul";

// The date library throws for an unknown name; nothing of that crosses out of here.
const date::time_zone* find_zone(std::string_view name) noexcept {
    // The function is noexcept, so an exception let through here would end the process.
    try {
        return date::locate_zone(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

const date::time_zone* default_zone() {
    // Looked up once, on the first call, and kept for the life of the process.
    static const date::time_zone* zone = find_zone(kDefaultZone);
    if (zone == nullptr) {
        // A system without the time-zone database: UTC keeps the day texts well-formed rather than crashing.
        static const date::time_zone* utc = find_zone("Etc/UTC");
        return utc;
    }
    return zone;
}

// The name is guarded by the mutex: readers share it, and installing a zone takes it alone.
struct ZoneSlot {
    std::shared_mutex mutex;
    std::optional<std::string> name;
};

ZoneSlot& zone_slot() {
    static ZoneSlot slot;
    return slot;
}

std::string format_day(date::local_days day) {
    const date::year_month_day ymd(day);
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()));
}

// Local midnight as one instant; none in a gap of a clock change or an overlap.
std::optional<SysTime> unique_instant(const date::time_zone* zone, date::local_days day) {
    // Asks the zone how this local time maps to UTC. The offset is then subtracted: midnight on
    // 2024-05-10 in Istanbul, at +03:00, is 21:00 UTC on 2024-05-09.
    const auto info = zone->get_info(date::local_seconds(day.time_since_epoch()));
    if (info.result != date::local_info::unique) return std::nullopt;
    const auto local = date::local_seconds(day.time_since_epoch());
    return SysTime(std::chrono::duration_cast<SysTime::duration>(local.time_since_epoch() - info.first.offset));
}

}  // namespace

std::optional<date::local_days> parse_day(std::string_view text) {
    // The length is tested first, which keeps the fixed positions read below within the text.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    auto digits = [&](std::size_t from, std::size_t count) -> std::optional<int> {
        int v = 0;
        // Digits are checked by hand, so signs and spaces are refused.
        for (std::size_t i = from; i < from + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    const auto y = digits(0, 4);
    const auto m = digits(5, 2);
    const auto d = digits(8, 2);
    if (!y || !m || !d) return std::nullopt;
    const date::year_month_day ymd{date::year(*y), date::month(static_cast<unsigned>(*m)),
                                   date::day(static_cast<unsigned>(*d))};
    // Catches dates that are well-formed but do not exist, such as 2023-02-29 or month 13.
    if (!ymd.ok()) return std::nullopt;
    return date::local_days(ymd);
}

const date::time_zone* business_tz() {
    ZoneSlot& slot = zone_slot();
    // Held during the lookup as well, because find_zone works on a view of the slot's own string.
    std::shared_lock lock(slot.mutex);
    if (!slot.name) return default_zone();
    const date::time_zone* zone = find_zone(*slot.name);
    return zone != nullptr ? zone : default_zone();
}

bool set_business_tz(std::optional<std::string_view> name) {
    if (!name) return false;
    std::string trimmed = trim(*name);
    // The name is proven before the lock is taken, so a bad one never replaces the zone in force.
    if (trimmed.empty() || find_zone(trimmed) == nullptr) return false;
    ZoneSlot& slot = zone_slot();
    std::unique_lock lock(slot.mutex);
    slot.name = std::move(trimmed);
    return true;
}

void load_tenant_timezone(Connection& conn) {
    // The result is ignored on purpose of the rule above: an unknown stored name leaves the
    // current zone.
    if (auto name = meta_get(conn, "tenant_timezone")) set_business_tz(*name);
}

std::string day_string_in_tz(SysTime instant, const date::time_zone* zone) {
    // Flooring, unlike truncation, also gives the right second and day before 1970. 22:30 UTC on
    // 2024-05-09 is 01:30 local in Istanbul, so the text is 2024-05-10.
    const auto local = zone->to_local(std::chrono::floor<std::chrono::seconds>(instant));
    return format_day(std::chrono::floor<date::days>(local));
}

std::string today_in_business_tz(SysTime now) { return day_string_in_tz(now, business_tz()); }

std::string today_in_business_tz() { return today_in_business_tz(std::chrono::system_clock::now()); }

Result<std::optional<std::string>> open_day_opened_at(Connection& conn) {
    return conn.query_value<std::string>("SELECT opened_at FROM day_sessions WHERE closed_at IS NULL LIMIT 1");
}

std::string business_day(Connection& conn, SysTime now) {
    auto opened = open_day_opened_at(conn);
    if (opened && *opened) {
        // An opening time that does not parse falls through to today's date, as a failed read
        // does.
        if (auto instant = parse_rfc3339(**opened)) return day_string_in_tz(*instant, business_tz());
    }
    return today_in_business_tz(now);
}

std::string business_day(Connection& conn) { return business_day(conn, std::chrono::system_clock::now()); }

Result<std::pair<std::string, std::string>> business_day_window(std::string_view day) {
    const auto date = parse_day(day);
    if (!date) {
        return fail(
            Error("\"%Y-%m-%d\" biçiminde bir tarih değil").context(fmt::format("gecersiz gun anahtari: {}", day)));
    }
    // Fetched once, so both ends use the same zone even if another is installed meanwhile.
    const date::time_zone* zone = business_tz();
    const auto start = unique_instant(zone, *date);
    if (!start) return fail(fmt::format("gun UTC'ye cevrilemedi: {}", day));
    // The end is the next local midnight and not start plus 24 hours, so a day with a clock change
    // comes out 23 or 25 hours long.
    const auto next = *date + date::days(1);
    if (!date::year_month_day(next).ok()) return fail("takvim tasmasi");
    const auto end = unique_instant(zone, next);
    if (!end) return fail(fmt::format("gun bitisi UTC'ye cevrilemedi: {}", day));
    return std::pair{format_rfc3339(*start), format_rfc3339(*end)};
}

}  // namespace tavolin::store
