#include "core/pos/business/windows.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>

#include "core/pos/business/split.hpp"
#include "tests/core/pos/business/split_fixture.hpp"

namespace tavolin::business {

void PrintTo(const ReportWindow& w, std::ostream* os) { *os << w.from << " .. " << w.to.value_or("(open)"); }

namespace {

using Bounds = std::optional<std::pair<std::string, std::string>>;

class ReportWindowTest : public testing::SalesFixture {
protected:
    void day_session(std::int64_t id, std::string_view opened, std::optional<std::string> closed) {
        auto s = conn().execute("INSERT INTO day_sessions (id, z_no, opened_at, closed_at) VALUES (?1, ?1, ?2, ?3)", id,
                                opened, closed);
        ASSERT_TRUE(s) << s.error().full();
    }
    ReportWindow window(std::optional<std::string> day, std::optional<std::string> from = std::nullopt,
                        std::optional<std::string> to = std::nullopt) {
        return business_day_windows(conn(), day, from, to);
    }
};

TEST_F(ReportWindowTest, CalendarDayBounds) {
    const std::pair<const char*, Bounds> cases[] = {
        {"2026-03-01", std::pair{"2026-02-28T21:00:00+00:00", "2026-03-01T20:59:59.999999999+00:00"}},
        {"2024-02-29", std::pair{"2024-02-28T21:00:00+00:00", "2024-02-29T20:59:59.999999999+00:00"}},
        {"2026-02-30", std::nullopt},
        {"2026-3-01", std::nullopt},
        {"2026-03-01T00:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [day, want] : cases) EXPECT_EQ(calendar_day_bounds(day), want) << day;

    // A clock that falls back at midnight repeats 23:00-23:59: the day ends at the later 23:59:59. One that jumps
    // at midnight has no start for that day.
    ASSERT_TRUE(store::set_business_tz("America/Santiago"));
    EXPECT_EQ(calendar_day_bounds("2026-04-04"),
              (Bounds{{"2026-04-04T03:00:00+00:00", "2026-04-05T03:59:59.999999999+00:00"}}));
    EXPECT_EQ(calendar_day_bounds("2026-04-05"),
              (Bounds{{"2026-04-05T04:00:00+00:00", "2026-04-06T03:59:59.999999999+00:00"}}));
    EXPECT_EQ(calendar_day_bounds("2026-09-06"), std::nullopt);
}

TEST_F(ReportWindowTest, EveryStampFallsInExactlyOneDay) {
    // Stamps around local midnight in every fraction form the store writes.
    const char* stamps[] = {
        "2026-03-01T20:59:59+00:00",           "2026-03-01T20:59:59.5+00:00",         "2026-03-01T20:59:59.500+00:00",
        "2026-03-01T20:59:59.999999+00:00",    "2026-03-01T20:59:59.999999999+00:00", "2026-03-01T21:00:00+00:00",
        "2026-03-01T21:00:00.000000001+00:00",
    };
    const auto day1 = calendar_day_bounds("2026-03-01");
    const auto day2 = calendar_day_bounds("2026-03-02");
    ASSERT_TRUE(day1 && day2);
    for (const std::string stamp : stamps) {
        const bool in1 = stamp >= day1->first && stamp <= day1->second;
        const bool in2 = stamp >= day2->first && stamp <= day2->second;
        EXPECT_NE(in1, in2) << stamp;
        EXPECT_EQ(in1, stamp < "2026-03-01T21:00:00+00:00") << stamp;
    }

    // A sale at 23:59:59.500 local counts on that day's breakdown and not on the next.
    counter({.id = 1, .created_at = "2026-03-01T20:59:59.500+00:00", .subtotal = 10});
    line({.order = 1, .total = 10});
    auto first = business_breakdown(conn(), day1->first, day1->second);
    auto second = business_breakdown(conn(), day2->first, day2->second);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ((*first)[0].gross_cents, 1000);
    EXPECT_TRUE(second->empty());
}

TEST_F(ReportWindowTest, WindowOfABusinessDay) {
    // No day session: the calendar day.
    EXPECT_EQ(window("2026-03-01"), (ReportWindow{"2026-02-28T21:00:00+00:00", "2026-03-01T20:59:59.999999999+00:00"}));

    // Opened at 01:30 local on the 1st (22:30 UTC the day before), closed, then a second one still open: from the
    // first opening, no end. A session opened late on the 28th local and one with an unreadable time do not count.
    day_session(1, "2026-02-28T20:00:00+00:00", "2026-02-28T22:00:00+00:00");
    day_session(2, "2026-02-28T22:30:00+00:00", "2026-03-01T12:00:00+00:00");
    day_session(3, "2026-03-01 bozuk", "2026-03-01 bozuk");
    day_session(4, "2026-03-01T13:00:00+00:00", std::nullopt);
    EXPECT_EQ(window("2026-03-01"), (ReportWindow{"2026-02-28T22:30:00+00:00", std::nullopt}));

    // All closed: to the latest close.
    sql("UPDATE day_sessions SET closed_at = '2026-03-02T01:00:00+00:00' WHERE id = 4");
    EXPECT_EQ(window("2026-03-01"), (ReportWindow{"2026-02-28T22:30:00+00:00", "2026-03-02T01:00:00+00:00"}));
    EXPECT_EQ(window("2026-02-28"), (ReportWindow{"2026-02-28T20:00:00+00:00", "2026-02-28T22:00:00+00:00"}));

    // A day the sessions table cannot answer for: the calendar day.
    sql("ALTER TABLE day_sessions RENAME TO day_sessions_gone");
    EXPECT_EQ(window("2026-03-01"), (ReportWindow{"2026-02-28T21:00:00+00:00", "2026-03-01T20:59:59.999999999+00:00"}));
}

TEST_F(ReportWindowTest, WindowWithoutADay) {
    const std::string a = "2026-03-01T08:00:00+00:00";
    const std::string b = "2026-03-02T08:00:00+00:00";
    EXPECT_EQ(window(std::nullopt), (ReportWindow{"1970-01-01T00:00:00Z", std::nullopt}));
    EXPECT_EQ(window(std::nullopt, a), (ReportWindow{a, std::nullopt}));
    EXPECT_EQ(window(std::nullopt, std::nullopt, b), (ReportWindow{"1970-01-01T00:00:00Z", b}));
    EXPECT_EQ(window("2026-02-30", a, b), (ReportWindow{a, b})) << "a text that is no date is not a day";
}

TEST_F(ReportWindowTest, StaffReportBusiness) {
    EXPECT_EQ(staff_report_business(conn()), std::nullopt) << "nobody logged in";
    sql("INSERT INTO staff (id, name, pin_hash, role, created_at, report_business_id) "
        "VALUES (5, 'Ada', 'x', 'kasiyer', 'x', 2), (6, 'Can', 'x', 'kasiyer', 'x', NULL)");
    put("active_staff_id", "5");
    EXPECT_EQ(staff_report_business(conn()), 2);
    put("active_staff_id", "6");
    EXPECT_EQ(staff_report_business(conn()), std::nullopt);
    put("active_staff_id", "9");
    EXPECT_EQ(staff_report_business(conn()), std::nullopt);
    put("active_staff_id", "abc");
    EXPECT_EQ(staff_report_business(conn()), std::nullopt);
    put("active_staff_id", "5");
    sql("ALTER TABLE staff DROP COLUMN report_business_id");
    EXPECT_EQ(staff_report_business(conn()), std::nullopt);
}

}  // namespace
}  // namespace tavolin::business
