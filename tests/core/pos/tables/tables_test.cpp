/*
 * Checks how a table's bill is opened, how a table's status is set and how the floor plan is
 * listed, against a SQL database that each test fills itself. Helpers insert days, tables and
 * remote orders directly, the test calls the function with a fixed time, then reads back sessions,
 * tables and sync_queue. A new bill needs an open day and an existing table, so tests insert both
 * first; a bill that is already open needs only its table. The failure tests use triggers to abort
 * one write and then check that the others vanished with it.
 */
#include "core/pos/tables/tables.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/core/pos/orders/orders_fixture.hpp"

namespace tavolin::tables {
namespace {

using Json = nlohmann::ordered_json;
using store::testing::at;

// Passed in as the current time, so opened_at and updated_at can be compared as exact text. The
// stored form ends in +00:00, not in the Z written here.
const SysTime kNow = at("2026-03-01T11:00:00Z");
// Compared whole with error().full(), so prefix and wording are both part of what the refusal test
// fixes.
constexpr std::string_view kDayClosed = "POS_ERR:DAY_CLOSED:Önce günü açın (gün açık değil)";

class Tables : public orders::testing::OrdersFixture {
protected:
    // closed_at stays unset, and the opening accepts such a row as an open day.
    void open_day() { sql("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T06:00:00+00:00')"); }
    void close_day() { sql("UPDATE day_sessions SET closed_at = '2026-03-01T10:30:00+00:00'"); }
    // The insert names no status, so the table starts with the column's default, which the failure
    // tests read back as "available". Tenant 12 is the value the new session is later expected to
    // carry.
    void table(std::int64_t id, std::int64_t sort_order = 0) {
        sql("INSERT INTO tables (id, tenant_id, table_no, label, capacity, sort_order, zone, updated_at) "
            "VALUES (?1, 12, ?2, 'Pencere', 4, ?3, 'Salon', '2026-03-01T09:00:00+00:00')",
            id, "M" + std::to_string(id), sort_order);
    }
    // The defaults describe an order that counts towards a bill; tests override status or
    // session_status to get one that does not. ?1 is bound once and used twice, so the server id
    // doubles as the order number.
    void remote(std::int64_t server_id, std::int64_t table_id, double total, std::string_view status = "new",
                std::string_view session_status = "open") {
        sql("INSERT INTO remote_orders (server_id, table_id, session_status, order_no, status, source, total) "
            "VALUES (?1, ?2, ?3, ?1, ?4, 'qr', ?5)",
            server_id, table_id, session_status, status, total);
    }
    // The result wraps an optional: the outer test catches a failed query, the inner one a missing
    // or NULL value. Either gives -1, which no COUNT can return, so the caller's comparison fails
    // as well.
    std::int64_t count(std::string_view text) {
        auto v = conn().query_value<std::int64_t>(text);
        EXPECT_TRUE(v && *v) << text;
        return v && *v ? **v : -1;
    }
    // Flattens the queue into one string, fields split by '|' and rows by ';'. The query sets no
    // row order, so compare the text only where a single row is expected. group_concat over no
    // rows is NULL, which comes back as "".
    std::string outbox() {
        auto v = conn().query_value<std::string>(
            "SELECT group_concat(entity_type || '|' || entity_local_id || '|' || operation || '|' || "
            "idempotency_key || '|' || payload_json, ';') FROM sync_queue");
        EXPECT_TRUE(v) << v.error().full();
        return v && *v ? **v : "";
    }
    // A failed opening is reported here without stopping the test; the default view returned then
    // makes the caller's field checks fail instead of reading an error as a value.
    orders::SessionView opened(std::int64_t table_id, std::int64_t guests) {
        auto v = open_table_session(conn(), table_id, guests, kNow);
        EXPECT_TRUE(v) << v.error().full();
        return v ? *v : orders::SessionView{};
    }
};

TEST_F(Tables, OpeningTwiceGivesOneBillAndOneOutboxRow) {
    open_day();
    table(5);
    // With the day open and the table known, having no bill is a success holding an empty
    // optional, not an error.
    ASSERT_EQ(check_open_session(conn(), 5).value(), std::nullopt);

    const auto first = opened(5, 3);
    EXPECT_EQ(first.local_id, 1);
    EXPECT_EQ(first.table_id, 5);
    EXPECT_EQ(first.table_no, "M5");
    EXPECT_EQ(first.table_label, "Pencere");
    EXPECT_EQ(first.status, "open");
    EXPECT_EQ(first.guest_count, 3);
    EXPECT_EQ(first.opened_at, "2026-03-01T11:00:00+00:00");
    EXPECT_EQ(first.total, 0.0);
    // Opening also moves the table to occupied, stamped with the same instant as the bill.
    EXPECT_EQ(value<std::string>("SELECT status || ' ' || updated_at FROM tables WHERE id = ?1", 5),
              "occupied 2026-03-01T11:00:00+00:00");
    EXPECT_EQ(value<std::int64_t>("SELECT tenant_id FROM sessions WHERE local_id = ?1", first.local_id), 12);

    // The second opening finds the bill: the guest count it brings is not applied.
    const auto second = opened(5, 8);
    EXPECT_EQ(second, first);
    EXPECT_EQ(check_open_session(conn(), 5).value(), std::optional<std::int64_t>(1));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1);
    // Keys in ascending byte order, as every payload built as a map.
    EXPECT_EQ(outbox(),
              "session|1|session.create|session.create:1|{\"guest_count\":3,\"idempotency_key\":\"session.create:1\","
              "\"local_session_id\":1,\"opened_at\":\"2026-03-01T11:00:00+00:00\",\"table_id\":5,"
              "\"table_no\":\"M5\"}");
}

// The checks before the claim and the opening itself refuse alike, the day first, and write nothing.
TEST_F(Tables, RefusalsWithoutADayOrATable) {
    table(5);
    struct Case {
        bool day_open;
        std::int64_t table_id;
        std::string error;
    };
    // The second case has both faults, no day and an unknown table 77, and expects the day's
    // message, which fixes the order of the checks.
    const std::vector<Case> cases = {
        {false, 5, std::string(kDayClosed)},
        {false, 77, std::string(kDayClosed)},
        {true, 77, "masa bulunamadi: 77"},
    };
    for (const auto& c : cases) {
        // Removes the day an earlier case may have opened, so each case starts from its own state.
        sql("DELETE FROM day_sessions");
        if (c.day_open) open_day();
        auto checked = check_open_session(conn(), c.table_id);
        ASSERT_FALSE(checked) << c.table_id;
        EXPECT_EQ(checked.error().full(), c.error);
        auto opening = open_table_session(conn(), c.table_id, 2, kNow);
        ASSERT_FALSE(opening) << c.table_id;
        EXPECT_EQ(opening.error().full(), c.error);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);
    EXPECT_EQ(value<std::string>("SELECT status FROM tables WHERE id = ?1", 5), "available");
}

// A bill already open needs no open day, and its opening writes the outbox row an earlier opening left out.
TEST_F(Tables, AnOpenBillIsReturnedWithoutADay) {
    table(5);
    const auto bill = add_session(5);
    // 6 differs from the 2 passed to the opening below, so the returned view shows which count was
    // kept.
    sql("UPDATE sessions SET guest_count = 6 WHERE local_id = ?1", bill);
    EXPECT_EQ(check_open_session(conn(), 5).value(), std::optional<std::int64_t>(bill));
    const auto view = opened(5, 2);
    EXPECT_EQ(view.local_id, bill);
    EXPECT_EQ(view.guest_count, 6);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE idempotency_key = 'session.create:1'"), 1);
}

TEST_F(Tables, ANewBillCountsTheTablesOpenRemoteOrders) {
    open_day();
    table(5);
    table(6);
    // Only orders 1 and 2 count for table 5: 30.0 + 15.5 = 45.5. Order 3 is cancelled, order 4
    // belongs to a closed remote session and order 5 to another table; letting in either 99.0
    // would give 144.5.
    remote(1, 5, 30.0);
    remote(2, 5, 15.5, "preparing");
    remote(3, 5, 99.0, "cancelled");
    remote(4, 5, 99.0, "new", "closed");
    remote(5, 6, 12.0);
    // Another open bill whose remote orders have gone meanwhile loses its stale remote total.
    const auto other = add_session(6);
    sql("UPDATE sessions SET remote_total = 80, total = 80 WHERE local_id = ?1", other);
    sql("DELETE FROM remote_orders WHERE server_id = 5");

    const auto view = opened(5, 2);
    EXPECT_DOUBLE_EQ(view.remote_total, 45.5);
    EXPECT_DOUBLE_EQ(view.total, 45.5);
    // Opening a bill on table 5 also refreshes the open bill of table 6. Its total was entirely
    // remote, 80 of 80, so both columns fall to 0.
    EXPECT_DOUBLE_EQ(value<double>("SELECT remote_total FROM sessions WHERE local_id = ?1", other), 0.0);
    EXPECT_DOUBLE_EQ(value<double>("SELECT total FROM sessions WHERE local_id = ?1", other), 0.0);
}

// A failure inside the insert's transaction leaves neither a bill nor a table change behind.
TEST_F(Tables, AFailedInsertLeavesNothing) {
    open_day();
    table(5);
    // The trigger blocks the table's change to occupied, not the session insert, so finding no
    // session shows that the two writes succeed or fail together.
    sql("CREATE TRIGGER refuse_status BEFORE UPDATE OF status ON tables BEGIN SELECT RAISE(ABORT, 'masa kilitli'); "
        "END");
    auto opening = open_table_session(conn(), 5, 2, kNow);
    ASSERT_FALSE(opening);
    EXPECT_EQ(opening.error().full(), "masa kilitli");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
    EXPECT_EQ(value<std::string>("SELECT status FROM tables WHERE id = ?1", 5), "available");
    // A transaction left open here would stay on the connection and get in the way of the next
    // operation.
    EXPECT_FALSE(conn().in_transaction());
}

// The outbox row commits with the bill: when it cannot be written, no bill is opened, and the next opening
// writes both.
TEST_F(Tables, ABillIsNeverOpenedWithoutItsOutboxRow) {
    open_day();
    table(5);
    sql("CREATE TRIGGER refuse_outbox BEFORE INSERT ON sync_queue BEGIN SELECT RAISE(ABORT, 'kuyruk dolu'); END");
    auto opening = open_table_session(conn(), 5, 2, kNow);
    ASSERT_FALSE(opening);
    EXPECT_EQ(opening.error().full(), "kuyruk dolu");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
    EXPECT_EQ(value<std::string>("SELECT status FROM tables WHERE id = ?1", 5), "available");
    EXPECT_FALSE(conn().in_transaction());

    sql("DROP TRIGGER refuse_outbox");
    // The id is 1 again because the rolled-back insert used none up.
    EXPECT_EQ(opened(5, 4).local_id, 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'session.create'"), 1);
}

TEST_F(Tables, FloorPlan) {
    // Inserted out of order on purpose: table 2 leads with sort_order 1, and 1 must precede 3
    // although 3 was inserted first.
    table(3, 2);
    table(1, 2);
    table(2, 1);
    // Table 3 expects 20.0 + 5.25 = 25.25: a served order still counts, one awaiting approval does
    // not.
    remote(1, 3, 20.0);
    remote(2, 3, 5.25, "served");
    remote(3, 3, 7.0, "awaiting_approval");
    remote(4, 1, 11.0);
    const auto closed = add_session(1, "2026-03-01T08:00:00+00:00", "closed");
    const auto bill = add_session(1);
    sql("UPDATE sessions SET total = 64.5 WHERE local_id = ?1", bill);
    // All three methods add up for the open bill, 10.0 + 5.5 + 2.0 = 17.5. The 99.0 belongs to the
    // closed bill of the same table and must stay out.
    for (auto [session, method, amount] : {std::tuple{bill, "nakit", 10.0}, std::tuple{bill, "kart", 5.5},
                                           std::tuple{bill, "yemek_karti", 2.0}, std::tuple{closed, "nakit", 99.0}}) {
        sql("INSERT INTO session_payments (session_local_id, method, amount, created_at, settled_day) "
            "VALUES (?1, ?2, ?3, '2026-03-01T10:10:00+00:00', '2026-03-01')",
            session, method, amount);
    }

    auto rows = list_tables(conn());
    ASSERT_TRUE(rows) << rows.error().full();
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ((*rows)[0].id, 2);
    EXPECT_EQ((*rows)[1].id, 1) << "ties in sort_order go by id";
    EXPECT_EQ((*rows)[2].id, 3);
    // The status is the stored column, still "available" despite open bill 2. open_total is the
    // bill's stored 64.5; the remote 11.0 is reported beside it, not added.
    EXPECT_EQ(Json((*rows)[1]).dump(),
              R"({"id":1,"table_no":"M1","label":"Pencere","capacity":4,"status":"available","sort_order":2,)"
              R"("open_session_id":2,"open_total":64.5,"open_since":"2026-03-01T10:00:00+00:00","zone":"Salon",)"
              R"("remote_open_total":11.0,"prepaid_total":17.5})");
    // Without an open bill the id and time are null while the amounts are 0.0, so a reader of the
    // JSON finds every key in either case.
    EXPECT_EQ(Json((*rows)[2]).dump(),
              R"({"id":3,"table_no":"M3","label":"Pencere","capacity":4,"status":"available","sort_order":2,)"
              R"("open_session_id":null,"open_total":0.0,"open_since":null,"zone":"Salon",)"
              R"("remote_open_total":25.25,"prepaid_total":0.0})");
}

TEST_F(Tables, StatusOfAMissingTableIsNoError) {
    // Success does not prove that the table exists: an id with no row changes nothing and still
    // returns no error.
    EXPECT_TRUE(set_table_status(conn(), 404, "occupied", kNow));
    table(5);
    ASSERT_TRUE(set_table_status(conn(), 5, "occupied", kNow));
    EXPECT_EQ(value<std::string>("SELECT status || ' ' || updated_at FROM tables WHERE id = ?1", 5),
              "occupied 2026-03-01T11:00:00+00:00");
}

}  // namespace
}  // namespace tavolin::tables
