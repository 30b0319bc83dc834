/*
 * Drives the queue of changes waiting to be sent, the sync_queue table, in a real database made
 * afresh for each fixture test. The path under test runs from the writers, which add or rewrite
 * unsent rows, through a batch read that yields refs, to a marker or hold that is given those
 * refs. A ref carries the id, key and creation time as they were read, which is how a verdict is
 * kept off a row that changed in between. Plain SQL puts rows into states such as sent, dead or
 * denied, so many tests lean on literal column values. Counters kept beside the table by triggers
 * are compared with a fresh count, and a few helpers are tested without a database.
 */
#include "core/pos/outbox/outbox.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/pos/store/sqlite.hpp"
#include "tests/core/pos/outbox/outbox_fixture.hpp"

namespace tavolin::outbox {
namespace {

using namespace testing;
using ::testing::ElementsAre;

// Builds the ref that a batch read would give for this row. It is a snapshot: a later rewrite of
// the row changes its creation time, and the markers then no longer accept the ref.
outbox::OutboxRef ref_of(const outbox::OutboxRow& row) { return {row.id, row.idempotency_key, row.created_at}; }

// Gives the suite its own name, and gives the callbacks further down a type through which they
// reach the fixture's public members.
class OutboxTest : public OutboxDb {};

// ---- the writers ----

TEST_F(OutboxTest, EnqueueIgnoresARepeatedKeyWhetherTheRowIsSentOrNot) {
    enqueue("order.create", "k-unsent", 1, R"({"v":1})", 0);
    enqueue("order.create", "k-sent", 2, R"({"v":1})", 0);
    // The sent state is set by hand, so the loop below can make the same repeated call against one
    // unsent and one sent row.
    exec("UPDATE sync_queue SET synced_at = '" + text_at(5) + "' WHERE idempotency_key = 'k-sent'");

    for (const char* key : {"k-unsent", "k-sent"}) {
        SCOPED_TRACE(key);
        auto before = row_by_key(key);
        ASSERT_TRUE(before);
        // Entity id, operation, payload and time all differ from the stored row, so an update of
        // any of them would show in the comparison. The repeat has to report success: a known key
        // is no error for the caller.
        auto again = outbox::outbox_enqueue(conn(), "order", 9, "order.update", R"({"v":2})", key, at(10));
        EXPECT_TRUE(again) << again.error().full();
        EXPECT_EQ(row_by_key(key), before);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 2);
}

TEST_F(OutboxTest, EnqueueWritesANewUnsentRow) {
    ASSERT_TRUE(outbox::outbox_enqueue(conn(), "day", 7, "day.open", R"({"day":7})", "day-open:7", at(0)));
    auto row = row_by_key("day-open:7");
    ASSERT_TRUE(row);
    // The id comes from the row itself, since the database assigns it. Zero is the attempt count,
    // and the two empty optionals are last_error and synced_at. The creation time is spelled out
    // instead of using text_at, which pins the stored format, including the +00:00 offset.
    EXPECT_EQ(*row, (outbox::OutboxRow{row->id, "day", 7, "day.open", R"({"day":7})", "day-open:7", 0, std::nullopt,
                                       "2026-03-01T00:00:00+00:00", std::nullopt}));
}

TEST_F(OutboxTest, UpsertCollapsesUnsentChangesOfOneRecordAndKeepsTheirPlace) {
    ASSERT_TRUE(outbox::outbox_upsert(conn(), "stock_item", 4, "stock.upsert", R"({"rev":1})", "u4:1", at(0)));
    // An unrelated row queued between the two upserts. If the second upsert deleted and inserted
    // instead of rewriting, its row would get an id behind this one and lose its place.
    enqueue("order.create", "other", 1, "{}", 1);
    auto first = row_by_key("u4:1");
    ASSERT_TRUE(first);
    // Makes the row both dead, at 50 attempts, and denied, by the "yetki:" prefix. The next upsert
    // has to clear both, or the new body would wait at the back of the batch for the failures of
    // the old one.
    exec(
        "UPDATE sync_queue SET attempts = 50, last_error = 'yetki:stok yetkisi kapalı' WHERE idempotency_key = 'u4:1'");

    ASSERT_TRUE(outbox::outbox_upsert(conn(), "stock_item", 4, "stock.upsert", R"({"rev":2})", "u4:2", at(20)));
    EXPECT_FALSE(row_by_key("u4:1"));
    auto second = row_by_key("u4:2");
    ASSERT_TRUE(second);
    // Only the id survives from the first row. Key, payload and creation time are those of the
    // second call, and the delivery state is back to that of a new row.
    EXPECT_EQ(*second, (outbox::OutboxRow{first->id, "stock_item", 4, "stock.upsert", R"({"rev":2})", "u4:2", 0,
                                          std::nullopt, text_at(20), std::nullopt}));
    // The two unsent rows are the rewritten one and "other".
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE synced_at IS NULL"), 2);
}

TEST_F(OutboxTest, UpsertCollapsesOnlyTheSameEntityAndOperation) {
    struct Case {
        const char* what;
        const char* entity_type;
        std::int64_t entity_local_id;
        const char* operation;
        // True when the second upsert should replace the first row, false when it should add one
        // of its own.
        bool collapses;
    };
    const Case cases[] = {
        {"same record", "stock_item", 4, "stock.upsert", true},
        {"other local id", "stock_item", 5, "stock.upsert", false},
        {"other entity type", "recipe", 4, "stock.upsert", false},
        {"other operation", "stock_item", 4, "recipe.upsert", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM sync_queue");
        // The first upsert is the same in each case. The counter moves once here and is reused
        // below, so the pairs are a1 with b1, a2 with b2 and so on, and the keys never clash.
        ASSERT_TRUE(
            outbox::outbox_upsert(conn(), "stock_item", 4, "stock.upsert", "{}", fmt::format("a{}", ++n), at(0)));
        ASSERT_TRUE(outbox::outbox_upsert(conn(), c.entity_type, c.entity_local_id, c.operation, "{}",
                                          fmt::format("b{}", n), at(1)));
        // One differing part out of entity type, local id and operation is enough to keep the two
        // rows apart.
        EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), c.collapses ? 1 : 2);
    }
}

TEST_F(OutboxTest, UpsertAfterThePushStartsANewRowAndLeavesTheSentOne) {
    ASSERT_TRUE(outbox::outbox_upsert(conn(), "ar_account", 3, "ar.upsert", R"({"rev":1})", "a3:1", at(0)));
    // From here the row counts as pushed, so the next upsert finds no unsent row to collapse into.
    exec("UPDATE sync_queue SET synced_at = '" + text_at(5) + "'");
    ASSERT_TRUE(outbox::outbox_upsert(conn(), "ar_account", 3, "ar.upsert", R"({"rev":2})", "a3:2", at(10)));

    auto sent = row_by_key("a3:1");
    auto fresh = row_by_key("a3:2");
    ASSERT_TRUE(sent && fresh);
    EXPECT_EQ(sent->synced_at, text_at(5));
    EXPECT_EQ(sent->payload_json, R"({"rev":1})");
    // The sent row keeps the body that was delivered, and the newer change queues behind it under
    // a larger id.
    EXPECT_GT(fresh->id, sent->id);
    EXPECT_EQ(fresh->synced_at, std::nullopt);
}

TEST_F(OutboxTest, UpsertWithAKeyOfAnotherRowFailsAndInsertsNothing) {
    enqueue("order.create", "taken", 1);
    ASSERT_TRUE(outbox::outbox_upsert(conn(), "stock_item", 4, "stock.upsert", R"({"rev":1})", "u4:1", at(0)));

    // The upsert would rewrite the unsent row u4:1 under the key "taken", which the order row
    // already holds, and keys are unique. The call must fail as a whole, so the older body below
    // is still there to be sent.
    auto clash = outbox::outbox_upsert(conn(), "stock_item", 4, "stock.upsert", R"({"rev":2})", "taken", at(1));
    EXPECT_FALSE(clash);
    EXPECT_EQ(row_by_key("u4:1")->payload_json, R"({"rev":1})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 2);
}

TEST_F(OutboxTest, UpsertByKeyReArmsTheRowOfItsKeyAndKeepsWhatItIs) {
    ASSERT_TRUE(outbox::outbox_upsert_by_key(conn(), "day", 7, "day.close", R"({"z":1})", "day:7", at(0)));
    // Puts the row in a finished state with leftovers: sent, three attempts and an error. All of
    // it has to be gone after the next call.
    exec("UPDATE sync_queue SET synced_at = '" + text_at(5) + "', attempts = 3, last_error = 'HTTP 500'");
    auto before = row_by_key("day:7");
    ASSERT_TRUE(before);

    // Type, id and operation deliberately disagree with the stored row. Here the key alone selects
    // the row, so these three are ignored for an existing one, and just the body, the time and the
    // delivery state change. Unlike outbox_upsert, this writer also reopens a row that was already
    // sent.
    ASSERT_TRUE(outbox::outbox_upsert_by_key(conn(), "session", 99, "session.close", R"({"z":2})", "day:7", at(10)));
    auto after = row_by_key("day:7");
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, (outbox::OutboxRow{before->id, "day", 7, "day.close", R"({"z":2})", "day:7", 0, std::nullopt,
                                         text_at(10), std::nullopt}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 1);
}

TEST_F(OutboxTest, WritersTakePartInTheCallersTransaction) {
    for (bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "rolled back");
        exec("DELETE FROM sync_queue");
        {
            // The enclosing block bounds the transaction. In the first pass nothing commits it, so
            // leaving the block rolls it back, and a writer that committed by itself would leave
            // rows behind.
            auto tx = store::Transaction::begin(conn(), store::Transaction::Mode::Immediate);
            ASSERT_TRUE(tx);
            ASSERT_TRUE(outbox::outbox_enqueue(conn(), "order", 1, "order.create", "{}", "e", at(0)));
            ASSERT_TRUE(outbox::outbox_upsert(conn(), "menu_item", 2, "menu.upsert", "{}", "u", at(0)));
            ASSERT_TRUE(outbox::outbox_upsert_by_key(conn(), "day", 3, "day.close", "{}", "d", at(0)));
            ASSERT_TRUE(outbox::record_sync_ack(conn(), "order", 1, "order.create", at(0)));
            if (commit) {
                ASSERT_TRUE(tx->commit());
            }
        }
        // Three writers add one row each. The acknowledgement goes to a table of its own and is
        // counted apart.
        const std::int64_t expected = commit ? 3 : 0;
        EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), expected);
        EXPECT_EQ(count("SELECT COUNT(*) FROM sync_acks"), commit ? 1 : 0);
        // The counter row is changed inside the same transaction, so a rollback has to take it
        // back to zero together with the rows.
        EXPECT_EQ(count("SELECT pending FROM sync_queue_counts"), expected);
        exec("DELETE FROM sync_acks");
    }
}

