/*
 * Checks the counter queue: which orders list_queue shows and in what order, how an entry is
 * written as JSON, and what set_order_status accepts and records. Tests insert orders and lines by
 * SQL, list them for a day, and change statuses through the real call, which also puts an
 * order.status row in sync_queue. Listing joins two sources, the orders of the asked day and those
 * taken since the open day began and not yet handed over. The last test reads SQLite's plan for
 * the listing query rather than its rows.
 */
#include "core/pos/counter/queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/json.hpp"
#include "tests/core/pos/counter/counter_fixture.hpp"

namespace tavolin::counter {
namespace {

// The day opened at 06:00Z on 2026-03-01 (CounterFixture).
class QueueTest : public testing::CounterFixture {
protected:
    // The defaults describe a live, waiting counter order, so a test names only what differs.
    // Designated initialisers must follow the order of declaration here, so moving a field can
    // break the callers. A queue_no left out is nullopt and is stored as NULL.
    struct Order {
        std::optional<std::int64_t> queue_no;
        std::string queue_status = "beklemede";
        std::string day = "2026-03-01";
        std::string created_at = "2026-03-01T09:00:00+00:00";
        std::string status = "sent";
        std::string source = "counter";
        std::optional<std::string> payment_method = "nakit";
    };

    // Each order gets the same local number and reference, so tests tell orders apart by the
    // returned row id alone.
    std::int64_t add(const Order& o) {
        sql("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, subtotal, total, "
            "created_at, day, queue_no, queue_status, source, payment_method, customer_name) "
            "VALUES (0, 0, 1, 'POS-0001', ?1, 20, 20, ?2, ?3, ?4, ?5, ?6, ?7, 'Ali')",
            o.status, o.created_at, o.day, o.queue_no, o.queue_status, o.source, o.payment_method);
        return conn().last_insert_rowid();
    }
    // The business comes before the status in the parameters so that the status can default, but
    // the SQL binds them the other way round.
    void line(std::int64_t order, std::int64_t business, std::string_view status = "sent") {
        sql("INSERT INTO order_items (order_local_id, name_snapshot, qty, unit_price, line_total, status, "
            "business_id) VALUES (?1, 'Çay', 1, 20, 20, ?2, ?3)",
            order, status, business);
    }

