/*
 * Writes time points as RFC 3339 text in UTC and reads such text back. Both formatters share
 * format_with_suffix and differ only in the ending. The parser checks the fixed-width date and
 * time first, then walks an optional fraction and a required offset with pos, and finally folds
 * everything into nanoseconds since the epoch. The offset is applied and not kept, so a parsed
 * time is written back in UTC. Bad input comes back as a failed Result that quotes the text.
 */
#include "core/util/time.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

namespace tavolin {

namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;

std::string format_with_suffix(SysTime t, std::string_view suffix) {
    // Floor, not truncation, keeps the time of day non-negative before 1970: one nanosecond before
    // the epoch is 1969-12-31 at 23:59:59.999999999.
    const auto day = std::chrono::floor<days>(t);
    const std::chrono::year_month_day ymd{day};
    const auto in_day = t - day;
    const auto secs = std::chrono::floor<seconds>(in_day);
    const std::chrono::hh_mm_ss<seconds> hms{secs};
    const auto frac = static_cast<std::int64_t>((in_day - secs).count());

    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                  hms.hours().count(), hms.minutes().count(), hms.seconds().count());
    if (frac != 0) {
        // Tries the shortest form first. The zero padding carries the value: 5,000,000 ns must
        // become ".005", not ".5".
        if (frac % 1'000'000 == 0) {
            out += fmt::format(".{:03}", frac / 1'000'000);
        } else if (frac % 1'000 == 0) {
            out += fmt::format(".{:06}", frac / 1'000);
        } else {
            out += fmt::format(".{:09}", frac);
        }
    }
    out += suffix;
    return out;
}

// Reads exactly `n` decimal digits at `pos`.
bool read_digits(std::string_view s, std::size_t pos, std::size_t n, int& value) {
    // Checking the length here lets the parser ask for digits at a position past the end of the
    // text.
    if (pos + n > s.size()) {
        return false;
    }
    value = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

std::string format_rfc3339(SysTime t) { return format_with_suffix(t, "+00:00"); }

std::string format_rfc3339_z(SysTime t) { return format_with_suffix(t, "Z"); }

Result<SysTime> parse_rfc3339(std::string_view text) {
    const auto bad = [&](std::string_view why) { return fail(fmt::format("geçersiz zaman \"{}\": {}", text, why)); };

    // YYYY-MM-DDTHH:MM:SS is 19 characters.
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    // The length test comes first, so the direct index reads after it stay inside the text.
    if (text.size() < 19 || !read_digits(text, 0, 4, year) || text[4] != '-' || !read_digits(text, 5, 2, month) ||
        text[7] != '-' || !read_digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
        !read_digits(text, 11, 2, hour) || text[13] != ':' || !read_digits(text, 14, 2, minute) || text[16] != ':' ||
        !read_digits(text, 17, 2, second)) {
        return bad("biçim YYYY-AA-GGTSS:DD:SS olmalı");
    }
    const std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                          std::chrono::day{static_cast<unsigned>(day)}};
    // Covers month lengths and leap years: 2024-02-29 passes, 2023-02-29 does not.
    if (!ymd.ok()) {
        return bad("böyle bir tarih yok");
    }
    // Upper bounds are enough, since read_digits accepts no sign. A leap second written as :60 is
    // refused.
    if (hour > 23 || minute > 59 || second > 59) {
        return bad("saat geçersiz");
    }

    std::size_t pos = 19;
    std::int64_t frac_ns = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Nine digits are whole nanoseconds, so nothing is ever rounded away and frac_ns stays
            // below one second.
            if (++digits > 9) {
                return bad("saniye kesri en çok 9 basamak olabilir");
            }
            frac_ns = frac_ns * 10 + (text[pos] - '0');
            ++pos;
        }
        if (digits == 0) {
            return bad("noktadan sonra basamak yok");
        }
        // Scales the digits read to nanoseconds: ".12" is read as 12 and multiplied by ten seven
        // times, giving 120,000,000.
        for (std::size_t k = digits; k < 9; ++k) {
            frac_ns *= 10;
        }
    }

    std::int64_t offset_seconds = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const int sign = text[pos] == '-' ? -1 : 1;
        int off_h = 0;
        int off_m = 0;
        if (!read_digits(text, pos + 1, 2, off_h) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
            !read_digits(text, pos + 4, 2, off_m) || off_h > 23 || off_m > 59) {
            return bad("saat farkı ±SS:DD olmalı");
        }
        // The sign covers hours and minutes alike: "-05:30" is -19,800 seconds. The offset is
        // subtracted below, so 21:20 at +03:00 becomes 18:20 UTC.
        offset_seconds = sign * (off_h * 3600 + off_m * 60);
        pos += 6;
    } else {
        // A time without an offset is refused rather than taken as UTC or local time.
        return bad("saat farkı ya da Z eksik");
    }
    if (pos != text.size()) {
        return bad("sonunda fazladan karakter var");
    }

    // Seconds since the epoch fit easily; nanoseconds only cover about 1677 to 2262.
    const std::int64_t secs = std::int64_t{std::chrono::sys_days{ymd}.time_since_epoch().count()} * 86'400 +
                              hour * 3600 + minute * 60 + second - offset_seconds;
    // One second less than the limit leaves room to add frac_ns below without overflowing.
    constexpr std::int64_t max_secs = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
    if (secs > max_secs || secs < -max_secs) {
        return bad("desteklenen aralığın dışında");
    }
    // The fraction is added for times before 1970 too, because secs is the whole second at or
    // before the instant, matching the floor in format_with_suffix.
    return SysTime{nanoseconds{secs * 1'000'000'000 + frac_ns}};
}

}  // namespace tavolin
