/*
 * Tests the sync commands inside the process, first against the local store alone and then against
 * a fake cloud on loopback. The first fixture registers the commands and prepares the outbox
 * columns; tests write rows with SQL, call a command by name and compare its JSON answer. The
 * second fixture builds on it with a paired agent configuration and the background pass, both
 * placed in the app state before a pass can run. Tests about overlapping passes delay a scripted
 * answer and wait until the cloud has logged the request, so the overlap does not depend on thread
 * timing.
 */
#include "app/pos_commands/sync_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "app/dispatch/app.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/sync/sync_cycle.hpp"
#include "core/runtime/runtime.hpp"
#include "tests/app/pos_commands/command_fixture.hpp"
#include "tests/core/pos/store/store_test_support.hpp"
#include "tests/support/cloud_capabilities.hpp"
#include "tests/support/outbox_cloud.hpp"

namespace tavolin::app {
namespace {

using ::testing::ElementsAre;

class SyncCommandsTest : public testing::CommandFixture {
protected:
    void SetUp() override {
        start(&register_sync_commands);
        ASSERT_TRUE(store->with_unit([](store::Connection& c) { return outbox::ensure_outbox_columns(c); }));
    }
};

// The dump is compared as one string because both the member order and the explicit nulls are part
// of the answer. No pass has run yet, hence online is false and last_sync_at is null.
TEST_F(SyncCommandsTest, SyncStateOfAFreshDeviceHasEveryMemberInOrder) {
    auto answer = call("pos_sync_state");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(
        answer->dump(),
        R"({"pending":0,"dead":0,"dead_other":0,"pending_financial":0,"online":false,"last_sync_at":null,)"
        R"("last_error":null,"blocked":0,"blocked_reason":null,"last_error_code":null,"clock_skew_seconds":null})");
}

TEST_F(SyncCommandsTest, RequeueDeadReArmsAndAnswersTheNewState) {
    // Two rows are unsynced with their attempts used up: the refund counts under dead and the
    // loyalty stamp under dead_other. The order has even more attempts, 60, but its synced_at is
    // set, so it counts under neither.
    sql("INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, attempts, "
        "last_error, created_at, synced_at) VALUES "
        "('refund', 1, 'refund.create', '{}', 'a', 50, 'HTTP 400', 't', NULL), "
        "('loyalty', 2, 'loyalty.stamp', '{}', 'b', 51, 'sadakat kalici red HTTP 400', 't', NULL), "
        "('order', 3, 'order.create', '{}', 'c', 60, 'HTTP 400', 't', 't')");
    auto before = call("pos_sync_state");
    ASSERT_TRUE(before) << before.error();
    EXPECT_EQ((*before)["dead"], 1);
    EXPECT_EQ((*before)["dead_other"], 1);

    auto after = call("pos_outbox_requeue_dead");
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ((*after)["dead"], 0);
    EXPECT_EQ((*after)["dead_other"], 0);
    EXPECT_EQ((*after)["pending"], 2);
    // Re-arming resets attempts to 0 and clears the error on the two dead rows, while the synced
    // row keeps 60 and its old error. COALESCE is needed because joining text with NULL in SQL
    // gives NULL, which would hide the attempts as well.
    auto rows = store->with_unit([](store::Connection& c) {
        return store::testing::strings(
            c, "SELECT attempts || '|' || COALESCE(last_error, '-') FROM sync_queue ORDER BY id");
    });
    EXPECT_THAT(rows, ElementsAre("0|-", "0|-", "60|HTTP 400"));
}

TEST_F(SyncCommandsTest, CapabilitiesComeFromMeta) {
    // With no capability rows in meta, every flag reads as on.
    auto all_on = call("pos_get_capabilities");
    ASSERT_TRUE(all_on) << all_on.error();
    EXPECT_EQ(all_on->dump(),
              R"({"cap_reports":true,"cap_stock":true,"cap_menu_edit":true,"cap_discount":true,"cap_void":true})");
    // No cap_void row is written, yet cap_void turns off, because the combined cap_discount_void
    // key decides it here. The cap_discount row holds '1' and keeps that flag on beside the
    // combined '0'.
    sql("INSERT INTO meta (key, value) VALUES ('cap_discount_void', '0'), ('cap_discount', '1')");
    auto some_off = call("pos_get_capabilities");
    ASSERT_TRUE(some_off) << some_off.error();
    EXPECT_EQ((*some_off)["cap_void"], false);
    EXPECT_EQ((*some_off)["cap_discount"], true);
}

TEST_F(SyncCommandsTest, DatabaseErrorsComeBackAsText) {
    // Both commands depend on this table, so dropping it makes each fail. The error must still
    // name the table, which shows that the database's own message reaches the caller.
    sql("DROP TABLE sync_queue_counts");
    for (const char* name : {"pos_sync_state", "pos_outbox_requeue_dead"}) {
        auto answer = call(name);
        ASSERT_FALSE(answer) << name;
        EXPECT_THAT(answer.error(), ::testing::HasSubstr("sync_queue_counts")) << name;
    }
}

// The app gets no store here, and the commands are called directly instead of through the fixture.
// Each must return an error value; the state command's text is the one checked word for word.
TEST(SyncCommandsNoStore, AnswerWithAnErrorInsteadOfFailingHard) {
    Runtime runtime{RuntimeOptions{.workers = 1, .blocking_threads = 1}};
    App app{runtime};
    auto state = pos_sync_state(app);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().message(), "veritabanı açık değil");
    EXPECT_FALSE(pos_get_capabilities(app));
    EXPECT_FALSE(pos_outbox_requeue_dead(app));
    runtime.stop();
}

// A device paired with a fake cloud on loopback, with the background pass the program registers.
class SyncNowTest : public SyncCommandsTest {
protected:
    // The base set-up comes first because this one fills the app state it leaves behind. The cloud
    // has to be started before the configuration is built, since its address becomes api_base.
    void SetUp() override {
        SyncCommandsTest::SetUp();
        base = cloud.start();
        ASSERT_FALSE(base.empty());
        auto agent = std::make_shared<agent::AgentHandle>();
        config::Config config = config::default_config();
        config.api_base = base;
        config.device_token = "device-token";
        agent::agent_set_config(*agent, config);
        app.state().put(agent);
        app.state().put(background_sync_pass());
    }
    void TearDown() override {
        cloud.stop();
        SyncCommandsTest::TearDown();
    }

