// The outbox as the cloud sees it: whatever faults the requests meet, every local change arrives under one key,
// once, in its entity's order, with the cloud ids written back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/pos/store/meta.hpp"
#include "core/pos/sync/businesses_sync.hpp"
#include "core/pos/sync/sync_cycle.hpp"
#include "core/pos/sync/sync_state.hpp"
#include "tests/core/pos/sync/push_test_support.hpp"

namespace tavolin::sync {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using test::Fault;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Fixture of these tests: it fills the local queue, runs passes against the cloud model and then
// compares the sync_queue table with the model's records row by row.
class ExactlyOnceTest : public PushDb {
public:
    // A failed cycle is recorded as a test failure and turned into a default SyncState, so callers
    // can read the result without checking it. A test that expects the cycle to fail calls
    // run_sync_cycle itself.
    SyncState pass(const StopToken& stop = {}) {
        auto state = run_sync_cycle(*handle, paired, clock, stop, options);
        EXPECT_TRUE(state) << state.error().full();
        return state.value_or(SyncState{});
    }
    // A new outbox model, with late answers held back by `late_by`.
    void renew_outbox() {
        // The old model is destroyed before the new one is built on the same cloud; plain
        // assignment would build the new one while the old still lives. SetUp has already built a
        // model with the default delay, so a test sets `late_by` first and then calls this.
        outbox.reset();
        outbox = std::make_unique<test::OutboxCloud>(cloud, late_by);
    }
    std::int64_t unsent() { return count("SELECT COUNT(*) FROM sync_queue WHERE synced_at IS NULL"); }

    // Runs passes, a minute apart, until nothing is left to send; false when `limit` passes did not do it.
    bool drain(int limit) {
        // The clock moves only after a pass that left rows behind, so a drain that succeeds at
        // once leaves the time unchanged.
        for (int i = 0; i < limit; ++i) {
            pass();
            if (unsent() == 0) return true;
            clock.advance(60s);
        }
        return false;
    }

    // `groups` bills, each with its opening, one order with a status change, its close and an audit alert; five
    // rows a group, queued in one transaction.
    void queue_groups(int groups, int first = 1) {
        // The lambda returns the first failed Status, which the ASSERT reports. That ASSERT leaves
        // only this helper, not the test. `g` is the local id of both the bill and the order and
        // is part of every key, so two calls in one test need ranges that do not overlap.
        ASSERT_TRUE(handle->transaction([&](Connection& c) -> Status {
            for (int g = first; g < first + groups; ++g) {
                const std::string day = clock_text();
                auto s = c.execute(
                    "INSERT INTO sessions (local_id, table_id, table_no, opened_at) VALUES (?1, 1, '1', ?2)", g, day);
                if (!s) return s;
                s = c.execute(
                    "INSERT INTO orders (local_id, session_local_id, table_id, local_order_no, local_order_ref, "
                    "created_at) VALUES (?1, ?1, 1, ?1, 'R', ?2)",
                    g, day);
                if (!s) return s;
                // The order here is the order that must hold at the cloud within an entity:
                // order:1 before order.status:1, and session.create:1 before close:1. The rows of
                // different entities are interleaved on purpose of that check.
                const std::tuple<const char*, const char*, std::string> rows[] = {
                    {"session", "session.create", fmt::format("session.create:{}", g)},
                    {"order", "order.create", fmt::format("order:{}", g)},
                    {"order", "order.status", fmt::format("order.status:{}", g)},
                    {"session", "session.close", fmt::format("close:{}", g)},
                    {"audit_alert", "pos.audit_alert", fmt::format("audit:{}", g)},
                };
                for (const auto& [type, op, key] : rows) {
                    // Doubled braces are literal ones for fmt: g = 1 with key order:1 gives
                    // {"g":1,"idempotency_key":"order:1"}.
                    const std::string body = fmt::format(R"({{"g":{},"idempotency_key":"{}"}})", g, key);
                    if (auto q = outbox::outbox_enqueue(c, type, g, op, body, key, clock.now()); !q) return q;
                }
            }
            return {};
        }));
    }
    std::string clock_text() { return format_rfc3339(clock.now()); }

