/*
 * Runs whole sync passes against a scripted cloud, a real database and a fake clock, and checks
 * three places where a pass leaves traces: the returned SyncState, the rows in meta, and the
 * requests the cloud received. Most tests script answers and seed meta first, then call pass() and
 * compare. Since no test here moves the clock, stamps written by a pass can be compared as exact
 * strings. The tests of overlapping calls start a pass on another thread, hold it in a delayed
 * answer, and act only once the cloud has seen its request.
 */
#include "core/pos/sync/sync_cycle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "core/pos/store/business_day.hpp"
#include "core/pos/store/meta.hpp"
#include "tests/core/pos/store/log_capture.hpp"
#include "tests/core/pos/sync/sync_test_support.hpp"
#include "tests/support/cloud_capabilities.hpp"
#include "tests/support/outbox_cloud.hpp"

namespace tavolin::sync {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using test::Answer;
using test::kCapabilitiesRoute;
using Json = nlohmann::json;

constexpr std::chrono::seconds kDay{86'400};

class SyncCycleTest : public PairedDb {
public:
    void SetUp() override {
        // The base sets up first, because the scripting below needs its cloud. The default
        // capabilities answer stands unless a test scripts its own.
        PairedDb::SetUp();
        test::script_capabilities(cloud, {});
    }
    void TearDown() override {
        PairedDb::TearDown();
        // The zone is set without a store handle, so it outlives this test's database and has to
        // be put back for the next test.
        store::set_business_tz("Europe/Istanbul");
    }

    // Returns a value, so it cannot use ASSERT, which needs a void function. A failed pass is
    // recorded and the test goes on with a default SyncState.
    SyncState pass(const config::Config& config) {
        auto state = run_sync_cycle(*handle, config, clock);
        EXPECT_TRUE(state) << state.error().full();
        return state.value_or(SyncState{});
    }
    std::optional<std::string> meta(std::string_view key) { return store::meta_get(conn(), key); }
    std::string ago(std::chrono::seconds d) { return format_rfc3339(clock.now() - d); }

    // The offset is 100 days in seconds, more than the oldest row age used here (91 days), so
    // ago() never reaches back past the point at() counts from.
    FakeClock clock{at(100 * 86'400)};
    config::Config unpaired = config::default_config();
};

TEST_F(SyncCycleTest, AnUnpairedPassSendsNothingAndStillRunsTheMaintenance) {
    // Leftovers of an earlier failure. The pass must overwrite them: the errors become empty
    // strings, not missing rows.
    set_meta("last_error", "eski hata");
    set_meta("last_error_code", "unauthorized");
    set_meta("sync_online", "0");
    const SyncState state = pass(unpaired);
    EXPECT_EQ(cloud.requests().size(), 0u);
    // With no pairing there is nobody to reach, and that counts as online.
    EXPECT_TRUE(state.online);
    EXPECT_EQ(state.last_sync_at, format_rfc3339(clock.now()));
    EXPECT_EQ(meta("sync_online"), "1");
    EXPECT_EQ(meta("last_error"), "");
    EXPECT_EQ(meta("last_error_code"), "");
    // A new database has no prune stamps, and a missing stamp means due, so one pass writes all
    // three.
    for (const char* stamp : {"sync_queue_pruned_at", "sync_queue_dead_pruned_at", "print_log_pruned_at"}) {
        EXPECT_EQ(meta(stamp), format_rfc3339(clock.now())) << stamp;
    }
    EXPECT_FALSE(sync_in_flight(*handle));
}

TEST_F(SyncCycleTest, AFailingCapabilitiesRequestStillEndsOnline) {
    cloud.script("GET", kCapabilitiesRoute, Answer::json(500, {{"error", "x"}}));
    const SyncState state = pass(paired);
    // An HTTP 500 is still an answer. Online means the cloud was reached, while the refusal itself
    // is kept in last_error.
    EXPECT_TRUE(state.online);
    EXPECT_EQ(meta("sync_online"), "1");
    EXPECT_EQ(state.last_error, "capabilities hatasi: HTTP 500");

    // Unreachable, the businesses exchange fails too, and with it the pass is offline.
    cloud.stop();
    const SyncState unreachable = pass(paired);
    EXPECT_FALSE(unreachable.online);
    ASSERT_TRUE(unreachable.last_error);
    EXPECT_NE(*unreachable.last_error, "");
}

TEST_F(SyncCycleTest, AnErrorCodeLastsOnlyWhileTheCloudDoesNotAnswer) {
    struct Case {
        const char* name;
        Answer answer;
        // Null when only the presence of a message matters, not its wording.
        const char* last_error;
        // Each case starts with "suspended" stored, so that value here means the code outlived the
        // pass. The array answer shows that a 200 clears the code even when its body cannot be
        // used and last_error is set.
        const char* code;
    };
    const Case cases[] = {
        {"answered", test::capabilities_answer({}), "", ""},
        {"refused", Answer::json(503, {}), "capabilities hatasi: HTTP 503", "suspended"},
        {"answered but unreadable", Answer::json(200, json::Json::array()), nullptr, ""},
    };
    for (const auto& c : cases) {
        // Seeded in each round, because the "answered" case ends with the code cleared.
        set_meta("last_error_code", "suspended");
        cloud.script("GET", kCapabilitiesRoute, c.answer);
        pass(paired);
        if (c.last_error) {
            EXPECT_EQ(meta("last_error"), c.last_error) << c.name;
        } else {
            EXPECT_NE(meta("last_error"), "") << c.name;
        }
        EXPECT_EQ(meta("last_error_code"), c.code) << c.name;
    }
}

TEST_F(SyncCycleTest, AwaitedTenantChangeLeavesNoErrorAfterACleanPass) {
    // The store belongs to tenant 1 and the cloud reports tenant 9. The pass arms the purge and
    // waits, and that waiting must not show up as an error.
    set_meta("tenant_id", "1");
    set_meta("tenant_epoch", "1");
    test::CapabilitiesBody body;
    body.tenant_id = 9;
    test::script_capabilities(cloud, body);
    pass(paired);
    EXPECT_EQ(meta("tenant_purge_pending_armed"), "1");
    EXPECT_EQ(meta("last_error"), "");
    EXPECT_EQ(meta("last_error_code"), "");
}

// Three prunes times four stamps gives twelve passes, each over freshly filled tables with a
// single prune that may be due.
TEST_F(SyncCycleTest, PrunesRunOncePerPeriodAndKeepRecentRows) {
    struct Prune {
        const char* stamp;
        std::chrono::seconds period;
        const char* remaining;  // what is left of the fixture rows
    };
    const Prune prunes[] = {
        {"sync_queue_pruned_at", 6h,
         "SELECT group_concat(idempotency_key) FROM sync_queue WHERE synced_at IS NOT NULL"},
        {"sync_queue_dead_pruned_at", 24h,
         "SELECT group_concat(idempotency_key) FROM sync_queue WHERE synced_at IS NULL"},
        {"print_log_pruned_at", 6h, "SELECT group_concat(label) FROM print_log"},
    };
    struct Stamp {
        const char* name;
        // Gives the stamp to store for a period, or nullopt for no row at all.
        std::function<std::optional<std::string>(std::chrono::seconds period)> value;
        bool runs;
    };
    // The limit is inclusive: for a 6h period a stamp 5h59m old is skipped and one exactly 6h old
    // runs. A stamp that cannot be parsed counts as due, so a damaged value cannot block a prune
    // forever.
    const Stamp stamps[] = {
        {"one minute short of the period", [&](auto p) { return ago(p - 1min); }, false},
        {"one period old", [&](auto p) { return ago(p); }, true},
        {"unreadable", [](auto) { return std::string("dün"); }, true},
        {"missing", [](auto) { return std::nullopt; }, true},
    };
    for (const auto& prune : prunes) {
        for (const auto& stamp : stamps) {
            // The same keys are inserted in every round, so survivors of the previous one must go
            // first.
            exec("DELETE FROM sync_queue");
            exec("DELETE FROM print_log");
            exec("DELETE FROM meta WHERE key LIKE '%pruned_at'");
            // Sent 15 and 13 days ago; dead and 31 days old, one attempt short and 31 days old, dead and 29 days.
            auto row = [&](const char* key, std::chrono::seconds created, std::optional<std::chrono::seconds> sent,
                           int attempts) {
                auto s = conn().execute(
                    "INSERT INTO sync_queue(entity_type, entity_local_id, operation, payload_json, idempotency_key, "
                    "attempts, created_at, synced_at) VALUES('order', 1, 'order.create', '{}', ?1, ?2, ?3, ?4)",
                    key, attempts, ago(created), sent ? std::optional<std::string>(ago(*sent)) : std::nullopt);
                ASSERT_TRUE(s) << s.error().full();
            };
            row("sent15", 20 * kDay, 15 * kDay, 0);
            row("sent13", 20 * kDay, 13 * kDay, 0);
            // Of the unsent rows only this one may go. live31 is as old but has 49 attempts, and
            // dead29 has 51 but is too young, so both the 50 attempts and the age are required.
            row("dead31", 31 * kDay, std::nullopt, 50);
            row("live31", 31 * kDay, std::nullopt, 49);
            row("dead29", 29 * kDay, std::nullopt, 51);
            // Both rows carry the same day, so the prune has to tell them apart by created_at.
            for (const auto& [label, age] : {std::pair{"log91", 91 * kDay}, std::pair{"log89", 89 * kDay}}) {
                auto s = conn().execute(
                    "INSERT INTO print_log(kind, label, ok, created_at, day) VALUES('receipt', ?1, 1, ?2, "
                    "'2026-01-01')",
                    label, ago(age));
                ASSERT_TRUE(s) << s.error().full();
            }
            const auto before = stamp.value(prune.period);
            // Every other prune is not due, so only this one can change anything.
            for (const auto& other : prunes) set_meta(other.stamp, ago(0s));
            if (before) {
                set_meta(prune.stamp, *before);
            } else {
                // The loop above stamped this prune as well, so the missing case has to remove its
                // row again.
                exec(fmt::format("DELETE FROM meta WHERE key = '{}'", prune.stamp));
            }
            const auto all_before = conn().query_value<std::string>(prune.remaining)->value_or("");

            pass(unpaired);

            const std::string where = fmt::format("{} with a stamp {}", prune.stamp, stamp.name);
            const std::string left = conn().query_value<std::string>(prune.remaining)->value_or("");
            if (stamp.runs) {
                EXPECT_EQ(meta(prune.stamp), format_rfc3339(clock.now())) << where;
                // One list serves all three prunes: their queries read disjoint names, so each can
                // match only its own entry.
                EXPECT_THAT(left, ::testing::AnyOf("sent13", "live31,dead29", "log89")) << where;
            } else {
                // A skipped prune must leave its stamp alone. Renewing it would push the next run
                // back on every pass.
                EXPECT_EQ(meta(prune.stamp), before) << where;
                EXPECT_EQ(left, all_before) << where;
            }
        }
    }
}

TEST_F(SyncCycleTest, APruneOfMoreRowsThanABatchDeletesThemAll) {
    // Two batches and one row, old ones before and after the kept one, so a stop after any batch shows.
    exec("BEGIN");
    // With a batch of 100 this makes 202 rows: 0 to 99 old, 100 kept, 101 to 201 old. The 201 old
    // rows need a third batch for the last one.
    for (int i = 0; i < 2 * kPruneBatch + 2; ++i) {
        const bool kept = i == kPruneBatch;
        auto s = conn().execute(
            "INSERT INTO print_log(kind, label, ok, created_at, day) VALUES('receipt', ?1, 1, ?2, '2026-01-01')",
            kept ? "yeni" : "eski", ago(kept ? 89 * kDay : 91 * kDay));
        ASSERT_TRUE(s) << s.error().full();
    }
    // A single transaction spares a commit per insert. It must end before the pass, which writes
    // to the same store.
    exec("COMMIT");
    pass(unpaired);
    EXPECT_EQ(conn().query_value<std::string>("SELECT group_concat(label) FROM print_log")->value_or(""), "yeni");
    EXPECT_EQ(meta("print_log_pruned_at"), format_rfc3339(clock.now()));
}

TEST_F(SyncCycleTest, AFailingPruneLeavesItsStampAndTheOthersRun) {
    store::testing::LogCapture log;
    exec("DROP TABLE print_log");
    pass(unpaired);
    EXPECT_TRUE(log.has("prune_print_log basarisiz: ")) << ::testing::PrintToString(log.lines());
    // Without a stamp the prune stays due, so the next pass tries again. The failure goes to the
    // log only and does not become last_error.
    EXPECT_EQ(meta("print_log_pruned_at"), std::nullopt);
    EXPECT_EQ(meta("sync_queue_pruned_at"), format_rfc3339(clock.now()));
    EXPECT_EQ(meta("sync_online"), "1");
    EXPECT_EQ(meta("last_error"), "");
}

TEST_F(SyncCycleTest, ThePurgeGateHoldsThePushOnlyWhileArmed) {
    struct Case {
        std::optional<std::string> armed;
        bool held;
    };
    // Only the exact text "1" arms the gate; " 1" is not trimmed and leaves it open.
    const Case cases[] = {{"1", true}, {"0", false}, {" 1", false}, {std::nullopt, false}};
    for (const auto& c : cases) {
        exec("DELETE FROM meta WHERE key = 'tenant_purge_pending_armed'");
        if (c.armed) set_meta("tenant_purge_pending_armed", *c.armed);
        // A new capture per case, so the line logged by the held case cannot count for a later
        // one.
        store::testing::LogCapture log;
        EXPECT_EQ(purge_gate_open(*handle), !c.held) << c.armed.value_or("(missing)");
        EXPECT_EQ(log.has("tenant purge dogrulama penceresi — outbox push askida"), c.held)
            << c.armed.value_or("(missing)");
    }
}

TEST_F(SyncCycleTest, ASecondPassWhileOneWaitsGetsTheStateAtOnce) {
    cloud.script("GET", kCapabilitiesRoute, test::capabilities_answer({}).with_delay(2s));
    set_meta("last_error", "önceki");
    auto first = std::async(std::launch::async, [&] { return run_sync_cycle(*handle, paired, clock); });
    ASSERT_TRUE(cloud.wait_for_requests("GET", kCapabilitiesRoute, 1, 5s)) << "the first pass sent nothing";

    ASSERT_TRUE(sync_in_flight(*handle));
    // A copied handle still names the same store, so the second call must find the running pass
    // through it.
    const store::StoreHandle copy = *handle;
    auto second = run_sync_cycle(copy, paired, clock);
    ASSERT_TRUE(second) << second.error().full();
    // The first pass has not written its result yet, so the caller sees the error stored before it
    // began.
    EXPECT_EQ(second->last_error, "önceki");
    EXPECT_TRUE(sync_in_flight(*handle)) << "the second call waited for the first pass";

    ASSERT_EQ(first.wait_for(10s), std::future_status::ready) << "the first pass did not end";
    auto done = first.get();
    ASSERT_TRUE(done) << done.error().full();
    // A cleared error is nullopt in the state.
    EXPECT_EQ(done->last_error, std::nullopt);
    EXPECT_EQ(cloud.count("GET", kCapabilitiesRoute), 1u);
    EXPECT_FALSE(sync_in_flight(*handle));
}

// A background request that finds a pass running is not lost: the pass runs once more when it ends, once however
// many came, and what was committed meanwhile leaves with it. The operator's request only gets the state.
TEST_F(SyncCycleTest, RequestsKeptWhileAPassRunsAreServedByOneMorePass) {
    test::OutboxCloud outbox(cloud);
    // The first pass is held in its pulls, past its push.
    const Answer tables = Answer::json(200, Json::array());
    // The first pass gets the slow answer, the extra pass the immediate one.
    cloud.script("GET", "/api/v1/pos/tables", {tables.with_delay(2s), tables});
    auto first = std::async(std::launch::async, [&] { return run_sync_cycle(*handle, paired, clock); });
    ASSERT_TRUE(cloud.wait_for_requests("GET", "/api/v1/pos/tables", 1, 10s))
        << "the first pass did not reach its pulls";

    // Queued after the first pass has pushed, so only another pass can send it.
    enqueue("order.create", "o-late", 7, R"({"idempotency_key":"o-late","total":12})");
    for (int i = 0; i < 3; ++i) {
        auto kept = run_sync_cycle(*handle, paired, clock, {}, {}, IfRunning::keep_request);
        ASSERT_TRUE(kept) << kept.error().full();
    }
    // Uses the default mode, which asks for the state and keeps no request.
    ASSERT_TRUE(run_sync_cycle(*handle, paired, clock));
    ASSERT_TRUE(sync_in_flight(*handle)) << "a request waited for the pass";

    ASSERT_EQ(first.wait_for(20s), std::future_status::ready) << "the pass did not end";
    // The extra pass runs inside the first call, so its result arrives only after both are done.
    ASSERT_TRUE(first.get());
    EXPECT_EQ(cloud.count("GET", kCapabilitiesRoute), 2u) << "the kept requests ran one more pass, and only one";
    EXPECT_TRUE(outbox.model().record("o-late")) << "the change committed during the pass did not leave";
    EXPECT_EQ(unsent(), 0);
    EXPECT_FALSE(sync_in_flight(*handle));

    // Without a pass running, the next request starts its own and nothing is left over from the kept ones.
    pass(paired);
    // Two passes so far plus this one make 3; a leftover request would add a fourth.
    EXPECT_EQ(cloud.count("GET", kCapabilitiesRoute), 3u);
}

// While a pass runs, the status is the one it published: a caller gets it even while the store is busy.
TEST_F(SyncCycleTest, TheStatusDuringAPassNeverWaitsForTheStore) {
    cloud.script("GET", kCapabilitiesRoute, test::capabilities_answer({}).with_delay(2s));
    enqueue("order.create", "o-1", 1);
    auto first = std::async(std::launch::async, [&] { return run_sync_cycle(*handle, paired, clock); });
    ASSERT_TRUE(cloud.wait_for_requests("GET", kCapabilitiesRoute, 1, 5s)) << "the first pass sent nothing";
    // Declared outside the block so that a failed ASSERT releases the lock first. The future's
    // destructor waits for its task, which might itself be waiting for that lock.
    std::future<Result<SyncState>> status;
    {
        auto busy = handle->lock();
        status = std::async(std::launch::async, [&] { return sync_status(*handle); });
        ASSERT_EQ(status.wait_for(10s), std::future_status::ready) << "the status waited for the store";
    }
    auto state = status.get();
    ASSERT_TRUE(state) << state.error().full();
    // The order is counted because the pass is still held at capabilities, before its push.
    EXPECT_EQ(state->pending, 1);
    ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(first.get());
}

TEST_F(SyncCycleTest, AStoppedPassLeavesNoEntry) {
    StopSource source;
    // Stopped before the pass starts, so it must fail without a last_sync_at and still free the
    // store for the next one.
    source.request_stop();
    auto stopped = run_sync_cycle(*handle, unpaired, clock, source.get_token());
    EXPECT_FALSE(stopped);
    EXPECT_FALSE(sync_in_flight(*handle));
    EXPECT_EQ(meta("last_sync_at"), std::nullopt);
    EXPECT_TRUE(pass(unpaired).online);
    EXPECT_EQ(meta("last_sync_at"), format_rfc3339(clock.now()));
}

TEST_F(SyncCycleTest, AFailedEndWriteIsTheError) {
    // Rejects only the sync_online row. Other meta writes, such as the prune stamps, still
    // succeed, so the failure comes from the write that ends the pass.
    exec(
        "CREATE TRIGGER no_online BEFORE INSERT ON meta WHEN NEW.key = 'sync_online' BEGIN "
        "SELECT RAISE(ABORT, 'kilitli'); END");
    auto state = run_sync_cycle(*handle, unpaired, clock);
    ASSERT_FALSE(state);
    EXPECT_THAT(state.error().full(), ::testing::HasSubstr("kilitli"));
    // No sync time may remain from a pass whose end could not be stored.
    EXPECT_EQ(meta("last_sync_at"), std::nullopt);
    EXPECT_FALSE(sync_in_flight(*handle));
}

}  // namespace
}  // namespace tavolin::sync
