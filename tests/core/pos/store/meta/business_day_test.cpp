/*
 * Tests how an instant becomes a business date and how a date becomes a span of UTC time. The date
 * follows the zone in force and, while a day session is open, the moment that session was opened
 * instead of the clock. The zone is shared state that one call sets and later calls read, so the
 * zone tests put it back around each test. The session tests write day_sessions rows and pass in
 * the current time, so no result depends on when they run.
 */
#include "core/pos/store/business_day.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/pos/store/meta.hpp"
#include "tests/core/pos/store/meta/fixture.hpp"

namespace tavolin::store {
namespace {

using testing::at;
using testing::StoreFixture;

class BusinessZone : public ::testing::Test {
protected:
    // Reset before and after, so a test neither inherits a zone nor leaves its own to the next
    // one.
    void SetUp() override { set_business_tz("Europe/Istanbul"); }
    void TearDown() override { set_business_tz("Europe/Istanbul"); }
};

TEST_F(BusinessZone, NamesAreMatchedExactlyAfterTrimming) {
    // The bytes around America/New_York are the UTF-8 forms of a no-break space and an ideographic
    // space. The literal is split after \xA0 because the A of America is a hex digit and would
    // otherwise be read as part of the escape.
    const struct {
        std::optional<std::string> name;
        std::string in_force;
    } cases[] = {
        {"  Europe/Berlin \t", "Europe/Berlin"},
        {"europe/berlin", "Europe/Istanbul"},
        {"EUROPE/BERLIN", "Europe/Istanbul"},
        {"Mars/Olympus_Mons", "Europe/Istanbul"},
        {"   ", "Europe/Istanbul"},
        {"", "Europe/Istanbul"},
        {std::nullopt, "Europe/Istanbul"},
        {"\xC2\xA0"
         "America/New_York\xE3\x80\x80",
         "America/New_York"},  // Unicode blanks count as blanks
        {"../../etc/passwd", "Europe/Istanbul"},
    };
    for (const auto& c : cases) {
        // Puts a known zone in force first, so Europe/Istanbul afterwards means the name was
        // refused.
        set_business_tz("Europe/Istanbul");
        set_business_tz(c.name);
        EXPECT_EQ(business_tz()->name(), c.in_force) << (c.name ? "'" + *c.name + "'" : "none");
    }
}

// Starts from Berlin so that a refused alias would show. 21:30 UTC is 00:30 the next day in
// Istanbul but 22:30 the same day in Berlin. The reported name is only required not to be
// Berlin's.
TEST_F(BusinessZone, AliasesOfTheDatabaseAreAccepted) {
    for (const char* alias : {"Turkey", "Asia/Istanbul"}) {
        set_business_tz("Europe/Berlin");
        set_business_tz(alias);
        EXPECT_NE(business_tz()->name(), "Europe/Berlin") << alias;
        EXPECT_EQ(day_string_in_tz(at("2025-03-01T21:30:00Z"), business_tz()), "2025-03-02") << alias;
    }
}

// The misspelt name leaves Tokyo in force; it does not fall back to Istanbul.
TEST_F(BusinessZone, AnUnknownNameKeepsThePreviousZone) {
    set_business_tz("Asia/Tokyo");
    set_business_tz("Asia/Tokio");
    EXPECT_EQ(business_tz()->name(), "Asia/Tokyo");
}

TEST_F(BusinessZone, DayOfAnInstantFollowsTheZoneOffsetThen) {
    // The zone is passed in directly, so the one in force plays no part.
    const auto* berlin = date::locate_zone("Europe/Berlin");
    // 22:30 UTC is 23:30 the same day in winter (UTC+1) and 00:30 the next day in summer (UTC+2).
    EXPECT_EQ(day_string_in_tz(at("2025-01-15T22:30:00Z"), berlin), "2025-01-15");
    EXPECT_EQ(day_string_in_tz(at("2025-07-15T22:30:00Z"), berlin), "2025-07-16");
}

// 22:00 UTC is already 01:00 on 2 March in Istanbul, but 17:00 on 1 March in New York.
TEST_F(BusinessZone, TodayIsTheBusinessZoneDateNotUtc) {
    const SysTime now = at("2025-03-01T22:00:00Z");
    EXPECT_EQ(today_in_business_tz(now), "2025-03-02");
    set_business_tz("America/New_York");
    EXPECT_EQ(today_in_business_tz(now), "2025-03-01");
}

class BusinessDay : public StoreFixture {
protected:
    // closed_at is left null, which is what makes the session open.
    void open_day(std::string_view opened_at) {
        auto s = conn().execute("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, ?1)", opened_at);
        ASSERT_TRUE(s) << s.error().full();
    }
};

// With Istanbul at UTC+3, an opening at 20:30Z is 23:30 the same day and one at 21:30Z is 00:30
// the next, whatever the current time says. An opening time that cannot be parsed is treated like
// no open day: 22:00Z on the 5th is 01:00 on the 6th.
TEST_F(BusinessDay, OpenDayDecidesTheDate) {
    const struct {
        std::optional<std::string> opened_at;
        std::string now;
        std::string day;
    } cases[] = {
        {"2025-03-01T20:30:00Z", "2025-03-05T12:00:00Z", "2025-03-01"},
        {"2025-03-01T21:30:00Z", "2025-03-05T12:00:00Z", "2025-03-02"},
        {"2025-03-01 21:30:00+00:00", "2025-03-05T12:00:00Z", "2025-03-02"},
        // Opened in the evening and still open after local midnight: the evening's date.
        {"2025-03-01T19:00:00+00:00", "2025-03-01T23:30:00Z", "2025-03-01"},
        // Not RFC 3339 (no seconds, no offset): today in the business zone.
        {"2025-03-01 20:30", "2025-03-05T22:00:00Z", "2025-03-06"},
        {"", "2025-03-05T22:00:00Z", "2025-03-06"},
        // No open day: today in the business zone, not in UTC.
        {std::nullopt, "2025-03-05T21:30:00Z", "2025-03-06"},
        {std::nullopt, "2025-03-05T20:30:00Z", "2025-03-05"},
    };
    for (const auto& c : cases) {
        // Clears the previous case's session, since the database refuses a second open one.
        testing::run(conn(), "DELETE FROM day_sessions");
        if (c.opened_at) open_day(*c.opened_at);
        EXPECT_EQ(business_day(conn(), at(c.now)), c.day) << c.opened_at.value_or("<no day>") << " at " << c.now;
    }
}

// Having no open day is a successful read with an empty value, so callers can tell it from a
// failed read.
TEST_F(BusinessDay, AClosedDayDoesNotCount) {
    testing::run(conn(),
                 "INSERT INTO day_sessions (z_no, opened_at, closed_at) "
                 "VALUES (1, '2025-02-01T08:00:00Z', '2025-02-01T23:00:00Z')");
    EXPECT_EQ(business_day(conn(), at("2025-03-05T12:00:00Z")), "2025-03-05");
    auto opened = open_day_opened_at(conn());
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, std::nullopt);
}

// The date is worked out on each call and not fixed at opening: 21:30Z is 00:30 on 2 March in
// Istanbul and still 21:30 on 1 March in London.
TEST_F(BusinessDay, FollowsTheZoneInForceWhenAsked) {
    open_day("2025-03-01T21:30:00Z");
    EXPECT_EQ(business_day(conn(), at("2025-03-02T08:00:00Z")), "2025-03-02");
    set_business_tz("Europe/London");
    EXPECT_EQ(business_day(conn(), at("2025-03-02T08:00:00Z")), "2025-03-01");
}

// Without the table the query fails. open_day_opened_at reports that, while business_day still
// gives a date from the clock: 21:30Z is 00:30 on the 6th.
TEST_F(BusinessDay, AReadErrorFallsBackToToday) {
    testing::run(conn(), "DROP TABLE day_sessions");
    EXPECT_FALSE(open_day_opened_at(conn()));
    EXPECT_EQ(business_day(conn(), at("2025-03-05T21:30:00Z")), "2025-03-06");
}

// No stored value leaves the zone as it is, a padded name is trimmed, and an unknown one keeps the
// zone loaded before it.
TEST_F(BusinessDay, TenantZoneIsLoadedFromMeta) {
    load_tenant_timezone(conn());
    EXPECT_EQ(business_tz()->name(), "Europe/Istanbul");
    put("tenant_timezone", " Asia/Tokyo ");
    load_tenant_timezone(conn());
    EXPECT_EQ(business_tz()->name(), "Asia/Tokyo");
    put("tenant_timezone", "Nowhere/Land");
    load_tenant_timezone(conn());
    EXPECT_EQ(business_tz()->name(), "Asia/Tokyo");
}

// The end is the next local midnight, converted separately and not taken as start plus 24 hours.
// Berlin goes from UTC+1 to UTC+2 on 30 March, so the window runs from 23:00Z to 22:00Z.
TEST_F(BusinessZone, DayWindowIsLocalMidnightToMidnightInUtc) {
    const struct {
        const char* zone;
        const char* day;
        const char* start;
        const char* end;
    } cases[] = {
        {"Europe/Istanbul", "2025-03-01", "2025-02-28T21:00:00+00:00", "2025-03-01T21:00:00+00:00"},
        // The day of the spring change is 23 hours long.
        {"Europe/Berlin", "2025-03-30", "2025-03-29T23:00:00+00:00", "2025-03-30T22:00:00+00:00"},
        {"Etc/UTC", "2024-12-31", "2024-12-31T00:00:00+00:00", "2025-01-01T00:00:00+00:00"},
    };
    for (const auto& c : cases) {
        set_business_tz(c.zone);
        auto w = business_day_window(c.day);
        ASSERT_TRUE(w) << c.day << ": " << w.error().full();
        EXPECT_EQ(w->first, c.start) << c.zone << " " << c.day;
        EXPECT_EQ(w->second, c.end) << c.zone << " " << c.day;
    }
}

// The key must be a real date written in full as YYYY-MM-DD: a missing leading zero, other
// separators, a time part or 30 February are all refused.
TEST_F(BusinessZone, DayWindowRefusals) {
    for (const char* bad : {"2025-02-30", "2025-3-01", "25-03-01", "2025-03-01T00:00", "", "2025/03/01"}) {
        auto w = business_day_window(bad);
        ASSERT_FALSE(w) << bad;
        EXPECT_EQ(w.error().message(), fmt::format("gecersiz gun anahtari: {}", bad));
    }
    // Sao Paulo's clocks once went from 00:00 to 01:00: that local midnight names no instant.
    set_business_tz("America/Sao_Paulo");
    auto gap = business_day_window("2018-11-04");
    ASSERT_FALSE(gap);
    EXPECT_EQ(gap.error().full(), "gun UTC'ye cevrilemedi: 2018-11-04");
    // This day starts normally, but its end is the missing midnight of 4 November, so the error
    // speaks of the end of the day instead.
    auto gap_end = business_day_window("2018-11-03");
    ASSERT_FALSE(gap_end);
    EXPECT_EQ(gap_end.error().full(), "gun bitisi UTC'ye cevrilemedi: 2018-11-03");
}

}  // namespace
}  // namespace tavolin::store