// ---- the batch and the markers ----

TEST_F(OutboxTest, BatchGivesTheOldestUnsentRowsOfOneOperation) {
    // One transaction around the 251 inserts avoids a separate commit for each of them.
    exec("BEGIN");
    for (int i = 0; i < 250; ++i)
        enqueue("stock.upsert", fmt::format("s{}", i), i, fmt::format(R"({{"uid":"u{}"}})", i));
    enqueue("menu.upsert", "m0");
    exec("COMMIT");
    // Three special rows at the head of the queue: s0 is sent and drops out, s1 is dead and
    // denied, and s2 has a body that is not JSON.
    exec("UPDATE sync_queue SET synced_at = 'x' WHERE idempotency_key = 's0'");
    exec("UPDATE sync_queue SET attempts = 60, last_error = 'yetki:x' WHERE idempotency_key = 's1'");
    exec("UPDATE sync_queue SET payload_json = 'not json {' WHERE idempotency_key = 's2'");

    auto batch = outbox::pending_outbox_batch(conn(), "stock.upsert");
    ASSERT_TRUE(batch) << batch.error().full();
    ASSERT_EQ(batch->size(), 200u);
    // The dead and denied s1 waits behind the 248 healthy rows, which fill the batch.
    EXPECT_EQ(batch->front().ref.idempotency_key, "s2");
    // Healthy rows start at s2, so the 200th of them is s201. Row m0 belongs to another operation
    // and is not offered.
    EXPECT_EQ(batch->back().ref.idempotency_key, "s201");
    // Ids rise through the whole batch only because all 200 rows are healthy. With denied or dead
    // rows in it, the order starts again by id in each group, as the next test shows.
    for (std::size_t i = 1; i < batch->size(); ++i) ASSERT_LT((*batch)[i - 1].ref.id, (*batch)[i].ref.id);
    // A body that cannot be parsed is handed out as an empty object, so one damaged row does not
    // fail the read for the 199 others.
    EXPECT_EQ((*batch)[0].payload, json::Json::object());
    EXPECT_EQ((*batch)[1].payload, (json::Json{{"uid", "u3"}}));
    EXPECT_EQ((*batch)[1].ref.created_at, text_at(0));
}