    // Every row sent once, as the cloud keeps it.
    void expect_exactly_once() {
        // Reads every row still in the queue, so it has to run before a prune or a delete removes
        // the sent ones.
        EXPECT_EQ(unsent(), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE attempts >= 50"), 0);
        EXPECT_THAT(outbox->model().conflicts(), IsEmpty());
        auto rows = conn().query_rows<std::int64_t, std::string, std::int64_t, std::string, std::string, std::string>(
            "SELECT id, entity_type, entity_local_id, operation, payload_json, idempotency_key FROM sync_queue "
            "ORDER BY id");
        ASSERT_TRUE(rows);
        // Equal sizes, together with the lookup of each key below, rule out a record at the cloud
        // that no local row accounts for.
        EXPECT_EQ(outbox->model().records().size(), rows->size());
        std::map<std::pair<std::string, std::int64_t>, std::size_t> last_arrival;
        for (const auto& [id, type, local, op, payload, key] : *rows) {
            const auto rec = outbox->model().record(key);
            ASSERT_TRUE(rec) << key;
            // The payload is parsed and dumped again so that the comparison does not depend on how
            // the stored text was laid out. A payload that cannot be parsed is expected to have
            // arrived as an empty object.
            auto parsed = json::parse_last_wins(payload);
            EXPECT_EQ(rec->body, parsed ? parsed->dump() : "{}") << key;
            // Only the two create operations are checked for an id written back: the local row
            // must hold the record id that the cloud gave for this key.
            if (op == "order.create" || op == "session.create") {
                EXPECT_EQ(server_id(type == "order" ? "orders" : "sessions", local), rec->record_id) << key;
            }
            // Day rows travel apart from the entity order (the opening goes last by design).
            if (type == "day") continue;
            // A new map entry starts at 0, so the first arrival of an entity must be above 0 and
            // each later one strictly above the one before. Rows are read by id, which makes queue
            // order the expected order.
            auto& last = last_arrival[{type, local}];
            EXPECT_GT(rec->arrival, last) << key << " overtook an earlier change of its entity";
            last = rec->arrival;
        }
    }
};

// The answer delay of 400 ms is longer than the request timeout of 150 ms, so a late answer
// reaches the device as a timeout although the cloud has the row. The fixed seed is there to
// repeat the same draw of faults.
TEST_F(ExactlyOnceTest, SeededFaultsOnAThirdOfTheRequestsStillDeliverEveryRowOnce) {
    late_by = 400ms;
    renew_outbox();
    options.request_timeout = 150ms;
    queue_groups(100);
    // 100 groups of five rows.
    ASSERT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 500);
    outbox->seed(20261216, 1.0 / 3,
                 {Fault::too_many, Fault::unavailable, Fault::drop_before, Fault::drop_after, Fault::late});
    const bool drained = drain(400);
    // Prints up to five stuck rows with their attempts and last error before the ASSERT below ends
    // the test.
    if (!drained) {
        auto left = conn().query_rows<std::string, std::int64_t, std::optional<std::string>>(
            "SELECT idempotency_key, attempts, last_error FROM sync_queue WHERE synced_at IS NULL LIMIT 5");
        for (const auto& [key, attempts, error] : *left)
            ADD_FAILURE() << key << " " << attempts << " " << error.value_or("-");
    }
    ASSERT_TRUE(drained);
    // Guards the test itself: with hardly any faults injected, the checks below would prove
    // little.
    EXPECT_GT(outbox->faults(), 100u);
    expect_exactly_once();
}

TEST_F(ExactlyOnceTest, AFailedOutcomeWriteAfterTheCloudTookTheRowCostsOnlyAResend) {
    queue_groups(2);
    // Lets the request for order:1 go out but aborts the write of its synced_at, so the cloud has
    // the row and the device cannot record it. A TEMP trigger fires only on the connection that
    // created it.
    exec(
        "CREATE TEMP TRIGGER lost_mark BEFORE UPDATE OF synced_at ON sync_queue "
        "WHEN NEW.idempotency_key = 'order:1' BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
    auto failed = push();
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().full(), HasSubstr("disk I/O error"));
    ASSERT_TRUE(outbox->model().record("order:1"));
    // Of ten queued rows, one was marked as sent before the failed write ended the push.
    EXPECT_EQ(unsent(), 9);

    exec("DROP TRIGGER lost_mark");
    ASSERT_TRUE(drain(3));
    // The cloud saw the key a second time and counted a repeat instead of adding a record.
    EXPECT_EQ(outbox->model().record("order:1")->repeats, 1);
    expect_exactly_once();
}

// The late answer takes 1500 ms and the request timeout is 400 ms, so the answer to order:1 does
// not arrive in time.
TEST_F(ExactlyOnceTest, APassStoppedWhileTheCloudHoldsAnAppliedAnswerIsReplayedUnderTheSameKey) {
    late_by = 1500ms;
    renew_outbox();
    options.request_timeout = 400ms;
    queue_groups(2);
    // Planned faults are used up request by request: session.create:1 is answered normally and
    // order:1, the second, is answered late.
    outbox->plan({std::nullopt, Fault::late});
    StopSource stop;
    // `running` is declared after `stop`, so it is destroyed first, and the future of std::async
    // waits for its thread. An ASSERT that returns early therefore leaves no thread using the
    // locals.
    auto running = std::async(std::launch::async,
                              [&] { return run_sync_cycle(*handle, paired, clock, stop.get_token(), options); });
    // Stopping before the order request has arrived would end the pass with nothing applied at the
    // cloud, and the replay would go untested.
    ASSERT_TRUE(cloud.wait_for_requests("POST", "/api/v1/pos/orders", 1, 5s));
    stop.request_stop();
    auto stopped = running.get();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "senkronizasyon durduruldu");
    // The cloud has the order, while the device has neither its id nor a row left marked as in
    // flight. The next drain can then pick the row up again.
    ASSERT_TRUE(outbox->model().record("order:1"));
    EXPECT_EQ(server_id("orders", 1), std::nullopt);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE in_flight <> 0"), 0);