    // A failed EXPECT does not stop the function, so the result is tested again before it is read.
    // The caller then gets an empty list next to the recorded failure.
    std::vector<std::int64_t> listed(std::string_view day) {
        auto entries = list_queue(conn(), day);
        EXPECT_TRUE(entries) << entries.error().full();
        std::vector<std::int64_t> ids;
        if (entries) {
            for (const auto& e : *entries) ids.push_back(e.order_local_id);
        }
        return ids;
    }
    // Looks only under 2026-03-01, so the order must be listed for that day. ASSERT cannot be used
    // in a function that returns a value, hence the recorded failure and the blank entry.
    QueueEntry entry(std::int64_t id) {
        auto entries = list_queue(conn(), "2026-03-01");
        EXPECT_TRUE(entries);
        for (const auto& e : entries.value_or(std::vector<QueueEntry>{})) {
            if (e.order_local_id == id) return e;
        }
        ADD_FAILURE() << "not listed: " << id;
        return {};
    }
    std::int64_t status_rows() { return count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'order.status'"); }
};

TEST_F(QueueTest, WaitingThenReadyThenHandedOverThenAnyOtherStatusEachByQueueNumber) {
    const auto seven = add({.queue_no = 7});
    // Has the lowest queue number but an unknown status, and still comes last: the status group
    // outranks the number.
    const auto other = add({.queue_no = 1, .queue_status = "bilinmez"});
    const auto ready = add({.queue_no = 2, .queue_status = "hazir"});
    const auto three = add({.queue_no = 3});
    const auto served = add({.queue_no = 4, .queue_status = "teslim"});
    add({.queue_no = 5, .status = "void"});
    add({.queue_no = std::nullopt});  // a table order
    // Both its day and its creation lie before the open day, so neither way into the list applies.
    add({.queue_no = 6, .day = "2026-02-20", .created_at = "2026-02-20T09:00:00+00:00"});
    EXPECT_EQ(listed("2026-03-01"), (std::vector<std::int64_t>{three, seven, ready, served, other}));
}

TEST_F(QueueTest, AnEntryCarriesItsTwelveKeysInOrderAndItsLiveLinesOnly) {
    const auto id = add({.queue_no = 3, .payment_method = std::nullopt});
    // Businesses 2, 1, 2 on live lines and 5 on a void one must give an item_count of 3 and
    // business_ids [1,2]: duplicates merged, ids sorted, the void line ignored in both.
    line(id, 2);
    line(id, 1);
    line(id, 2);
    line(id, 5, "void");
    sql("UPDATE orders SET payment_status = 'unpaid' WHERE local_id = ?1", id);
    nlohmann::ordered_json j = entry(id);
    // Compared as text because the order of the keys is part of what is checked. The NULL payment
    // method is written as an empty string, while served_at stays null.
    EXPECT_EQ(json::write_ordered(j),
              R"({"queue_no":3,"order_local_id":)" + std::to_string(id) +
                  R"(,"customer_name":"Ali","payment_method":"","queue_status":"beklemede","total":20.0,)"
                  R"("created_at":"2026-03-01T09:00:00+00:00","served_at":null,"item_count":3,"is_paket":false,)"
                  R"("payment_status":"unpaid","business_ids":[1,2]})");

    const auto all_void = add({.queue_no = 4});
    line(all_void, 3, "void");
    EXPECT_EQ(entry(all_void).item_count, 0);
    const std::string text = json::write_ordered(nlohmann::ordered_json(entry(all_void)));
    // business_ids is the last key, so a suffix test is enough to show that no live line gives an
    // empty array.
    EXPECT_TRUE(text.ends_with(R"("business_ids":[]})")) << text;

    struct Case {
        std::string source;
        bool paket;
    };
    // Only the exact lower-case word counts. Queue number 9 repeats in each round, which does no
    // harm because the entry is found by its order id.
    for (const Case& c : {Case{"paket", true}, Case{"PAKET", false}, Case{"", false}, Case{"counter", false}}) {
        const auto o = add({.queue_no = 9, .source = c.source});
        EXPECT_EQ(entry(o).is_paket, c.paket) << c.source;
    }
}

TEST_F(QueueTest, BusinessIdsAreReadLeniently) {
    // Blanks around a number and a single plus sign are accepted, so +2 and 2 merge into one. The
    // x, the empty item and 9223372036854775808, one more than a signed 64-bit integer holds, are
    // dropped without losing the rest.
    EXPECT_EQ(parse_business_ids("3, 1,x,+2,-1,2,,9223372036854775808"), (std::vector<std::int64_t>{-1, 1, 2, 3}));
    EXPECT_TRUE(parse_business_ids("").empty());
    EXPECT_TRUE(parse_business_ids("+-1").empty());
}

TEST_F(QueueTest, WhileADayIsOpenItsOrdersStayUntilHandedOverWhateverDayIsAsked) {
    // Taken after the opening but stamped with another day, and taken before the opening.
    const auto after = add({.queue_no = 1, .day = "2026-02-28", .created_at = "2026-03-01T07:00:00+00:00"});
    // The opening moment itself belongs to the open day; the order one second earlier does not.
    const auto at_opening = add({.queue_no = 2, .day = "2026-02-28", .created_at = "2026-03-01T06:00:00+00:00"});
    const auto before = add({.queue_no = 3, .day = "2026-02-28", .created_at = "2026-03-01T05:59:59+00:00"});
    // No order is stamped 2026-03-05, so this list shows the open-day rule alone. Asking for
    // 2026-02-28 matches all three by day, and the two that also meet the open-day rule must still
    // appear once.
    EXPECT_EQ(listed("2026-03-05"), (std::vector<std::int64_t>{after, at_opening}));
    EXPECT_EQ(listed("2026-02-28"), (std::vector<std::int64_t>{after, at_opening, before}));

    ASSERT_TRUE(set_order_status(conn(), after, "hazir", now));
    // Being ready moves number 1 behind number 2, which is still waiting.
    EXPECT_EQ(listed("2026-03-05"), (std::vector<std::int64_t>{at_opening, after}));
    ASSERT_TRUE(set_order_status(conn(), after, "teslim", now));
    EXPECT_EQ(listed("2026-03-05"), (std::vector<std::int64_t>{at_opening})) << "handed over: only by its day";
    // Waiting numbers 2 and 3 come first, then number 1, handed over.
    EXPECT_EQ(listed("2026-02-28"), (std::vector<std::int64_t>{at_opening, before, after}));

    sql("UPDATE day_sessions SET closed_at = '2026-03-01T22:00:00+00:00'");
    EXPECT_TRUE(listed("2026-03-05").empty()) << "no day open: only the asked day";
    EXPECT_EQ(listed("2026-02-28").size(), 3u);
}

TEST_F(QueueTest, StatusIsOneOfThreeExactlyAndOnlyOnALiveCounterOrder) {
    const auto id = add({.queue_no = 1});
    const auto voided = add({.queue_no = 2, .status = "void"});
    const auto table = add({.queue_no = std::nullopt});
    // The match is exact: a capital, a dotless ı or a leading space is refused, and so is void,
    // which is not a queue status to be set here.
    for (const char* bad : {"Hazir", "", "hazır", "void", " teslim"}) {
        auto r = set_order_status(conn(), id, bad, now);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().full(), std::string("gecersiz sira durumu: ") + bad);
    }
    // A void order, one without a queue number and an id that does not exist all give the same
    // message, so the caller cannot tell them apart by it.
    for (const std::int64_t missing : {voided, table, std::int64_t{999}}) {
        auto r = set_order_status(conn(), missing, "hazir", now);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().full(), "tezgah siparisi bulunamadi ya da void: " + std::to_string(missing));
    }
    // None of the refusals above may have queued anything for sync.
    EXPECT_EQ(status_rows(), 0);
    EXPECT_EQ(value<std::string>("SELECT queue_status FROM orders WHERE local_id = ?1", id), "beklemede");