TEST_F(OutboxTest, BatchOffersHealthyRowsFirstThenDeniedThenDead) {
    // Keys by what the row is: h healthy, d denied, x dead (also when denied as well).
    for (const char* key : {"x1", "d1", "h1", "d2", "x2", "h2"}) enqueue("menu.upsert", key);
    // Row x2 is denied here and made dead on the next line, which shows that being dead outweighs
    // being denied.
    exec("UPDATE sync_queue SET last_error = 'yetki:menü' WHERE idempotency_key IN ('d1', 'd2', 'x2')");
    exec("UPDATE sync_queue SET attempts = 50 WHERE idempotency_key IN ('x1', 'x2')");
    // One attempt below the limit of 50, and an error without the "yetki:" prefix: h2 still counts
    // as healthy.
    exec("UPDATE sync_queue SET attempts = 49, last_error = 'HTTP 500' WHERE idempotency_key = 'h2'");
    auto batch = outbox::pending_outbox_batch(conn(), "menu.upsert");
    ASSERT_TRUE(batch) << batch.error().full();
    std::vector<std::string> keys;
    for (const auto& row : *batch) keys.push_back(row.ref.idempotency_key);
    // Within each group the rows keep the order in which they were queued: x1 was inserted first
    // of all and still comes after both denied rows.
    EXPECT_EQ(keys, (std::vector<std::string>{"h1", "h2", "d1", "d2", "x1", "x2"}));
}