    ASSERT_TRUE(drain(3));
    EXPECT_EQ(outbox->model().record("order:1")->repeats, 1);
    expect_exactly_once();
}

TEST_F(ExactlyOnceTest, ADayOfflineKeepsTheBacklogWholeAndItDrainsWhenTheCloudReturns) {
    queue_groups(600);
    // 600 groups make 3000 rows, and this day row is the 3001st.
    ASSERT_TRUE(outbox::outbox_enqueue(conn(), "day", 7, "day.open", R"({"idempotency_key":"day-open:7"})",
                                       "day-open:7", clock.now()));
    ASSERT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 3001);
    cloud.stop();
    // Passes every half hour over a day.
    for (int i = 0; i < 48; ++i) {
        const SyncState state = pass();
        EXPECT_FALSE(state.online);
        clock.advance(30min);
    }
    // Nothing was dropped and no attempt was counted: a cloud that cannot be reached does not use
    // up the attempts of a row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 3001);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE attempts <> 0"), 0);
    // Three requests a pass, the first three rows each time; the rest was never tried.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE last_error IS NOT NULL"), 3);
    EXPECT_EQ(meta("sync_online"), "0");
    EXPECT_NE(meta("last_error").value_or(""), "");

    // The address is taken from start() again and copied into the paired config, which the next
    // pass reads.
    base = cloud.start();
    ASSERT_FALSE(base.empty());
    paired.api_base = base;
    // One pass drains it: every full batch starts the next pass at once.
    const SyncState back = pass();
    EXPECT_TRUE(back.online);
    EXPECT_EQ(back.pending, 0);
    // Each round asks for the capabilities once and takes 50 rows: 3001 rows make 60 full batches
    // and one with a single row, 61 in all.
    EXPECT_EQ(cloud.count("GET", test::kCapabilitiesRoute), 61u);
    expect_exactly_once();
    const auto records = outbox->model().records();
    EXPECT_EQ(records.back().key, "day-open:7");
}

TEST_F(ExactlyOnceTest, ClockSkewChangesNeitherTheMarkingNorThePruneOfUnsentRows) {
    struct Case {
        const char* name;
        std::chrono::seconds device_behind;
    };
    const Case cases[] = {{"3 h behind", 3h}, {"2 days ahead", -48h}};
    int first = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::CapabilitiesBody body;
        // A device 3 h behind sees a server time 3 h ahead and stores 10800; one 2 days ahead
        // stores -172800. The server time is a fixed text, so the value is exact only because the
        // first pass empties the queue before drain moves the clock.
        body.server_time = format_rfc3339(clock.now() + c.device_behind);
        test::script_capabilities(cloud, body);
        queue_groups(3, first);
        first += 3;
        ASSERT_TRUE(drain(2));
        EXPECT_EQ(meta("clock_skew_seconds"), fmt::format("{}", c.device_behind.count()));
    }
    expect_exactly_once();

    // A jump of 15 days: the sent rows go, an unsent one stays.
    cloud.stop();
    ASSERT_TRUE(outbox::outbox_enqueue(conn(), "audit_alert", 99, "pos.audit_alert", "{}", "audit:late", clock.now()));
    clock.advance(15 * 24h);
    pass();
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 1);
    EXPECT_TRUE(row_by_key("audit:late"));
}

