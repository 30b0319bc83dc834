/*
 * Checks the conversion between nanosecond points in time and RFC 3339 text, in both directions.
 * Tables pair a time with its exact text, a text with its exact time, and list texts the parser
 * must refuse; the last tests format, parse back and compare. Expected times come from std::chrono
 * calendar arithmetic, so a mistake shared by parser and formatter still shows up in the tables.
 */
#include "core/util/time.hpp"

#include <gtest/gtest.h>

namespace tavolin {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Adds the time of day to midnight UTC of the date, so no time zone data is involved. Taking
// nanoseconds lets hours, milliseconds and single nanoseconds all convert without loss.
SysTime at(year_month_day ymd, nanoseconds in_day) { return SysTime{sys_days{ymd}} + in_day; }

constexpr year_month_day dec15{2026y / December / 15};

// The digit count is the smallest group of three that loses nothing, and zeros inside a group
// stay: 120ms gives ".120", while 120100us needs six digits and gives ".120100". One millisecond
// before 1970 must round down to the previous second, 23:59:59 plus .999, not towards zero.
TEST(FormatRfc3339, UsesTheFewestOfZeroThreeSixOrNineFractionDigits) {
    struct Case {
        SysTime t;
        std::string_view want;
    };
    const auto base = 18h + 20min;
    const Case cases[] = {
        {at(dec15, base), "2026-12-15T18:20:00+00:00"},
        {at(dec15, base + 120ms), "2026-12-15T18:20:00.120+00:00"},
        {at(dec15, base + 1ms), "2026-12-15T18:20:00.001+00:00"},
        {at(dec15, base + 123us), "2026-12-15T18:20:00.000123+00:00"},
        {at(dec15, base + 120100us), "2026-12-15T18:20:00.120100+00:00"},
        {at(dec15, base + 1ns), "2026-12-15T18:20:00.000000001+00:00"},
        {at(dec15, base + 999999999ns), "2026-12-15T18:20:00.999999999+00:00"},
        {at(dec15, 23h + 59min + 59s), "2026-12-15T23:59:59+00:00"},
        {SysTime{}, "1970-01-01T00:00:00+00:00"},
        {SysTime{} - 1ms, "1969-12-31T23:59:59.999+00:00"},
        {at(2024y / February / 29, 0ns), "2024-02-29T00:00:00+00:00"},
        {at(2000y / January / 1, 5s), "2000-01-01T00:00:05+00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_rfc3339(c.t), c.want);
    }
    EXPECT_EQ(format_rfc3339_z(at(dec15, base + 120ms)), "2026-12-15T18:20:00.120Z");
    EXPECT_EQ(format_rfc3339_z(at(dec15, base)), "2026-12-15T18:20:00Z");
}

// The offset is subtracted to reach UTC: 21:20 at +03:00 and 13:50 at -04:30 both mean 18:20. This
// can cross a day or a year, as 00:30 on 1 January at +01:00 is 23:30 on 31 December. Fraction
// digits count from the left, so ".5" is 500ms, not 5.
TEST(ParseRfc3339, AcceptsSeparatorsOffsetsAndFractions) {
    struct Case {
        std::string_view text;
        SysTime want;
    };
    const auto base = 18h + 20min;
    const Case cases[] = {
        {"2026-12-15T18:20:00+00:00", at(dec15, base)},
        {"2026-12-15T18:20:00Z", at(dec15, base)},
        {"2026-12-15t18:20:00z", at(dec15, base)},
        {"2026-12-15 18:20:00Z", at(dec15, base)},
        {"2026-12-15T21:20:00+03:00", at(dec15, base)},
        {"2026-12-15T13:50:00-04:30", at(dec15, base)},
        {"2026-12-16T02:20:00+08:00", at(dec15, base)},
        {"2026-12-15T18:20:00.5Z", at(dec15, base + 500ms)},
        {"2026-12-15T18:20:00.12+00:00", at(dec15, base + 120ms)},
        {"2026-12-15T18:20:00.000123Z", at(dec15, base + 123us)},
        {"2026-12-15T18:20:00.123456789Z", at(dec15, base + 123456789ns)},
        {"2026-12-15T18:20:00.000000000Z", at(dec15, base)},
        {"2026-01-01T00:30:00+01:00", at(2025y / December / 31, 23h + 30min)},
        {"2024-02-29T00:00:00Z", at(2024y / February / 29, 0ns)},
        {"1969-12-31T23:59:59.999Z", SysTime{} - 1ms},
    };
    for (const auto& c : cases) {
        const auto got = parse_rfc3339(c.text);
        ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
        EXPECT_EQ(*got, c.want) << c.text;
    }
}

// Nothing is repaired or skipped: blanks at either end, one-digit fields, an offset without its
// colon and a tenth fraction digit all fail. Second 60 is refused too, so leap seconds have no
// representation here. The year 9999 is well-formed but too late, as a signed 64-bit nanosecond
// count ends in 2262.
TEST(ParseRfc3339, RefusesWhatIsNotATimestamp) {
    for (const std::string_view bad : {
             "",
             "2026-12-15",
             "2026-12-15T18:20",      // no seconds
             "2026-12-15T18:20:00",   // no offset
             "2026-02-30T00:00:00Z",  // no such day
             "2025-02-29T00:00:00Z",  // not a leap year
             "2026-13-01T00:00:00Z",
             "2026-00-10T00:00:00Z",
             "2026-12-00T00:00:00Z",
             "2026-12-15T24:00:00Z",
             "2026-12-15T18:60:00Z",
             "2026-12-15T18:20:60Z",
             "2026-12-15X18:20:00Z",
             "2026-12-15T18:20:00.Z",  // a point needs digits
             "2026-12-15T18:20:00.1234567891Z",
             "2026-12-15T18:20:00+0300",
             "2026-12-15T18:20:00+3:00",
             "2026-12-15T18:20:00+24:00",
             "2026-12-15T18:20:00Zjunk",
             " 2026-12-15T18:20:00Z",
             "2026-12-15T18:20:00Z ",
             "+2026-12-15T18:20:00Z",
             "2026-1-15T18:20:00Z",
             "9999-12-31T23:59:59Z",  // beyond what nanoseconds since 1970 can hold
         }) {
        const auto got = parse_rfc3339(bad);
        EXPECT_FALSE(got.has_value()) << "accepted: \"" << bad << "\"";
    }
}

TEST(Rfc3339, RoundTripsThroughText) {
    const SysTime samples[] = {
        at(dec15, 18h + 20min),
        at(dec15, 18h + 20min + 120ms),
        at(dec15, 7h + 1ns),
        at(2031y / July / 4, 12h + 34min + 56s + 789012us),
        SysTime{} - 86400s * 365 + 3ns,
    };
    for (const SysTime t : samples) {
        const std::string text = format_rfc3339(t);
        const auto back = parse_rfc3339(text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(*back, t) << text;
        // Formatting the parsed value again must give the same characters, so the text form of a
        // given time is stable.
        EXPECT_EQ(format_rfc3339(*back), text);
        EXPECT_EQ(parse_rfc3339(format_rfc3339_z(t)).value(), t);
    }
    // The current time, at whatever precision the clock has.
    const SysTime now = system_clock::now();
    // Nine digits are enough for any nanosecond reading, so the comparison can be exact and needs
    // no tolerance.
    EXPECT_EQ(parse_rfc3339(format_rfc3339(now)).value(), now);
}

TEST(ParseRfc3339, ErrorNamesTheText) {
    const auto got = parse_rfc3339("2026-02-30T00:00:00Z");
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().message().find("2026-02-30T00:00:00Z"), std::string::npos) << got.error().message();
}

}  // namespace
}  // namespace tavolin