TEST_F(OutboxTest, AFullBatchOfDeniedRowsNeverHoldsANewChangeBack) {
    exec("BEGIN");
    for (int i = 0; i < 200; ++i) enqueue("menu.upsert", fmt::format("d{}", i), i);
    exec("COMMIT");
    auto first = outbox::pending_outbox_batch(conn(), "menu.upsert");
    ASSERT_TRUE(first && first->size() == 200u);
    std::vector<outbox::OutboxRef> refs;
    for (const auto& row : *first) refs.push_back(row.ref);
    // Denies the complete batch. If denied rows kept their place by id alone, these 200 would fill
    // the next batch as well, and nothing queued later would ever be offered.
    ASSERT_TRUE(outbox::mark_outbox_denied(conn(), refs, outbox::permission_denied_message("cap_menu_edit_denied")));
    enqueue("menu.upsert", "new", 500);

    auto next = outbox::pending_outbox_batch(conn(), "menu.upsert");
    ASSERT_TRUE(next) << next.error().full();
    ASSERT_EQ(next->size(), 200u);
    EXPECT_EQ(next->front().ref.idempotency_key, "new");
    // There are 201 unsent rows for 200 places: "new" comes first, then d0 to d198, and d199 has
    // to wait.
    EXPECT_EQ(next->back().ref.idempotency_key, "d198");
}