    // GoogleTest builds a new fixture for each test, so request counts start from zero and no
    // scripted answer carries over.
    tavolin::test::FakeCloud cloud;
    std::string base;
};

TEST_F(SyncNowTest, APassEndsOnlineAndStoresTheFlags) {
    tavolin::test::CapabilitiesBody body;
    // One flag is a real false and the other a string. Both end up off, while the flags left out
    // of the body stay on.
    body.flags = {{"cap_void", false}, {"cap_stock", "no"}};
    tavolin::test::script_capabilities(cloud, body);
    auto state = call("pos_sync_now");
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ((*state)["online"], true);
    EXPECT_EQ((*state)["last_error"], nullptr);
    // An exact time can be expected because the pass takes it from the fixture's clock, not from
    // the wall clock.
    EXPECT_EQ((*state)["last_sync_at"], "2026-03-01T10:00:00+00:00");
    EXPECT_EQ(cloud.last("GET", tavolin::test::kCapabilitiesRoute)->header("Authorization"), "Bearer device-token");
    auto flags = call("pos_get_capabilities");
    ASSERT_TRUE(flags) << flags.error();
    EXPECT_EQ(flags->dump(),
              R"({"cap_reports":true,"cap_stock":false,"cap_menu_edit":true,"cap_discount":true,"cap_void":false})");
}

TEST_F(SyncNowTest, ASecondRequestWhileAPassWaitsAnswersWithTheCurrentState) {
    // The two-second delay keeps the first pass in flight while the second request is made.
    cloud.script("GET", tavolin::test::kCapabilitiesRoute,
                 tavolin::test::capabilities_answer({}).with_delay(std::chrono::seconds(2)));
    auto first = std::async(std::launch::async, [this] { return call("pos_sync_now"); });
    ASSERT_TRUE(cloud.wait_for_requests("GET", tavolin::test::kCapabilitiesRoute, 1, std::chrono::seconds(5)));
    auto second = call("pos_sync_now");
    ASSERT_TRUE(second) << second.error();
    // A null time means the first pass had not finished when this answer was made. The in-flight
    // check below would fail if the second call had waited for it, and the final count of 1 shows
    // that it sent no request of its own.
    EXPECT_EQ((*second)["last_sync_at"], nullptr);
    EXPECT_TRUE(sync::sync_in_flight(*store)) << "the second request waited for the pass";
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(cloud.count("GET", tavolin::test::kCapabilitiesRoute), 1u);
}

TEST_F(SyncNowTest, ACommittedChangeStartsABackgroundPass) {
    // The call does not report the outcome of the pass, so the test watches for its first sign at
    // the cloud, for up to five seconds.
    spawn_background_sync(app);
    EXPECT_TRUE(cloud.wait_for_requests("GET", tavolin::test::kCapabilitiesRoute, 1, std::chrono::seconds(5)))
        << "no background pass reached the cloud";
}

// The background pass of a committed order that finds a pass already in its pulls, past its push, is kept: the
// running pass runs once more and the order leaves with it. Nothing else here starts a pass (no trigger, no
// 45-second poll), so without that the order would wait for a starter that never comes.
TEST_F(SyncNowTest, AnOrderCommittedWhileAPassIsInItsPullsLeavesWithThatPass) {
    tavolin::test::script_capabilities(cloud, {});
    tavolin::test::OutboxCloud outbox(cloud);
    const auto tables = tavolin::test::Answer::json(200, nlohmann::json::array());
    // The first tables answer is held for two seconds to keep the pass in its pulls; the second
    // comes at once for the repeated run.
    cloud.script("GET", "/api/v1/pos/tables", {tables.with_delay(std::chrono::seconds(2)), tables});
    spawn_background_sync(app);
    ASSERT_TRUE(cloud.wait_for_requests("GET", "/api/v1/pos/tables", 1, std::chrono::seconds(30)))
        << "the first pass did not reach its pulls";

    // The order is queued only after the tables request was seen, when the push of this run is
    // already over. Queued earlier, it could leave with the first push and the test would prove
    // nothing.
    ASSERT_TRUE(store->transaction([&](store::Connection& c) {
        return outbox::outbox_enqueue(c, "order", 41, "order.create", R"({"idempotency_key":"o-41","total":90})",
                                      "o-41", clock->now());
    }));
    spawn_background_sync(app);
    EXPECT_TRUE(cloud.wait_for_requests("POST", "/api/v1/pos/orders", 1, std::chrono::seconds(60)))
        << "the order waited for the next cycle";
    // The request is logged before it is answered.
    bool taken = false;
    // Polls for up to 600 times 50 ms, about 30 seconds, until the cloud's model has recorded the
    // order.
    for (int i = 0; i < 600 && !taken; ++i) {
        taken = outbox.model().record("o-41").has_value();
        if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(taken);
    // One capabilities request belongs to the first run and one to its repeat, so the second spawn
    // led to exactly one more run.
    EXPECT_EQ(cloud.count("GET", tavolin::test::kCapabilitiesRoute), 2u);
}

TEST_F(SyncNowTest, WithoutAConfigurationThePassOnlyReportsTheState) {
    // This handle replaces the configured one from the set-up. Without a configuration the call
    // still succeeds and reports online as true, but no request reaches the cloud.
    app.state().put(std::make_shared<agent::AgentHandle>());
    auto state = call("pos_sync_now");
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ((*state)["online"], true);
    EXPECT_EQ(cloud.requests().size(), 0u);
}

}  // namespace
}  // namespace tavolin::app