    // Neither a closed day nor a logged-out device with cashiers stops the queue.
    add_staff("Kasa");
    sql("UPDATE day_sessions SET closed_at = '2026-03-01T22:00:00+00:00'");
    auto set = set_order_status(conn(), id, "hazir", now);
    ASSERT_TRUE(set) << set.error().full();
    EXPECT_EQ(set->queue_status, "hazir");
    EXPECT_EQ(status_rows(), 1);
}

TEST_F(QueueTest, HandingOverTwiceMovesTheTimeAndQueuesTwoRowsAndReadyClearsIt) {
    const auto id = add({.queue_no = 1});
    const SysTime first = store::testing::at("2026-03-01T10:00:00Z");
    const SysTime second = store::testing::at("2026-03-01T10:05:00Z");
    // Times are passed in rather than read from the clock, so the second hand-over can be shown to
    // replace the first time.
    ASSERT_TRUE(set_order_status(conn(), id, "teslim", first));
    const std::string first_served = value<std::string>("SELECT served_at FROM orders WHERE local_id = ?1", id);
    EXPECT_EQ(first_served, format_rfc3339(first));
    auto again = set_order_status(conn(), id, "teslim", second);
    ASSERT_TRUE(again);
    EXPECT_EQ(value<std::string>("SELECT served_at FROM orders WHERE local_id = ?1", id), format_rfc3339(second));
    // Two distinct keys here and two rows below together mean that each hand-over has a key of its
    // own, so a repeat counts as a new event.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT idempotency_key) FROM sync_queue WHERE operation = 'order.status'"), 2);

    auto rows = conn().query_rows<std::string, std::string, std::int64_t>(
        "SELECT idempotency_key, payload_json, entity_local_id FROM sync_queue WHERE operation = 'order.status' "
        "ORDER BY id");
    ASSERT_TRUE(rows && rows->size() == 2);
    // The key inside the payload must equal the one in the column, and the status is sent under
    // two names with the same value.
    for (const auto& [key, payload, entity] : *rows) {
        EXPECT_EQ(entity, id);
        EXPECT_EQ(payload, R"({"idempotency_key":")" + key + R"(","order_local_id":)" + std::to_string(id) +
                               R"(,"queue_status":"teslim","status":"teslim"})");
    }

    auto ready = set_order_status(conn(), id, "hazir", second);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->queue_status, "hazir");
    auto served =
        conn().query_value<std::optional<std::string>>("SELECT served_at FROM orders WHERE local_id = ?1", id);
    // Three layers are unwrapped: the query worked, a row was found, and its value is or is not
    // NULL. Here the row must exist and hold NULL.
    ASSERT_TRUE(served && *served);
    EXPECT_FALSE(**served) << "back from teslim clears the hand-over time";
}

TEST_F(QueueTest, AFailingOutboxWriteLeavesTheStatusAsItWas) {
    const auto id = add({.queue_no = 1});
    // Blocks the outbox insert, so the status change must be undone along with it.
    sql("CREATE TRIGGER no_outbox BEFORE INSERT ON sync_queue BEGIN SELECT RAISE(ABORT, 'disk dolu'); END");
    auto r = set_order_status(conn(), id, "teslim", now);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().full().find("disk dolu"), std::string::npos);
    // COALESCE is needed because joining text with NULL gives NULL in SQLite, which would hide the
    // status as well.
    EXPECT_EQ(value<std::string>("SELECT queue_status || '|' || COALESCE(served_at, '-') FROM orders WHERE local_id "
                                 "= ?1",
                                 id),
              "beklemede|-");
}

// The screen polls every few seconds on a year of orders: each branch must go through an index.
TEST_F(QueueTest, TheQueueQueryNeverScansTheOrders) {
    // EXPLAIN QUERY PLAN returns four columns and describes the query without running it. The two
    // bound values are the asked day and the opening time of the open day.
    auto plan = conn().query_rows<std::int64_t, std::int64_t, std::int64_t, std::string>(
        "EXPLAIN QUERY PLAN " + std::string(kQueueQuery), std::string("2026-03-01"),
        std::string("2026-03-01T06:00:00+00:00"));
    ASSERT_TRUE(plan) << plan.error().full();
    std::string text;
    for (const auto& [id, parent, unused, detail] : *plan) text += detail + "\n";
    // The newline limits the match to a bare scan of the alias o, with nothing after the name.
    EXPECT_EQ(text.find("SCAN o\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("SCAN orders"), std::string::npos) << text;
    EXPECT_EQ(text.find("SCAN i"), std::string::npos) << text;
    // The plan must show one index search by day and one by creation time. SQLite prints a lower
    // bound as >? for >= too, so this agrees with an order taken at the very opening being listed.
    EXPECT_NE(text.find("(day=?"), std::string::npos) << text;
    EXPECT_NE(text.find("(created_at>?)"), std::string::npos) << text;
}

}  // namespace
}  // namespace tavolin::counter