TEST_F(OutboxTest, MarkersTouchOnlyRowsThatAreAsTheyWereRead) {
    // Each case: a row read into a batch, then something happens before the verdict is written.
    struct Case {
        const char* what;
        // Runs between the batch read and the verdict, in the place of a writer that works while a
        // push is under way.
        std::function<void(OutboxTest&)> meanwhile;
        // Whether the verdict should still land on the row.
        bool marked;
    };
    const Case cases[] = {
        {"nothing", [](OutboxTest&) {}, true},
        {"collapsed under a new key",
         [](OutboxTest& t) {
             // The row keeps its id but gets a new key and a new creation time.
             ASSERT_TRUE(
                 outbox::outbox_upsert(t.conn(), "stock_item", 1, "stock.upsert", R"({"rev":2})", "k:2", at(30)));
         },
         false},
        {"rewritten under the same key",
         [](OutboxTest& t) {
             // Id and key both stay the same here. Just the creation time, 30 instead of 0
             // seconds, shows that the body is a newer one.
             ASSERT_TRUE(outbox::outbox_upsert_by_key(t.conn(), "stock_item", 1, "stock.upsert", R"({"rev":2})", "k:1",
                                                      at(30)));
         },
         false},
        {"withdrawn and queued again with the same key",
         [](OutboxTest& t) {
             // Key and creation time match the ref exactly, so the id has to tell the rows apart.
             // That works only if the id of a deleted row is not given out again.
             t.exec("DELETE FROM sync_queue");
             ASSERT_TRUE(outbox::outbox_enqueue(t.conn(), "stock_item", 1, "stock.upsert", "{}", "k:1", at(0)));
         },
         false},
    };
    for (bool denial : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{} / {}", denial ? "denied" : "synced", c.what));
            exec("DELETE FROM sync_queue");
            ASSERT_TRUE(outbox::outbox_upsert(conn(), "stock_item", 1, "stock.upsert", R"({"rev":1})", "k:1", at(0)));
            auto batch = outbox::pending_outbox_batch(conn(), "stock.upsert");
            ASSERT_TRUE(batch && batch->size() == 1);
            c.meanwhile(*this);

            // The ref is the one read before the interruption. Reading it again here would make
            // every case match.
            const std::vector<outbox::OutboxRef> refs{batch->front().ref};
            auto s = denial ? outbox::mark_outbox_denied(conn(), refs, "hayır")
                            : outbox::mark_outbox_synced(conn(), refs, at(40));
            // A stale ref is passed over without an error, because the newer body simply stays
            // queued for a later push.
            ASSERT_TRUE(s) << s.error().full();
            EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 1);
            // A denied row stays unsent, so the count drops to zero in just one combination: a
            // synced verdict on an untouched row.
            EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE synced_at IS NULL"), denial || !c.marked ? 1 : 0);
            EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE last_error = 'yetki:hayır'"),
                      denial && c.marked ? 1 : 0);
        }
    }
}

TEST_F(OutboxTest, MarkSyncedSetsTheTimeOnceAndLeavesSentRowsAlone) {
    enqueue("order.create", "a");
    enqueue("order.create", "b");
    exec("UPDATE sync_queue SET synced_at = 'earlier' WHERE idempotency_key = 'b'");
    // The ref of b is current, so only its existing synced_at protects it from being stamped
    // again. The third ref names no row at all and must not fail the call.
    const std::vector<outbox::OutboxRef> refs{ref_of(*row_by_key("a")), ref_of(*row_by_key("b")), {999, "gone", "x"}};
    ASSERT_TRUE(outbox::mark_outbox_synced(conn(), refs, at(40)));
    EXPECT_EQ(row_by_key("a")->synced_at, text_at(40));
    EXPECT_EQ(row_by_key("b")->synced_at, "earlier");
}

TEST_F(OutboxTest, DenialKeepsTheRowUnsentWithItsAttempts) {
    enqueue("order.create", "a");
    exec("UPDATE sync_queue SET attempts = 7");
    ASSERT_TRUE(outbox::mark_outbox_denied(conn(), std::vector{ref_of(*row_by_key("a"))},
                                           outbox::permission_denied_message("cap_stock_denied")));
    auto row = row_by_key("a");
    // The marker puts "yetki:" in front of the message it is given. The batch order recognises a
    // denied row by that prefix.
    EXPECT_EQ(row->last_error, "yetki:stok yetkisi kapalı — işletme panelinden açın");
    // A denial does not count as an attempt, so repeated denials do not bring a row closer to the
    // dead limit.
    EXPECT_EQ(row->attempts, 7);
    EXPECT_EQ(row->synced_at, std::nullopt);
}

