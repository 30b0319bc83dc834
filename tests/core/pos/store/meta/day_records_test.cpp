/*
 * Tests reading day sessions: the open one, one by id and the closed ones as a list, along with
 * the check that demands an open day. Rows are written with plain SQL, and a session without
 * closed_at counts as open. Finding no open day is a normal empty result, while an unknown id, or
 * a closed day where an open one is required, is an error.
 */
#include "core/pos/store/day_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/pos/store/meta/fixture.hpp"

namespace tavolin::store {
namespace {

using Json = nlohmann::ordered_json;

class DayRecords : public store::testing::StoreFixture {
protected:
    template <class... Args>
    void sql(std::string_view text, const Args&... args) {
        auto s = conn().execute(text, args...);
        ASSERT_TRUE(s) << s.error().full();
    }
    // Every closed day gets the same times, so a test of the order can tell the rows apart only by
    // z_no or order of insertion.
    void add_closed(std::int64_t z_no) {
        sql("INSERT INTO day_sessions (z_no, opened_at, closed_at, opening_float_cents) VALUES "
            "(?1, '2026-03-01T08:00:00+00:00', '2026-03-01T23:00:00+00:00', 0)",
            z_no);
    }
};

TEST_F(DayRecords, NoDayOpenIsNoneNotAnError) {
    auto open = store::open_day_session(conn());
    ASSERT_TRUE(open) << open.error().full();
    EXPECT_EQ(*open, std::nullopt);
    auto missing = store::day_session_by_id(conn(), 12);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full(), "gun oturumu bulunamadi: 12");
}

TEST_F(DayRecords, RequireDayOpenRefusesUntilADayIsOpen) {
    auto closed = store::require_day_open(conn());
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().full(), "POS_ERR:DAY_CLOSED:Önce günü açın (gün açık değil)");
    add_closed(1);
    EXPECT_FALSE(store::require_day_open(conn())) << "a closed day is no open day";
    sql("INSERT INTO day_sessions (z_no, opened_at, opening_float_cents) VALUES (2, '2026-03-02T08:00:00+00:00', 0)");
    EXPECT_TRUE(store::require_day_open(conn()));
}

// Amounts are stored as whole kurus and shown divided by 100: 1234 becomes 12.34 and -4 becomes
// -0.04. counted_card is not set and stays null, while a meal card count of 0 is a real 0.0. The
// two JSON columns are filled but do not appear in the output.
TEST_F(DayRecords, KurusBecomeLiraAndAbsentAmountsStayNull) {
    sql("INSERT INTO day_sessions (z_no, opened_at, closed_at, opening_float_cents, counted_cash_cents, "
        "expected_cash_cents, over_short_cents, note, counted_meal_card_cents, variance_reason, variance_approved_by, "
        "denominations_json, z_snapshot_json) VALUES (4, '2026-03-01T08:00:00+00:00', '2026-03-01T23:00:00+00:00', "
        "1234, 5, 100000, -4, 'yağmurlu', 0, 'bozuk para', 2, '[]', '{}')");
    auto day = store::day_session_by_id(conn(), 1);
    ASSERT_TRUE(day) << day.error().full();
    EXPECT_EQ(Json(*day).dump(),
              R"({"id":1,"z_no":4,"opened_at":"2026-03-01T08:00:00+00:00","closed_at":"2026-03-01T23:00:00+00:00",)"
              R"("opening_float":12.34,"counted_cash":0.05,"expected_cash":1000.0,"over_short":-0.04,)"
              R"("note":"yağmurlu","counted_card":null,"counted_meal_card":0.0,"variance_reason":"bozuk para",)"
              R"("variance_approved_by":2})");
}

TEST_F(DayRecords, ClosedDaysNewestFirstWithTheLimitBoundAsGiven) {
    for (std::int64_t z = 1; z <= 35; ++z) add_closed(z);
    // The open day has the highest z_no, so it would come first if the list let it in.
    sql("INSERT INTO day_sessions (z_no, opened_at) VALUES (36, '2026-03-02T08:00:00+00:00')");
    struct Case {
        std::int64_t limit;
        std::size_t count;
        std::int64_t first_z;
    };
    // The limit goes to SQLite unchanged, where 0 gives no rows and a negative number means no
    // limit, so -1 returns all 35.
    for (const Case c : {Case{30, 30, 35}, Case{3, 3, 35}, Case{0, 0, 0}, Case{-1, 35, 35}}) {
        auto days = store::closed_day_sessions(conn(), c.limit);
        ASSERT_TRUE(days) << days.error().full();
        ASSERT_EQ(days->size(), c.count) << c.limit;
        // front and back must not be called on an empty list. With a limit of 30 the last entry is
        // 35 - 30 + 1 = 6.
        if (c.count > 0) {
            EXPECT_EQ(days->front().z_no, c.first_z);
            EXPECT_EQ(days->back().z_no, static_cast<std::int64_t>(c.first_z - c.count + 1));
        }
    }
    auto open = store::open_day_session(conn());
    // The first check is for a failed read, the second for no open day.
    ASSERT_TRUE(open && *open);
    EXPECT_EQ((*open)->z_no, 36);
}

TEST_F(DayRecords, TheDatabaseRefusesASecondOpenDay) {
    sql("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-02T08:00:00+00:00')");
    // Calls execute directly because the sql helper would fail the test on an error. Number and
    // opening time both differ from the first row's, so it is the second open session that is
    // refused.
    EXPECT_FALSE(conn().execute("INSERT INTO day_sessions (z_no, opened_at) VALUES (2, '2026-03-02T09:00:00+00:00')"));
}

}  // namespace
}  // namespace tavolin::store
