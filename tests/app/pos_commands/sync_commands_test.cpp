#include "app/pos_commands/sync_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "app/dispatch/app.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/sync/outbox.hpp"
#include "core/runtime/runtime.hpp"
#include "tests/app/pos_commands/command_fixture.hpp"
#include "tests/core/pos/store/store_test_support.hpp"

namespace tavolin::app {
namespace {

using ::testing::ElementsAre;

class SyncCommandsTest : public testing::CommandFixture {
protected:
    void SetUp() override {
        start(&register_sync_commands);
        ASSERT_TRUE(store->with_unit([](store::Connection& c) { return sync::ensure_outbox_columns(c); }));
    }
};

TEST_F(SyncCommandsTest, SyncStateOfAFreshDeviceHasEveryMemberInOrder) {
    auto answer = call("pos_sync_state");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(
        answer->dump(),
        R"({"pending":0,"dead":0,"dead_other":0,"pending_financial":0,"online":false,"last_sync_at":null,)"
        R"("last_error":null,"blocked":0,"blocked_reason":null,"last_error_code":null,"clock_skew_seconds":null})");
}

TEST_F(SyncCommandsTest, RequeueDeadReArmsAndAnswersTheNewState) {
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
    auto rows = store->with_unit([](store::Connection& c) {
        return store::testing::strings(
            c, "SELECT attempts || '|' || COALESCE(last_error, '-') FROM sync_queue ORDER BY id");
    });
    EXPECT_THAT(rows, ElementsAre("0|-", "0|-", "60|HTTP 400"));
}

TEST_F(SyncCommandsTest, CapabilitiesComeFromMeta) {
    auto all_on = call("pos_get_capabilities");
    ASSERT_TRUE(all_on) << all_on.error();
    EXPECT_EQ(all_on->dump(),
              R"({"cap_reports":true,"cap_stock":true,"cap_menu_edit":true,"cap_discount":true,"cap_void":true})");
    sql("INSERT INTO meta (key, value) VALUES ('cap_discount_void', '0'), ('cap_discount', '1')");
    auto some_off = call("pos_get_capabilities");
    ASSERT_TRUE(some_off) << some_off.error();
    EXPECT_EQ((*some_off)["cap_void"], false);
    EXPECT_EQ((*some_off)["cap_discount"], true);
}

TEST_F(SyncCommandsTest, DatabaseErrorsComeBackAsText) {
    sql("DROP TABLE sync_queue_counts");
    for (const char* name : {"pos_sync_state", "pos_outbox_requeue_dead"}) {
        auto answer = call(name);
        ASSERT_FALSE(answer) << name;
        EXPECT_THAT(answer.error(), ::testing::HasSubstr("sync_queue_counts")) << name;
    }
}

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

}  // namespace
}  // namespace tavolin::app