TEST_F(OutboxTest, MarkersWithAnEmptyListChangeNothing) {
    enqueue("order.create", "a");
    auto before = row_by_key("a");
    // An empty list is a success with no effect, so callers need no check of their own.
    EXPECT_TRUE(outbox::mark_outbox_synced(conn(), {}, at(1)));
    EXPECT_TRUE(outbox::mark_outbox_denied(conn(), {}, "x"));
    EXPECT_EQ(row_by_key("a"), before);
}

// ---- withdrawal and the in-flight mark ----

TEST_F(OutboxTest, WithdrawDeletesOnlyTheUnsentRowsOfThatChange) {
    // Five rows, of which two match. The others differ in one respect each: already sent, another
    // day, another operation.
    ASSERT_TRUE(outbox::outbox_enqueue(conn(), "day", 7, "day.open", "{}", "day-open:7", at(0)));
    ASSERT_TRUE(outbox::outbox_enqueue(conn(), "day", 7, "day.open", "{}", "day-open:7b", at(0)));
    ASSERT_TRUE(outbox::outbox_enqueue(conn(), "day", 7, "day.open", "{}", "day-open:7-sent", at(0)));
    ASSERT_TRUE(outbox::outbox_enqueue(conn(), "day", 8, "day.open", "{}", "day-open:8", at(0)));
    ASSERT_TRUE(outbox::outbox_enqueue(conn(), "day", 7, "day.close", "{}", "day:7", at(0)));
    exec("UPDATE sync_queue SET synced_at = 'x' WHERE idempotency_key = 'day-open:7-sent'");

    auto gone = outbox::outbox_withdraw_unsent(conn(), "day", 7, "day.open");
    ASSERT_TRUE(gone) << gone.error().full();
    EXPECT_EQ(*gone, 2);
    EXPECT_THAT(store::testing::strings(conn(), "SELECT idempotency_key FROM sync_queue ORDER BY id"),
                ElementsAre("day-open:7-sent", "day-open:8", "day:7"));
    // Withdrawing again finds nothing and returns zero, which is a success and not an error.
    EXPECT_EQ(outbox::outbox_withdraw_unsent(conn(), "day", 7, "day.open"), 0);
}

TEST_F(OutboxTest, WithdrawIsRefusedWhileAPushHoldsTheRow) {
    ASSERT_TRUE(outbox::outbox_enqueue(conn(), "session", 5, "session.merge", "{}", "m1", at(0)));
    ASSERT_TRUE(outbox::outbox_enqueue(conn(), "session", 5, "session.merge", "{}", "m2", at(0)));
    // Only m2 is held, although the withdrawal below matches m1 as well.
    const std::vector<outbox::OutboxRef> held{ref_of(*row_by_key("m2"))};
    ASSERT_TRUE(outbox::hold_outbox_rows(conn(), held));

    auto refused = outbox::outbox_withdraw_unsent(conn(), "session", 5, "session.merge");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "Bu kayıt şu an buluta gönderiliyor — geri alınamadı; birkaç saniye bekleyip tekrar deneyin.");
    // The refusal covers the whole change: m1 was free, yet it is not deleted either.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 2);

    // A rewrite while held keeps the mark: the older body is still on its way.
    ASSERT_TRUE(outbox::outbox_upsert_by_key(conn(), "session", 5, "session.merge", R"({"v":2})", "m2", at(9)));
    EXPECT_FALSE(outbox::outbox_withdraw_unsent(conn(), "session", 5, "session.merge"));

    // The refs still carry the creation time from before the rewrite. Release therefore cannot
    // insist on it as the markers do, or the mark on m2 would stay and block the withdrawal.
    ASSERT_TRUE(outbox::release_outbox_rows(conn(), held));
    EXPECT_EQ(outbox::outbox_withdraw_unsent(conn(), "session", 5, "session.merge"), 2);
}

