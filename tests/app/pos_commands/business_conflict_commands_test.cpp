/*
 * Checks how the stored list of business conflicts is read and what a resolve does without a
 * pairing and with a failing cloud. The list is kept as JSON text in the meta table, where the
 * tests put it directly. In the cases here a resolve answers with that list even when the exchange
 * with the cloud fails; its error comes from a due time that cannot be written.
 */
#include "app/pos_commands/business_conflict_commands.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/agent/agent_handle.hpp"
#include "core/pos/sync/businesses_sync.hpp"
#include "tests/app/pos_commands/command_fixture.hpp"
#include "tests/core/pos/store/log_capture.hpp"
#include "tests/support/fake_cloud.hpp"

namespace tavolin::app {
namespace {

constexpr const char* kStored =
    R"([{"device_local_id":2,"name":"Pastane","detected_at":"2026-03-01T09:00:00+00:00","message":"m"}])";

class BusinessConflictCommandsTest : public testing::CommandFixture {
protected:
    void SetUp() override { start(&register_business_conflict_commands); }
    void put(const char* key, const char* value) {
        sql(fmt::format("INSERT OR REPLACE INTO meta (key, value) VALUES ('{}', '{}')", key, value));
    }
};

TEST_F(BusinessConflictCommandsTest, TheStatusReadsTheStoredListAndADamagedOneAsEmpty) {
    EXPECT_EQ(ok("pos_business_conflict_status"), "[]");
    // This is valid JSON but an object, not a list, so it is read as no conflicts instead of
    // causing an error.
    put("business_conflict_json", "{\"device_local_id\":2}");
    EXPECT_EQ(ok("pos_business_conflict_status"), "[]");
    put("business_conflict_json", kStored);
    EXPECT_EQ(ok("pos_business_conflict_status"), kStored);
}

TEST_F(BusinessConflictCommandsTest, AnUnpairedResolveMakesTheExchangeDueAndAnswersTheStoredList) {
    put("business_conflict_json", kStored);
    // The time must not be 0 beforehand, or the reset to 0 checked below would prove nothing.
    put("businesses_pulled_at", "1772355600");
    EXPECT_EQ(ok("pos_business_conflict_resolve"), kStored);
    EXPECT_EQ(text("SELECT value FROM meta WHERE key = 'businesses_pulled_at'"), "0");

    // The due time that cannot be written is the only failure.
    sql("CREATE TRIGGER no_pull BEFORE UPDATE ON meta WHEN NEW.key = 'businesses_pulled_at' "
        "BEGIN SELECT RAISE(ABORT, 'salt okunur'); END");
    EXPECT_NE(err("pos_business_conflict_resolve").find("salt okunur"), std::string::npos);
}

TEST_F(BusinessConflictCommandsTest, AFailedExchangeIsLoggedAndTheStoredListAnswered) {
    test::FakeCloud cloud;
    const std::string base = cloud.start();
    ASSERT_FALSE(base.empty());
    auto agent = std::make_shared<agent::AgentHandle>();
    config::Config config = config::default_config();
    config.api_base = base;
    config.device_token = "device-token";
    // The base address and the device token are what make the device paired, so this resolve tries
    // the exchange at once.
    agent::agent_set_config(*agent, config);
    app.state().put(agent);
    cloud.script("POST", sync::kBusinessesSyncPath, test::Answer::json(502, {{"error", "x"}}));
    put("business_conflict_json", kStored);

    store::testing::LogCapture log;
    EXPECT_EQ(ok("pos_business_conflict_resolve"), kStored);
    EXPECT_TRUE(log.has("cakisma cozumu icin senkron denemesi basarisiz: isletme senkron hatasi: HTTP 502"));
    // One request only: the failed exchange is not repeated within the command.
    EXPECT_EQ(cloud.count("POST", sync::kBusinessesSyncPath), 1u);
    cloud.stop();
}

}  // namespace
}  // namespace tavolin::app
