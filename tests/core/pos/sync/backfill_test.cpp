// The backfill queues again what the cloud neither received nor was sent, once, under keys that do not depend on
// the machine or the run; against the fake's outbox model a lost row reaches the cloud exactly once.
#include "core/pos/sync/backfill.hpp"

#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/pos/store/open.hpp"
#include "core/pos/sync/sync_cycle.hpp"
#include "tests/core/pos/store/log_capture.hpp"
#include "tests/core/pos/sync/push_test_support.hpp"

namespace tavolin::sync {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Ages in these tests are measured back from the fake clock. The window is seven days, so 6 * kDay
// lies inside it and 8 * kDay outside.
constexpr std::chrono::seconds kDay{86'400};

// Writes sessions and orders by plain SQL, so that no queue row goes with them: to the backfill
// this looks like a change whose row was lost. A test adds queue rows or acknowledgements by hand
// where the change is meant to be accounted for.
class BackfillTest : public PushDb {
public:
    // The text ends up both in the row and in the expected key, so the two calls must give the
    // same string. That holds only while the clock stands still between them.
    std::string ago(std::chrono::seconds d) { return format_rfc3339(clock.now() - d); }

    // A bill on table 1; closed (or otherwise ended) `closed_ago` before now when a status other than open is given.
    void bill(std::int64_t id, std::string_view status = "open", std::chrono::seconds closed_ago = kDay,
              std::optional<std::int64_t> server = std::nullopt) {
        // The bill is opened one hour before `closed_ago`. For an open bill closed_at is NULL and
        // `closed_ago` moves only the opening time.
        exec(fmt::format(
            "INSERT INTO sessions (local_id, server_id, table_id, table_no, status, opened_at, closed_at, subtotal, "
            "total) VALUES ({0}, {1}, 1, '1', '{2}', '{3}', {4}, 100, 100)",
            id, server ? std::to_string(*server) : "NULL", status, ago(closed_ago + 3600s),
            status == "open" ? "NULL" : fmt::format("'{}'", ago(closed_ago))));
    }
    void order(std::int64_t id, std::int64_t session, std::string_view status = "sent",
               std::chrono::seconds created_ago = kDay, std::optional<std::int64_t> server = std::nullopt) {
        // The local id serves as order number and reference too: order 11 gets number 11 and
        // reference R11, which keeps them distinct without more arguments.
        exec(fmt::format(
            "INSERT INTO orders (local_id, server_id, session_local_id, table_id, local_order_no, local_order_ref, "
            "status, subtotal, total, created_at) VALUES ({0}, {1}, {2}, 1, {0}, 'R{0}', '{3}', 100, 100, '{4}')",
            id, server ? std::to_string(*server) : "NULL", session, status, ago(created_ago)));
    }
    void ack(std::string_view type, std::int64_t id, std::string_view operation) {
        // Stands in for a change the cloud has already confirmed, with no queue row left to show
        // for it. The ASSERT leaves only this helper; the test itself goes on.
        auto s = outbox::record_sync_ack(conn(), type, id, operation, clock.now());
        ASSERT_TRUE(s) << s.error().full();
    }

    // Returns how many rows were queued. On an error it records a failure and returns -1, which no
    // expected count equals, so the caller's comparison fails as well.
    std::int64_t close_backfill() {
        auto n = backfill_missing_close_outbox(conn(), clock.now());
        EXPECT_TRUE(n) << n.error().full();
        return n.value_or(-1);
    }
    // The same contract as for closes, but over the seven other kinds. One call goes through them
    // in a fixed order and returns their sum.
    std::int64_t state_backfill() {
        auto n = backfill_missing_state_outbox(conn(), clock.now());
        EXPECT_TRUE(n) << n.error().full();
        return n.value_or(-1);
    }

    // The body queued under the key, without the key; none when nothing is.
    std::optional<std::string> body_of(const std::string& key) {
        // Lets a test compare the whole body as text. A missing row gives none, which the tables
        // below use to say that nothing must be queued.
        auto row = row_by_key(key);
        if (!row) return std::nullopt;
        auto parsed = json::parse_strict(row->payload_json);
        if (!parsed) {
            // A body that does not parse also returns none, so the failure is recorded here;
            // otherwise it would pass for a row that was rightly not queued.
            ADD_FAILURE() << row->payload_json;
            return std::nullopt;
        }
        // The key stands in the row and again inside the body, and the two must agree. It is then
        // erased, so the expected texts need not spell out a derived UUID.
        EXPECT_EQ(outbox::json_str(*parsed, "idempotency_key"), key);
        parsed->erase("idempotency_key");
        // Sorted members make the comparison independent of the order in which the backfill builds
        // the body.
        return json::write_compact_sorted(*parsed);
    }
    bool acked(std::string_view type, std::int64_t id, std::string_view operation) {
        // Exactly one row is asked for, so a duplicate acknowledgement would read as false, just
        // like a missing one.
        return count(fmt::format("SELECT COUNT(*) FROM sync_acks WHERE entity_type = '{}' AND entity_local_id = {} "
                                 "AND operation = '{}'",
                                 type, id, operation)) == 1;
    }
    std::vector<std::string> keys() {
        std::vector<std::string> out;
        // Sorted, so that the lists of two databases can be compared element by element whatever
        // order the rows were queued in.
        auto rows = conn().query_rows<std::string>("SELECT idempotency_key FROM sync_queue ORDER BY idempotency_key");
        EXPECT_TRUE(rows);
        for (auto& [key] : rows.value_or(decltype(rows)::value_type{})) out.push_back(key);
        return out;
    }
};

TEST(BackfillKey, PinnedInItsOwnNamespaceAndWindowComparedAsText) {
    // Never to change: rows queued by earlier versions carry these keys.
    EXPECT_EQ(backfill_key("session.close", 12, "2026-03-01T10:00:00+00:00"), "741bfac5-42e6-530d-bc48-3f083278a0a1");
    // The third part of the key may be empty: a void happens once per order and needs nothing more
    // to tell it apart. Closes pass their closing time there, edits their revision.
    EXPECT_EQ(backfill_key("order.status", 3, ""), "e9505436-ad10-5018-92c9-d541cb85a643");
    EXPECT_NE(kBackfillNamespace, "6cbe3e6d-a77a-4b7d-8cb3-de84c9f507d0");
    // The instant is 9 March, 00:00:01, and seven days earlier is 2 March at the same second. The
    // start has the same text form as the stored times, so it can be compared with them as a
    // string.
    EXPECT_EQ(backfill_window_start(testing::at(8 * 86'400 + 1)), "2026-03-02T00:00:01+00:00");
}

// Five closed bills and an open one go in, and only bills 1 and 2 may come out. The second run at
// the end must find nothing, because the rows of the first now account for both.
TEST_F(BackfillTest, ClosedBillsWithoutARowOrAcknowledgementAreQueuedOnceWithTheirSettledDay) {
    struct Case {
        std::int64_t id;
        std::chrono::seconds closed_ago;
        std::optional<std::int64_t> server;
        const char* found;  // what stands for its close already, if anything
        bool queued;
    };
    // Bills 1 and 2 differ only in whether the cloud has given them an id. Bills 4 and 5 are
    // recent enough, but each has one of the two proofs that its close was already handled.
    const Case cases[] = {
        {1, 6 * kDay, 77, "", true},            // known to the cloud
        {2, 6 * kDay, std::nullopt, "", true},  // not yet known
        {3, 8 * kDay, 78, "", false},           // out of the window
        {4, kDay, 79, "sent row", false},      {5, kDay, 80, "acknowledgement", false},
    };
    for (const Case& c : cases) {
        bill(c.id, "closed", c.closed_ago, c.server);
        order(c.id * 10, c.id);
        // Each bill has a sent order and a void one. The expected order_count of 1 shows that the
        // void order is left out.
        order(c.id * 10 + 1, c.id, "void");
        // Each bill gets its own day, while each payment below carries 2026-06-01. Bill 2's
        // expected 2026-06-02 can therefore only come from the session, not from its payment.
        exec(fmt::format("UPDATE sessions SET settled_day = '2026-06-0{}' WHERE local_id = {}", c.id, c.id));
        exec(
            fmt::format("INSERT INTO session_payments (session_local_id, method, amount, created_at, settled_day) "
                        "VALUES ({}, 'nakit', 100, '{}', '2026-06-01')",
                        c.id, ago(c.closed_ago)));
        if (std::string_view(c.found) == "sent row") {
            queue("session", c.id, "session.close", "live-close");
            // The row has been sent already and has a key the backfill would not derive. It must
            // still count, so the search goes by entity and operation, not by key.
            exec("UPDATE sync_queue SET synced_at = created_at WHERE idempotency_key = 'live-close'");
        }
        if (std::string_view(c.found) == "acknowledgement") ack("session", c.id, "session.close");
    }
    // Has no closing time and must not be taken for a lost close.
    bill(6, "open");

    EXPECT_EQ(close_backfill(), 2);
    for (const Case& c : cases) {
        // The key can be computed for the bills that stay out too, so their absence is checked
        // directly and not just through the total of 2.
        EXPECT_EQ(body_of(backfill_key("session.close", c.id, ago(c.closed_ago))).has_value(), c.queued) << c.id;
    }
    // Pins the whole body of a close. The sums were inserted as the integer 100 and must go out as
    // 100.0.
    EXPECT_EQ(body_of(backfill_key("session.close", 1, ago(6 * kDay))),
              fmt::format(R"({{"closed_at":"{}","local_session_id":1,"order_count":1,)"
                          R"("payment_breakdown":[{{"amount":100.0,"meal_card_provider":null,"method":"nakit"}}],)"
                          R"("service_charge":0.0,"session_ref":{{"local":1,"server":77}},)"
                          R"("settled_day":"2026-06-01","subtotal":100.0,"total":100.0}})",
                          ago(6 * kDay)));
    // A bill the cloud does not know yet is queued all the same, with a null server id beside the
    // local one.
    EXPECT_THAT(body_of(backfill_key("session.close", 2, ago(6 * kDay))).value_or(""),
                HasSubstr(R"("session_ref":{"local":2,"server":null},"settled_day":"2026-06-02")"));
    EXPECT_EQ(row_by_key(backfill_key("session.close", 1, ago(6 * kDay)))->entity_type, "session");
    // The close kind writes no acknowledgement: its row is what keeps the bill out.
    EXPECT_FALSE(acked("session", 1, "session.close"));

    // The three rows are the two queued here and the live-close row of bill 4.
    EXPECT_EQ(close_backfill(), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'session.close'"), 3);
}

// One database holds candidates and near misses for all the kinds. Every row of the table below is
// checked for its key, its body and its acknowledgement, and both backfills must then find nothing
// more.
TEST_F(BackfillTest, TheSevenKindsWithTheirBodiesKeysAndAcknowledgements) {
    exec("INSERT INTO staff (id, name, pin_hash, created_at) VALUES (5, 'Ayşe', 'x', '2026-01-01')");
    bill(1, "open");
    // 1. voids: another status in the row does not count, the void row does; bill 0 is staff's or complimentary.
    order(11, 1, "void");
    order(12, 1, "void");
    order(13, 1, "void");
    order(14, 0, "void");
    // Created eight days ago, so it falls out of the window although its void was never queued.
    order(15, 1, "void", 8 * kDay);
    // Orders 11 and 12 both have an order.status row and differ only in the status inside the
    // body. The selection must look there: the ready row does not cover the void of order 11, the
    // void row does cover that of order 12.
    queue("order", 11, "order.status", "ready-11", R"({"idempotency_key":"ready-11","status":"ready"})");
    queue("order", 12, "order.status", "void-12",
          R"({"idempotency_key":"void-12","queue_status":"void","status":"void"})");
    // 2. a pay-later payment.
    order(21, 1);
    // The payment time becomes part of the key but not of the body, which carries only the day and
    // the order.
    exec(fmt::format("UPDATE orders SET paid_at = '{}', day = '2026-06-09' WHERE local_id = 21", ago(3600s)));
    // 3. write-offs of 100: 30.004 collected, and 120.
    bill(31, "written_off");
    bill(32, "written_off");
    exec("UPDATE sessions SET write_off_reason = 'musteri kacti', written_off_approved_by = 5 WHERE local_id = 31");
    // Bill 31 has 100 - 30.004 = 69.996 left, expected as a loss of 70.0, while the collected sum
    // keeps its three decimals. Bill 32 took 20 more than its total, and its loss must stop at 0.0
    // and not become negative.
    for (const auto& [session, amount] : {std::pair{31, 30.004}, std::pair{32, 120.0}}) {
        exec(
            fmt::format("INSERT INTO session_payments (session_local_id, method, amount, created_at, settled_day) "
                        "VALUES ({}, 'nakit', {}, 'x', 'y')",
                        session, amount));
    }
    // 4. merges: 41 moved an order to bill 1, 42 moved nothing.
    bill(41, "merged");
    bill(42, "merged");
    order(43, 1);
    // The target of a merge is read from an order that was moved: order 43 now lies on bill 1 and
    // names 41 as its origin. No order names 42, so that merge has no target and is not queued.
    exec("UPDATE orders SET merged_from_session_id = 41 WHERE local_id = 43");
    // 5. an order edited three times: sent rows of earlier edits, acknowledgements of revisions 1 and 2.
    order(51, 1);
    // Revisions 1 and 2 are acknowledged below, so only revision 3 is missing. The sent row
    // edit-51 has the same operation but must not hide it.
    exec(
        "UPDATE orders SET updated_rev = 3, customer_name = 'Ali', payment_method = 'kart', card_amount = 100 "
        "WHERE local_id = 51");
    queue("order", 51, "order.update", "edit-51");
    exec("UPDATE sync_queue SET synced_at = created_at WHERE idempotency_key = 'edit-51'");
    ack("order", 51, "order.update.rev1");
    ack("order", 51, "order.update.rev2");
    // 6. and 7. a bill moved to table 4 twice and reopened once.
    bill(61, "open");
    // Two moves without an acknowledgement give one row, for the current revision 2 and the
    // current table 4. The reopening has a counter of its own and gives another row.
    exec("UPDATE sessions SET transfer_rev = 2, table_id = 4, reopen_rev = 1 WHERE local_id = 61");

    // Nine rows: the voids of 11 and 13, the payment of 21, the write-offs of 31 and 32, the merge
    // of 41, the edit of 51, and the transfer and reopening of 61.
    EXPECT_EQ(state_backfill(), 9);

    // `extra` is the third part of the key: empty, a time or a revision. `ack` is the name under
    // which the change is acknowledged, which is often more exact than the operation, such as
    // order.status.void.
    struct Expected {
        const char* type;
        std::int64_t id;
        const char* operation;
        std::string extra;
        std::optional<std::string> body;  // none: not queued
        const char* ack;
    };
    const std::string closed = ago(kDay);
    const Expected expected[] = {
        {"order", 11, "order.status", "", R"({"order_local_id":11,"queue_status":"void","status":"void"})",
         "order.status.void"},
        {"order", 12, "order.status", "", std::nullopt, "order.status.void"},
        {"order", 13, "order.status", "", R"({"order_local_id":13,"queue_status":"void","status":"void"})",
         "order.status.void"},
        {"order", 14, "order.status", "", std::nullopt, "order.status.void"},
        {"order", 15, "order.status", "", std::nullopt, "order.status.void"},
        {"order", 21, "order.mark_paid", ago(3600s), R"({"day":"2026-06-09","order_local_id":21})", "order.mark_paid"},
        {"session", 31, "session.write_off", closed,
         R"({"approved_by_name":"Ayşe","collected":30.004,"local_session_id":31,"loss":70.0,)"
         R"("reason":"musteri kacti","total":100.0})",
         "session.write_off"},
        {"session", 32, "session.write_off", closed,
         R"({"approved_by_name":null,"collected":120.0,"local_session_id":32,"loss":0.0,"reason":"","total":100.0})",
         "session.write_off"},
        {"session", 41, "session.merge", closed, R"({"local_session_id":41,"target_local_session_id":1})",
         "session.merge"},
        {"session", 42, "session.merge", closed, std::nullopt, "session.merge"},
        {"order", 51, "order.update", "3",
         R"({"card_amount":100.0,"cash_amount":null,"customer_name":"Ali","customer_note":null,)"
         R"("meal_card_amount":null,"meal_card_provider":null,"order_local_id":51,"payment_method":"kart","rev":3,)"
         R"("subtotal":100.0,"total":100.0})",
         "order.update.rev3"},
        {"session", 61, "session.transfer", "2", R"({"local_session_id":61,"rev":2,"table_id":4})",
         "session.transfer.rev2"},
        {"session", 61, "session.reopen", "1", R"({"local_session_id":61,"rev":1})", "session.reopen.rev1"},
    };
    for (const Expected& e : expected) {
        const std::string key = backfill_key(e.operation, e.id, e.extra);
        EXPECT_EQ(body_of(key), e.body) << e.operation << " " << e.id;
        // An acknowledgement must exist exactly where a body was queued. Order 12 therefore has
        // none: its existing void row keeps it out, and the backfill writes nothing for it.
        EXPECT_EQ(acked(e.type, e.id, e.ack), e.body.has_value()) << e.operation << " " << e.id;
        if (auto row = row_by_key(key)) {
            EXPECT_EQ(row->entity_type, e.type);
            EXPECT_EQ(row->operation, e.operation);
        }
    }

    EXPECT_EQ(state_backfill(), 0);
    // Bills that were written off or merged have ended and have a closing time, yet they must not
    // be queued as closes.
    EXPECT_EQ(close_backfill(), 0);
}

// A selection that fails ends the backfill: what the kinds before it queued stays queued, the kinds after it wait
// for the next pass, which finds them.
TEST_F(BackfillTest, AFailingMergeSelectionLeavesTheLaterKindsForTheNextPass) {
    // The void and the write-off are selected before the merge, the edit, the transfer and the
    // reopening after it, so the failure falls in the middle.
    bill(1, "open");
    order(11, 1, "void");
    bill(31, "written_off");
    bill(41, "merged");
    order(51, 1);
    exec("UPDATE orders SET updated_rev = 1 WHERE local_id = 51");
    bill(61, "open");
    exec("UPDATE sessions SET transfer_rev = 1, reopen_rev = 1 WHERE local_id = 61");

    // A damaged schema that only the merge selection reads.
    exec("DROP INDEX idx_orders_merged_from");
    // SQLite refuses to drop a column that an index still uses, so the index has to go first.
    exec("ALTER TABLE orders DROP COLUMN merged_from_session_id");
    // Called directly, because the helper would count the expected error as a test failure.
    auto failed = backfill_missing_state_outbox(conn(), clock.now());
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().full(), HasSubstr("merged_from_session_id"));
    EXPECT_TRUE(row_by_key(backfill_key("order.status", 11, "")));
    EXPECT_TRUE(row_by_key(backfill_key("session.write_off", 31, ago(kDay))));
    for (const char* op : {"session.merge", "order.update", "session.transfer", "session.reopen"}) {
        EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM sync_queue WHERE operation = '{}'", op)), 0) << op;
    }

    exec("ALTER TABLE orders ADD COLUMN merged_from_session_id INTEGER");
    // The new column starts out as NULL everywhere. Without this line bill 41 would have no target
    // and its merge would stay out.
    exec("UPDATE orders SET merged_from_session_id = 41 WHERE local_id = 51");
    // Four rows: merge, edit, transfer and reopening. The void and the write-off from the failed
    // run are not counted again.
    EXPECT_EQ(state_backfill(), 4);
    EXPECT_TRUE(row_by_key(backfill_key("session.merge", 41, ago(kDay))));
    EXPECT_TRUE(row_by_key(backfill_key("order.update", 51, "1")));
    EXPECT_TRUE(row_by_key(backfill_key("session.transfer", 61, "1")));
    EXPECT_TRUE(row_by_key(backfill_key("session.reopen", 61, "1")));
}

// In the pass's maintenance each backfill commits what it queued before a failure and logs the failure; the other
// backfill runs all the same.
TEST_F(BackfillTest, TheMaintenanceLogsAFailingBackfillAndKeepsWhatItQueued) {
    // One change for each backfill that can succeed, and a database in which the state backfill
    // breaks at the merges.
    bill(1, "closed", kDay, 70);
    order(11, 1, "void");
    bill(41, "merged");
    exec("DROP INDEX idx_orders_merged_from");
    exec("ALTER TABLE orders DROP COLUMN merged_from_session_id");
    store::testing::LogCapture log;
    run_outbox_maintenance(*handle, clock.now());
    EXPECT_TRUE(log.has("backfill_missing_state_outbox basarisiz: "))
        << fmt::format("{}", fmt::join(log.lines(), "\n"));
    // The damage concerns only the merge selection, so the close backfill must not report
    // anything.
    EXPECT_FALSE(log.has("backfill_missing_close_outbox basarisiz"));
    EXPECT_TRUE(row_by_key(backfill_key("session.close", 1, ago(kDay))));
    EXPECT_TRUE(row_by_key(backfill_key("order.status", 11, "")));
    // The acknowledgement is kept together with its row, although the same backfill failed
    // afterwards.
    EXPECT_TRUE(acked("order", 11, "order.status.void"));

    // A close that cannot be selected is logged under its own name.
    exec("ALTER TABLE orders ADD COLUMN merged_from_session_id INTEGER");
    // Both backfills read this table, so one rename makes both fail, each with its own line.
    exec("ALTER TABLE sync_acks RENAME TO sync_acks_gone");
    // A second capture, so that the state failure logged by the first run cannot satisfy the check
    // below.
    store::testing::LogCapture again;
    run_outbox_maintenance(*handle, clock.now());
    EXPECT_TRUE(again.has("backfill_missing_close_outbox basarisiz: "));
    EXPECT_TRUE(again.has("backfill_missing_state_outbox basarisiz: "));
    exec("ALTER TABLE sync_acks_gone RENAME TO sync_acks");
}

// Two copies of one database, backfilled apart, queue the same keys: a terminal restored from a backup cannot send a
// change the cloud has under a second key.
TEST_F(BackfillTest, ACopyOfTheDatabaseQueuesTheSameKeys) {
    bill(1, "closed", 2 * kDay, 70);
    order(11, 1, "void");
    order(12, 1);
    exec(fmt::format("UPDATE orders SET updated_rev = 2, paid_at = '{}' WHERE local_id = 12", ago(kDay)));
    bill(31, "written_off");
    const auto copy = dir / "copy.db";
    // VACUUM INTO writes a full copy to a new file. It runs before either backfill, so the copy
    // holds the lost changes but none of the rows queued for them.
    exec(fmt::format("VACUUM INTO '{}'", copy.string()));

    EXPECT_EQ(close_backfill(), 1);
    // Four rows: the void of 11, the payment and the edit of 12, and the write-off of 31.
    EXPECT_EQ(state_backfill(), 4);
    auto opened = store::open_pos_db(copy);
    ASSERT_TRUE(opened) << opened.error().full();
    store::StoreHandle other(std::move(*opened));
    std::vector<std::string> other_keys;
    auto run = other.with_unit([&](Connection& c) -> Status {
        // The copy is opened by hand and not by the fixture, so the outbox columns are ensured
        // here before the backfills use them.
        if (auto s = outbox::ensure_outbox_columns(c); !s) return s;
        if (auto n = backfill_missing_close_outbox(c, clock.now()); !n) return fail(std::move(n.error()));
        if (auto n = backfill_missing_state_outbox(c, clock.now()); !n) return fail(std::move(n.error()));
        auto rows = c.query_rows<std::string>("SELECT idempotency_key FROM sync_queue ORDER BY idempotency_key");
        if (!rows) return fail(std::move(rows.error()));
        for (auto& [key] : *rows) other_keys.push_back(key);
        return {};
    });
    ASSERT_TRUE(run) << run.error().full();
    // With the number pinned to one close and four state rows, two empty lists cannot pass for
    // equal ones.
    EXPECT_EQ(keys().size(), 5u);
    EXPECT_EQ(other_keys, keys());
}

// Runs the backfill as part of a whole sync cycle and judges it by what the fake cloud recorded.
// The bill is first made known to the cloud, then changed by SQL alone, so that only the backfill
// can bring the change there.
class BackfillPassTest : public BackfillTest {
public:
    void pass() {
        auto state = run_sync_cycle(*handle, paired, clock, {}, options);
        EXPECT_TRUE(state) << state.error().full();
    }
    // A bill and two orders that the cloud knows.
    void known_bill() {
        bill(1, "open");
        order(11, 1);
        order(12, 1);
        // These are ordinary queue rows, so the first pass sends the creations and stores the ids
        // the cloud answers with.
        queue("session", 1, "session.create", "session.create:1");
        queue("order", 11, "order.create", "order:11");
        queue("order", 12, "order.create", "order:12");
        pass();
        // Later paths need these ids. Without them a missing request could be due to an unknown
        // bill and not to the backfill.
        ASSERT_TRUE(server_id("sessions", 1) && server_id("orders", 11) && server_id("orders", 12));
    }
    // An operation the cloud has never seen is absent from the map and counts as 0.
    std::size_t records(const std::string& operation) {
        const auto counts = outbox->model().counts();
        auto it = counts.find(operation);
        return it == counts.end() ? 0 : it->second;
    }
    // Later passes, a minute apart, send nothing more.
    void expect_quiet_passes() {
        // Both the cloud's records and the local rows are compared. A row queued twice under one
        // key or never sent would not show in the records alone.
        const std::size_t before = outbox->model().records().size();
        const std::int64_t rows = count("SELECT COUNT(*) FROM sync_queue");
        for (int i = 0; i < 3; ++i) {
            clock.advance(60s);
            pass();
        }
        EXPECT_EQ(outbox->model().records().size(), before);
        EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), rows);
        // Nothing may be left waiting either, otherwise the quiet could merely mean that sending
        // has stalled.
        EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE synced_at IS NULL"), 0);
        EXPECT_THAT(outbox->model().conflicts(), IsEmpty());
    }
};

// The close and the void were made while their rows could not be written.
TEST_F(BackfillPassTest, ALostCloseAndALostVoidReachTheCloudOnce) {
    known_bill();
    // Changing the rows by SQL leaves no trace in the queue, just as if the write of the queue row
    // had failed.
    exec(fmt::format(
        "UPDATE sessions SET status = 'closed', closed_at = '{}', settled_day = '2026-06-09' WHERE local_id = 1",
        ago(60s)));
    exec("UPDATE orders SET status = 'void' WHERE local_id = 12");
    // A single pass must both queue the lost changes and send them.
    pass();

    EXPECT_EQ(records("session.close"), 1u);
    EXPECT_EQ(records("order.status"), 1u);
    // This has to come before the quiet passes: they move the clock, and ago(60s) would then give
    // another time and another key.
    const auto close = outbox->model().record(backfill_key("session.close", 1, ago(60s)));
    ASSERT_TRUE(close);
    EXPECT_THAT(close->first_body, HasSubstr(R"("settled_day":"2026-06-09")"));
    // The path carries the id given by the cloud, not the local 1.
    EXPECT_THAT(close->path, HasSubstr(fmt::format("/sessions/{}/close", *server_id("sessions", 1))));
    const auto void_status = outbox->model().record(backfill_key("order.status", 12, ""));
    ASSERT_TRUE(void_status);
    EXPECT_THAT(void_status->first_body, HasSubstr(R"("status":"void")"));
    expect_quiet_passes();
}

TEST_F(BackfillPassTest, ABackfillCutOffBeforeItsAcknowledgementsQueuesNothingTwice) {
    known_bill();
    exec("UPDATE orders SET status = 'void' WHERE local_id = 12");
    exec("UPDATE orders SET updated_rev = 2, customer_note = 'az pismis' WHERE local_id = 11");
    // ABORT undoes only the failing insert, so the queue row written before it can survive without
    // its acknowledgement.
    exec("CREATE TRIGGER acks_fail BEFORE INSERT ON sync_acks BEGIN SELECT RAISE(ABORT, 'disk dolu'); END");
    pass();
    EXPECT_FALSE(acked("order", 12, "order.status.void"));
    EXPECT_FALSE(acked("order", 11, "order.update.rev2"));
    // The changes reached the cloud although they could not be acknowledged: the row alone is
    // enough for sending.
    EXPECT_EQ(records("order.status"), 1u);
    EXPECT_EQ(records("order.update"), 1u);

    exec("DROP TRIGGER acks_fail");
    // These passes select both orders again, since no acknowledgement covers them. The derived key
    // leads to the existing row, so the row count and the cloud's records must not change.
    expect_quiet_passes();
    EXPECT_EQ(records("order.status"), 1u);
    EXPECT_EQ(records("order.update"), 1u);
    // The repeated selection found the row under its key and wrote the acknowledgement it had missed.
    EXPECT_TRUE(acked("order", 11, "order.update.rev2"));
}

}  // namespace
}  // namespace tavolin::sync