TEST_F(OutboxTest, HoldEndsWithItsScopeAndStaleMarksEndAtStart) {
    enqueue("order.create", "a");
    auto refs = std::vector{ref_of(*row_by_key("a"))};
    {
        auto hold = outbox::OutboxHold::take(*handle, refs);
        ASSERT_TRUE(hold) << hold.error().full();
        // Moving hands over the duty to release. The mark must outlive the move and end with the
        // new owner, at the close of the block.
        auto moved = std::move(*hold);
        EXPECT_EQ(count("SELECT in_flight FROM sync_queue"), 1);
    }
    EXPECT_EQ(count("SELECT in_flight FROM sync_queue"), 0);

    // Marks the row with no scope to clear it, as a process that ended during a push would leave
    // it. The start sequence clears such marks, otherwise the row could not be withdrawn any more.
    ASSERT_TRUE(outbox::hold_outbox_rows(conn(), refs));
    ASSERT_TRUE(outbox::ensure_outbox_columns(conn()));
    EXPECT_EQ(count("SELECT in_flight FROM sync_queue"), 0);
}

// ---- the unsent counters ----

// The counters the status reads must equal a count of the table after any mix of writes.
TEST_F(OutboxTest, CountersFollowEveryKindOfChange) {
    // "Order.create" differs from "order.create" by its capital only. The triggers and
    // has_financial_prefix must class it the same way, whichever way that is.
    const char* ops[] = {"order.create",  "session.close", "day.open",     "refund.create",  "expense.x",
                         "loyalty.stamp", "stock.upsert",  "Order.create", "pos.audit_alert"};
    // The fixed seed gives the same sequence on each run, so a failing step can be repeated.
    std::mt19937 rng(7);
    // Uses a plain remainder because the standard leaves the results of its distributions to the
    // library, and the sequence would then differ between platforms.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto check = [&](int step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(count("SELECT pending FROM sync_queue_counts"),
                  count("SELECT COUNT(*) FROM sync_queue WHERE synced_at IS NULL"));
        std::int64_t financial = 0;
        for (const auto& op :
             store::testing::strings(conn(), "SELECT operation FROM sync_queue WHERE synced_at IS NULL")) {
            // Counts with the C++ rule while the counter row is kept by SQL, so the two
            // definitions of a financial operation are checked against each other.
            financial += outbox::has_financial_prefix(op) ? 1 : 0;
        }
        EXPECT_EQ(count("SELECT pending_financial FROM sync_queue_counts"), financial);
    };
    for (int step = 0; step < 400; ++step) {
        const std::string op = ops[pick(9)];
        // With 40 keys over 400 steps the keys repeat often, which brings about ignored repeats,
        // rewrites, clashes and updates that hit no row.
        const std::string key = fmt::format("k{}", pick(40));
        const std::int64_t entity = pick(5);
        Status s;
        switch (pick(7)) {
            case 0:
                s = outbox::outbox_enqueue(conn(), "e", entity, op, "{}", key, at(step));
                break;
            case 1:
                s = outbox::outbox_upsert(conn(), "e", entity, op, "{}", key, at(step));
                break;
            case 2:
                s = outbox::outbox_upsert_by_key(conn(), "e", entity, op, "{}", key, at(step));
                break;
            case 3:
                // May hit a row that is already sent, which must not be counted down a second
                // time.
                s = conn().execute("UPDATE sync_queue SET synced_at = 'x' WHERE idempotency_key = ?1", key);
                break;
            case 4:
                // Can move an unsent row into or out of the financial count while the total stays
                // the same.
                s = conn().execute("UPDATE sync_queue SET operation = ?2 WHERE idempotency_key = ?1", key, op);
                break;
            case 5:
                (void)outbox::outbox_withdraw_unsent(conn(), "e", entity, op);
                break;
            case 6:
                s = conn().execute("DELETE FROM sync_queue WHERE idempotency_key = ?1", key);
                break;
        }
        (void)s;  // a clash on the unique key is one of the changes being exercised
        // Checking after each step makes a failure name the first change that broke the counters.
        check(step);
    }
    // One statement removes whatever is left, and it has to bring both counters down to zero.
    exec("DELETE FROM sync_queue");
    check(-1);
}

