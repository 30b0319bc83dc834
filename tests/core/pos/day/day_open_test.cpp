/*
 * Checks opening a day: the stored row, its Z number, its queue row and the refusals. Each test
 * calls open_day with a fixed instant and then counts or reads rows in SQL. The refusals are
 * checked against an unchanged day count and an empty queue, while a queue that fails must not
 * prevent the opening.
 */
#include "core/pos/day/day_open.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/core/pos/store/meta/fixture.hpp"

namespace tavolin::day {
namespace {

using Json = nlohmann::ordered_json;
using store::testing::at;

// The quarter second is there to show that stored stamps keep their fraction.
const SysTime kNow = at("2026-03-01T07:30:00.250Z");

class DayOpen : public store::testing::StoreFixture {
protected:
    template <class... Args>
    void sql(std::string_view text, const Args&... args) {
        auto s = conn().execute(text, args...);
        ASSERT_TRUE(s) << s.error().full();
    }
    std::int64_t count(std::string_view text) {
        auto v = conn().query_value<std::int64_t>(text);
        EXPECT_TRUE(v && *v);
        return v && *v ? **v : -1;
    }
    std::int64_t days() { return count("SELECT COUNT(*) FROM day_sessions"); }
    std::int64_t outbox_rows() { return count("SELECT COUNT(*) FROM sync_queue"); }
    // An active cashier exists but nobody is logged in, which is what makes open_day demand a
    // login. With no staff at all, as in the first test, the day opens without one.
    void add_cashier() {
        sql("INSERT INTO staff (name, pin_hash, role, is_active, created_at) VALUES ('Ayşe', 'x', 'kasiyer', 1, "
            "'2026-01-01T00:00:00+00:00')");
    }
};

TEST_F(DayOpen, FirstOpeningIsZ1WithItsOutboxRow) {
    auto day = open_day(conn(), 150.5, std::string("  sabah vardiyası \n"), kNow);
    ASSERT_TRUE(day) << day.error().full();
    // ordered_json keeps the order in which fields are written, so this pins the order of the keys
    // as well as their values. The note is trimmed at both ends, including the line break.
    EXPECT_EQ(Json(*day).dump(),
              R"({"id":1,"z_no":1,"opened_at":"2026-03-01T07:30:00.250+00:00","closed_at":null,)"
              R"("opening_float":150.5,"counted_cash":null,"expected_cash":null,"over_short":null,)"
              R"("note":"sabah vardiyası","counted_card":null,"counted_meal_card":null,"variance_reason":null,)"
              R"("variance_approved_by":null})");
    EXPECT_EQ(count("SELECT opening_float_cents FROM day_sessions WHERE id = 1"), 15050);

    auto row = conn().prepare(
        "SELECT entity_type, entity_local_id, operation, payload_json, idempotency_key, synced_at IS NULL "
        "FROM sync_queue");
    ASSERT_TRUE(row);
    // A failed step counts as no row here. Below, the default is reversed, so an error cannot pass
    // for the end of the rows.
    ASSERT_TRUE(row->step().value_or(false));
    EXPECT_EQ(row->get<std::string>(0).value_or(""), "day");
    EXPECT_EQ(row->get<std::int64_t>(1).value_or(0), 1);
    EXPECT_EQ(row->get<std::string>(2).value_or(""), "day.open");
    // The opening record carries no float; the amount stays in the day's own row.
    EXPECT_EQ(row->get<std::string>(3).value_or(""),
              R"({"local_day_id":1,"opened_at":"2026-03-01T07:30:00.250+00:00","z_no":1})");
    EXPECT_EQ(row->get<std::string>(4).value_or(""), "day-open:1");
    EXPECT_EQ(row->get<std::int64_t>(5).value_or(0), 1);
    EXPECT_FALSE(row->step().value_or(true));
}

TEST_F(DayOpen, RefusalsInOrderWriteNothing) {
    struct Case {
        const char* what;
        double opening_float;
        bool day_open;
        bool cashier_without_login;
        std::string error;
    };
    // The cases shed one fault at a time: the first has a negative float, an open day and no
    // login, the second the last two, the third just the missing login. The error named each time
    // therefore shows which check comes first.
    const Case cases[] = {
        {"negative float before everything", -0.01, true, true, "acilis kasasi negatif olamaz"},
        {"open day before the login", 0, true, true, "zaten acik bir gun var — once mevcut gunu kapatin"},
        {"no login while cashiers exist", 0, false, true,
         "POS_ERR:LOGIN_REQUIRED:Önce kasiyer girişi yapın (aktif kasiyer yok)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sql("DELETE FROM day_sessions");
        sql("DELETE FROM staff");
        if (c.day_open) sql("INSERT INTO day_sessions (z_no, opened_at) VALUES (3, '2026-02-28T08:00:00+00:00')");
        if (c.cashier_without_login) add_cashier();
        // Taken after the setup, as a case may already hold an open day; a refusal must not add
        // another.
        const auto before = days();
        auto day = open_day(conn(), c.opening_float, std::nullopt, kNow);
        ASSERT_FALSE(day);
        EXPECT_EQ(day.error().full(), c.error);
        EXPECT_EQ(days(), before);
        EXPECT_EQ(outbox_rows(), 0);
    }
}

TEST_F(DayOpen, ZNumberFollowsTheHighestAndBlankNotesAreNull) {
    // The highest number is neither the first nor the last inserted, so taking the latest row
    // would give 4 instead of 8.
    for (std::int64_t z : {1, 7, 3}) {
        sql("INSERT INTO day_sessions (z_no, opened_at, closed_at) VALUES (?1, '2026-02-01T08:00:00+00:00', "
            "'2026-02-01T22:00:00+00:00')",
            z);
    }
    // A space, a tab and a no-break space: trimming covers more than ASCII blanks, and what is
    // left is stored as NULL rather than as an empty text.
    auto day = open_day(conn(), 0, std::string(" \t\u00a0"), kNow);
    ASSERT_TRUE(day) << day.error().full();
    EXPECT_EQ(day->z_no, 8);
    EXPECT_EQ(day->note, std::nullopt);
    EXPECT_DOUBLE_EQ(day->opening_float, 0.0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM day_sessions WHERE id = 4 AND note IS NULL"), 1);

    auto again = open_day(conn(), 10, std::nullopt, kNow);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().full(), "zaten acik bir gun var — once mevcut gunu kapatin");
    // The refused second opening added nothing; the one row belongs to the first.
    EXPECT_EQ(outbox_rows(), 1);
}

TEST_F(DayOpen, AFailedOutboxRowLeavesTheDayOpen) {
    // RAISE(FAIL) stops the insert but does not end the surrounding transaction, so the day row
    // can still be committed. A lost queue row must not keep the shop from opening.
    sql("CREATE TEMP TRIGGER refuse_outbox BEFORE INSERT ON sync_queue BEGIN SELECT RAISE(FAIL, 'disk dolu'); END");
    auto day = open_day(conn(), 25, std::nullopt, kNow);
    ASSERT_TRUE(day) << day.error().full();
    EXPECT_EQ(day->z_no, 1);
    EXPECT_EQ(days(), 1);
    EXPECT_EQ(outbox_rows(), 0);
}

}  // namespace
}  // namespace tavolin::day
