/*
 * Checks what closing a day leaves in sync_queue and what the queued close record says. The tests
 * open a day through day::open_day with a 100.00 float, close it through the fixture's close, and
 * read the queue back in SQL, so the order open, change the state, close, read matters. The
 * payload builder is also called directly, to feed it snapshots that a real close would not store.
 * The last test interleaves a sending pass with a reopen and a second close.
 */
#include "core/pos/day/day_close_outbox.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pos/day/day_open.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "tests/core/pos/day/close_fixture.hpp"

namespace tavolin::day {
namespace {

using Json = nlohmann::json;
using testing::DayClose;

class DayCloseOutbox : public DayClose {
protected:
    // Returns 0 after recording the failure, so the caller goes on with an id that matches no day.
    // The 100.00 float is what later counts are compared with.
    std::int64_t open_now() {
        auto day = day::open_day(conn(), 100, std::nullopt, clock_.now());
        EXPECT_TRUE(day) << day.error().full();
        return day ? day->id : 0;
    }
    // operation|unsent|attempts of the day's rows, by id.
    std::string rows_of(std::int64_t day_id) {
        // The inner ORDER BY fixes the order in which group_concat joins the rows. With no rows it
        // yields NULL, which becomes "-". An unsent row that was never tried reads
        // "day.close|1|0".
        return text(
                   "SELECT group_concat(operation || '|' || (synced_at IS NULL) || '|' || attempts, ' ') FROM "
                   "(SELECT * FROM sync_queue WHERE entity_type = 'day' AND entity_local_id = " +
                   std::to_string(day_id) + " ORDER BY id)")
            .value_or("-");
    }
    // The close is found by its key 'day:<id>'; the opening row has its own key, 'day-open:<id>'.
    // If there is no such row the result is a JSON null, so later field comparisons fail instead
    // of throwing a parse error.
    Json close_payload(std::int64_t day_id) {
        return Json::parse(
            text("SELECT payload_json FROM sync_queue WHERE idempotency_key = 'day:" + std::to_string(day_id) + "'")
                .value_or("null"));
    }
};

TEST_F(DayCloseOutbox, TheOpeningRowGoesWithTheCloseUnlessSentOrSending) {
    struct Case {
        const char* what;
        std::string before_close;
        std::string rows;
    };
    // The state of the opening row at the moment of closing decides its fate. Unsent and idle, it
    // is dropped in favour of the close; sent or in flight, it stays, because the other side has
    // it or may be about to get it.
    const Case cases[] = {
        {"opened and closed between passes: one close row", "", "day.close|1|0"},
        {"an opening already sent stays beside the close", "UPDATE sync_queue SET synced_at = '2026-03-01T09:00:00Z'",
         "day.open|0|0 day.close|1|0"},
        {"an opening being sent is left to arrive", "UPDATE sync_queue SET in_flight = 1",
         "day.open|1|0 day.close|1|0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_days();
        const auto id = open_now();
        ASSERT_EQ(rows_of(id), "day.open|1|0");
        if (!c.before_close.empty()) sql(c.before_close);
        auto closed = close({.counted_cash = 100});
        ASSERT_TRUE(closed) << closed.error().full();
        EXPECT_EQ(rows_of(id), c.rows);
    }
}

TEST_F(DayCloseOutbox, TheCloseRecordCarriesTheDayAndItsSnapshot) {
    const auto id = open_now();
    order({.total = 40, .created_at = "2026-03-01T10:00:00+00:00"});
    // Expected cash is 100 + 40 = 140, so a count of 130 is 10.00 short. That is over the
    // threshold of 5, which is why the close below needs both a reason and a manager's PIN.
    put("cash_variance_threshold", "5");
    auto closed = close({.counted_cash = 130, .variance_reason = "sayım", .approver_pin = "9999"});
    ASSERT_TRUE(closed) << closed.error().full();
    const Json p = close_payload(id);
    EXPECT_EQ(p["local_day_id"], id);
    EXPECT_EQ(p["z_no"], 1);
    EXPECT_EQ(p["closed_at"], *closed->closed_at);
    EXPECT_EQ(p["opening_float"], 100.0);
    EXPECT_EQ(p["counted_cash"], 130.0);
    EXPECT_EQ(p["expected_cash"], 140.0);
    EXPECT_EQ(p["over_short"], -10.0);
    EXPECT_EQ(p["cash_revenue"], 40.0);
    EXPECT_EQ(p["total_revenue"], 40.0);
    EXPECT_EQ(p["order_count"], 1);
    EXPECT_EQ(p["variance_reason"], "sayım");
    EXPECT_EQ(p["variance_approved_by_name"], "Mehmet");
    // The snapshot travels as a nested object, not as a string holding JSON.
    ASSERT_TRUE(p["report_json"].is_object());
    EXPECT_EQ(p["report_json"]["cash_revenue"], 40.0);
    EXPECT_EQ(text("SELECT entity_type || '|' || entity_local_id || '|' || operation FROM sync_queue WHERE "
                   "idempotency_key = 'day:1'"),
              "day|1|day.close");
}

TEST_F(DayCloseOutbox, TheSnapshotIsReadLeniently) {
    struct Case {
        const char* what;
        std::optional<std::string> snapshot;
        double online_revenue;
        double cash_revenue;
        std::int64_t order_count;
        bool report_null;
    };
    // The online figure is whole kuruş and is divided by 100 (12345 gives 123.45), while
    // cash_revenue is already in lira. In the last case 12.5 and 2.5 are not integers and "7" is
    // not a number, so each falls back to 0, yet the parsed object still goes out as report_json.
    const Case cases[] = {
        {"no snapshot", std::nullopt, 0, 0, 0, true},
        {"not JSON", std::string("{bozuk"), 0, 0, 0, true},
        {"whole kuruş online", std::string(R"({"online":12345,"cash_revenue":7,"order_count":3})"), 123.45, 7, 3,
         false},
        {"a fraction of a kuruş is no amount", std::string(R"({"online":12.5,"cash_revenue":"7","order_count":2.5})"),
         0, 0, 0, false},
    };
    const auto id = open_now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The day is still open here: the payload is built from the row as it stands and the
        // snapshot passed in, so one day serves all the cases.
        auto p = day_close_payload(conn(), id, c.snapshot);
        ASSERT_TRUE(p) << p.error().full();
        EXPECT_EQ((*p)["online_revenue"], c.online_revenue);
        EXPECT_EQ((*p)["cash_revenue"], c.cash_revenue);
        EXPECT_EQ((*p)["refund_total"], 0.0);
        EXPECT_EQ((*p)["order_count"], c.order_count);
        EXPECT_EQ((*p)["report_json"].is_null(), c.report_null);
    }
    // An approver whose record is gone has no name.
    sql("UPDATE day_sessions SET variance_approved_by = 999");
    auto p = day_close_payload(conn(), id, std::nullopt);
    ASSERT_TRUE(p);
    EXPECT_TRUE((*p)["variance_approved_by_name"].is_null());
}

TEST_F(DayCloseOutbox, AReCloseReArmsTheOneRowAndAnOlderPassNeverMarksItSent) {
    const auto id = open_now();
    // With threshold 0 the 10.00 shortage needs a reason but no PIN.
    put("cash_variance_threshold", "0");
    ASSERT_TRUE(close({.counted_cash = 90, .variance_reason = "eksik", .counted_card = 12}));
    EXPECT_EQ(close_payload(id)["variance_reason"], "eksik");

    // A pass reads the row and fails once; then the day is reopened and closed again while it sends.
    auto batch = outbox::pending_outbox_batch(conn(), "day.close");
    ASSERT_TRUE(batch && batch->size() == 1u);
    // Leaves the row as a troubled pass would: tried, failed and still in flight. The second close
    // has to clear the attempts and the error, or the new record would inherit the old one's
    // failures.
    sql("UPDATE sync_queue SET attempts = 3, last_error = 'zaman aşımı', in_flight = 1 WHERE operation = 'day.close'");
    clock_.advance(std::chrono::minutes(5));
    auto reopened = reopen({.day_session_id = id, .reason = "sayım hatası", .approver_pin = "9999"});
    ASSERT_TRUE(reopened) << reopened.error().full();
    clock_.advance(std::chrono::minutes(5));
    auto again = close({.counted_cash = 100});
    ASSERT_TRUE(again) << again.error().full();

    // This ref was read before the second close. Marking it succeeds but must not touch the
    // re-armed row; otherwise the corrected count would pass for sent and never leave the till.
    std::vector<outbox::OutboxRef> sent{batch->front().ref};
    ASSERT_TRUE(outbox::mark_outbox_synced(conn(), sent));
    // A second close row would show up here as another comma-separated group, so the match also
    // proves there is still one row.
    EXPECT_EQ(text("SELECT group_concat((synced_at IS NULL) || '|' || attempts || '|' || COALESCE(last_error, '-')) "
                   "FROM sync_queue WHERE operation = 'day.close'"),
              "1|0|-");
    const Json p = close_payload(id);
    EXPECT_EQ(p["counted_cash"], 100.0);
    EXPECT_EQ(p["over_short"], 0.0);
    EXPECT_TRUE(p["variance_reason"].is_null());
    // The re-close describes itself: no reason, no approver, no slip counts of the first close.
    EXPECT_EQ(last_day(), "1,10000,10000,0,-,-,-,-,-");
}

}  // namespace
}  // namespace tavolin::day