TEST_F(OutboxTest, EnsureIsIdempotentAndRecountsAFileChangedWithoutTheTriggers) {
    enqueue("order.create", "a");
    enqueue("stock.upsert", "b");
    // Without this trigger the row "c" below goes uncounted and the counter stays at two, as in a
    // file written by a program that does not know the triggers.
    exec("DROP TRIGGER sync_queue_counts_insert");
    enqueue("refund.create", "c");
    ASSERT_TRUE(outbox::ensure_outbox_columns(conn()));
    // The second run must neither add the column again nor count the rows twice.
    ASSERT_TRUE(outbox::ensure_outbox_columns(conn()));
    EXPECT_EQ(count("SELECT pending FROM sync_queue_counts"), 3);
    EXPECT_EQ(count("SELECT pending_financial FROM sync_queue_counts"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pragma_table_info('sync_queue') WHERE name = 'in_flight'"), 1);
}

// ---- the pure helpers ----

TEST(PermissionDeniedMessage, ComparesTheCodeExactly) {
    struct Case {
        const char* code;
        const char* message;
    };
    // The match allows no change of case and no surrounding space. A code that is not known,
    // including an empty one, gets the general message.
    const Case cases[] = {
        {"cap_stock_denied", "stok yetkisi kapalı — işletme panelinden açın"},
        {"cap_menu_edit_denied", "menü düzenleme yetkisi kapalı — işletme panelinden açın"},
        {"CAP_STOCK_DENIED", "sunucu bu değişikliği yetki nedeniyle reddetti"},
        {" cap_stock_denied", "sunucu bu değişikliği yetki nedeniyle reddetti"},
        {"", "sunucu bu değişikliği yetki nedeniyle reddetti"},
    };
    for (const Case& c : cases) EXPECT_EQ(outbox::permission_denied_message(c.code), c.message) << c.code;
}

TEST(JsonStr, GivesTheTextOfAStringMemberOnly) {
    struct Case {
        const char* json;
        const char* expected;
    };
    // A number, a null, a missing member and a value that is not an object all give empty text
    // instead of throwing, so a caller can pass in any reply that parses.
    const Case cases[] = {
        {R"({"reason":"cap_stock_denied"})", "cap_stock_denied"},
        {R"({"reason":5})", ""},
        {R"({"reason":null})", ""},
        {R"({"other":"x"})", ""},
        {R"(["reason"])", ""},
        {R"("reason")", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(outbox::json_str(json::Json::parse(c.json), "reason"), c.expected) << c.json;
}

TEST(CollectUids, GroupsRowsByPayloadUidInBatchOrder) {
    auto row = [](std::int64_t id, const char* payload) {
        return outbox::OutboxBatchRow{{id, fmt::format("k{}", id), "t"}, json::Json::parse(payload)};
    };
    // Rows 4 to 6 have an empty, a numeric and a missing uid. None of them can be matched by uid,
    // so they are left out of the map.
    const std::vector<outbox::OutboxBatchRow> batch{
        row(1, R"({"uid":"b"})"), row(2, R"({"uid":"a"})"), row(3, R"({"uid":"b"})"),
        row(4, R"({"uid":""})"),  row(5, R"({"uid":7})"),   row(6, R"({})"),
    };
    auto by_uid = outbox::collect_uids(batch);
    // Checked before the lookups, because operator[] on a map adds a missing key and would change
    // the size.
    ASSERT_EQ(by_uid.size(), 2u);
    // Rows 1 and 3 share a uid, so an answer about "b" concerns both of them.
    EXPECT_THAT(by_uid["b"], ElementsAre(batch[0].ref, batch[2].ref));
    EXPECT_THAT(by_uid["a"], ElementsAre(batch[1].ref));
}

TEST_F(OutboxTest, SyncAckKeepsOneRowWithTheLatestTime) {
    // The same record and operation twice leaves one row with the second time. The third call
    // differs in its operation and gets its own row.
    ASSERT_TRUE(outbox::record_sync_ack(conn(), "session", 4, "session.merge", at(1)));
    ASSERT_TRUE(outbox::record_sync_ack(conn(), "session", 4, "session.merge", at(2)));
    ASSERT_TRUE(outbox::record_sync_ack(conn(), "session", 4, "session.close", at(3)));
    EXPECT_THAT(store::testing::strings(conn(), "SELECT operation, acked_at FROM sync_acks ORDER BY operation"),
                ElementsAre("session.close|" + text_at(3), "session.merge|" + text_at(2)));
}

}  // namespace
}  // namespace tavolin::outbox