// Here the late answer, after 400 ms, still falls within the timeout of 5 s, so the push does get
// a success, but for a body that has been replaced meanwhile.
TEST_F(ExactlyOnceTest, ADayCloseRewrittenWhileItsOlderBodyIsOutReachesTheCloudAsTheNewer) {
    late_by = 400ms;
    renew_outbox();
    options.request_timeout = 5s;
    outbox->plan({Fault::late});
    ASSERT_TRUE(outbox::outbox_upsert_by_key(conn(), "day", 3, "day.close", R"({"idempotency_key":"day:3","total":1})",
                                             "day:3", clock.now()));
    auto running = std::async(std::launch::async, [&] { return push(); });
    // The rewrite must come after the older body has left the device; earlier, the push would
    // simply send the newer one.
    ASSERT_TRUE(cloud.wait_for_requests("POST", "/api/v1/pos/days", 1, 5s));
    clock.advance(1s);
    ASSERT_TRUE(handle->with_unit([&](Connection& c) {
        return outbox::outbox_upsert_by_key(c, "day", 3, "day.close", R"({"idempotency_key":"day:3","total":2})",
                                            "day:3", clock.now());
    }));
    ASSERT_TRUE(running.get());
    // The success belongs to total 1 while the row now holds total 2, so marking it as sent would
    // lose the newer total.
    EXPECT_FALSE(row_by_key("day:3")->synced_at);

    EXPECT_EQ(outbox->model().record("day:3")->body, R"({"idempotency_key":"day:3","total":1})");
    ASSERT_TRUE(drain(2));
    const auto rec = outbox->model().record("day:3");
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->body, R"({"idempotency_key":"day:3","total":2})");
    // The second send used the same key with another body, which the model counts as a rewrite of
    // the one record.
    EXPECT_EQ(rec->rewrites, 1);
    expect_exactly_once();
}

// ---- the push inside the pass ----

TEST_F(ExactlyOnceTest, TheEndOfThePassKeepsWhatThePushReported) {
    struct Case {
        const char* name;
        Fault fault;
        std::optional<std::string> last_error;
        const char* code;
        bool online;
    };
    // A refused row (422) leaves no error on the pass, 401 and 403 put it offline with a code, and
    // 503 leaves an error while the pass stays online.
    const Case cases[] = {
        {"422 alone", Fault::rejected, std::nullopt, "", true},
        {"401", Fault::unauthorized, "senkron yetki hatasi (401)", "unauthorized", false},
        {"403", Fault::suspended, "isletme askida (403)", "suspended", false},
        {"503", Fault::unavailable, "HTTP 503", "", true},
    };
    int g = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bills and orders of earlier cases stay in the store, so each case takes its own id.
        // The planned fault meets the first request, session.create.
        queue_groups(1, g++);
        outbox->plan({c.fault});
        const SyncState state = pass();
        // An empty last_error and a missing one count as the same.
        EXPECT_EQ(state.last_error.value_or("") == "" ? std::nullopt : state.last_error, c.last_error);
        EXPECT_EQ(meta("last_error_code"), c.code);
        EXPECT_EQ(state.online, c.online);
        // Rows the fault left unsent would otherwise go out in the next case and take its planned
        // fault.
        exec("DELETE FROM sync_queue");
    }
}

TEST_F(ExactlyOnceTest, AFullBatchStartsTheNextPassUntilTheQueueIsEmptyOrARowFails) {
    queue_groups(24);
    const SyncState state = pass();
    EXPECT_EQ(state.pending, 0);
    // 120 rows make batches of 50, 50 and 20; the last is not full, so no fourth round starts.
    EXPECT_EQ(cloud.count("GET", test::kCapabilitiesRoute), 3u);
    expect_exactly_once();

    cloud.clear_log();
    queue_groups(24, 100);
    outbox->plan({std::nullopt, Fault::too_many});
    pass();
    EXPECT_EQ(cloud.count("GET", test::kCapabilitiesRoute), 1u);
    // Of the first 50 rows, order:100 fails and order.status:100 must not overtake it, which
    // leaves 48 sent. The batch was full, but the failure keeps the next round from starting.
    EXPECT_EQ(unsent(), 120 - 48);
}

TEST_F(ExactlyOnceTest, WhileATenantChangeAwaitsConfirmationNothingIsPushed) {
    queue_groups(1);
    // Any queued row would go out in this pass if the flag were not set, so the five rows serve as
    // the probe.
    set_meta("tenant_purge_pending_armed", "1");
    pass();
    // Only the push waits: the businesses exchange still runs.
    EXPECT_EQ(posted(), std::vector<std::string>{});
    EXPECT_EQ(cloud.count("POST", kBusinessesSyncPath), 1u);
    EXPECT_EQ(unsent(), 5);
}

}  // namespace
}  // namespace tavolin::sync
