/*
 * Runs the kitchen commands by name through the command fixture and compares their answers as JSON
 * text or error text. The duplicate check is tested against an order seeded in the local database
 * and a clock the test moves by hand. The board commands are tested against a fake cloud, whose
 * recorded requests show which calls got past the local checks. A board test has to call pair()
 * before a command can reach that cloud, because SetUp leaves the agent without a device token.
 */
#include "app/pos_commands/kds_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/pos_commands/direct_cloud.hpp"
#include "core/agent/agent_handle.hpp"
#include "tests/app/pos_commands/command_fixture.hpp"
#include "tests/support/fake_cloud.hpp"

namespace tavolin::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class KdsCommandsTest : public testing::CommandFixture {
protected:
    void SetUp() override {
        start(&register_kds_commands);
        // The fixture's clock stands at 10:00:00; the order came 3 minutes earlier, to the second.
        sql("INSERT INTO remote_orders (server_id, table_id, session_status, order_no, status, source, items_json, "
            "created_at) VALUES (8, 4, 'open', 42, 'new', 'garson', "
            "'[{\"name_snapshot\":\" Ayran \",\"qty\":2,\"unit_price\":10,\"line_total\":20}]', "
            "'2026-03-01T09:57:00Z')");
    }
};

// The seeded order is exactly 180 seconds old at 10:00:00 and is still found, so the window
// includes its own limit.
TEST_F(KdsCommandsTest, TheWindowIs180SecondsUnlessGivenAndTheAnswerKeepsItsKeyOrder) {
    // The name comes back as stored, blanks and capitals included, although the search ignores
    // both: "AYRAN" and "ayran" find " Ayran ".
    const std::string found = R"({"order_no":42,"source":"garson","qty":2,"name":" Ayran "})";
    EXPECT_EQ(ok("pos_remote_item_dupe_check", {{"tableId", 4}, {"itemName", "AYRAN"}}), found);
    // An explicit null counts as an absent argument, so the 180 seconds apply here too.
    EXPECT_EQ(ok("pos_remote_item_dupe_check", {{"tableId", 4}, {"itemName", "ayran"}, {"withinSecs", nullptr}}),
              found);
    // With 179 seconds the window begins at 09:57:01, one second after the order. Finding nothing
    // is a successful null, not an error.
    EXPECT_EQ(ok("pos_remote_item_dupe_check", {{"tableId", 4}, {"itemName", "ayran"}, {"withinSecs", 179}}), "null");
    // The order is now 181 seconds old, one more than the default window allows.
    clock->advance(1s);
    EXPECT_EQ(ok("pos_remote_item_dupe_check", {{"tableId", 4}, {"itemName", "ayran"}}), "null");
    EXPECT_EQ(ok("pos_remote_item_dupe_check", {{"tableId", 4}, {"itemName", " "}}), "null");

    // A missing argument and one of the wrong type both fail with a text that names the argument;
    // the rest of the wording is left open.
    EXPECT_NE(err("pos_remote_item_dupe_check", {{"tableId", 4}}).find("itemName"), std::string::npos);
    EXPECT_NE(err("pos_remote_item_dupe_check", {{"tableId", "4"}, {"itemName", "ayran"}}).find("tableId"),
              std::string::npos);
}

// The kitchen board's commands against the fake cloud, with a print agent whose configuration a test pairs. The
// status memory is the process's: each test uses order ids of its own.
class KdsBoardTest : public testing::CommandFixture {
protected:
    void SetUp() override {
        // The test keeps its own pointer to this agent, so pair() can change the configuration
        // after the commands are registered.
        app.state().put(agent);
        start(&register_kds_commands);
        base = cloud.start();
        ASSERT_FALSE(base.empty());
        // POSTs below this prefix are accepted by default; a test that needs a refusal or a delay
        // scripts the same prefix again.
        cloud.script_prefix("POST", "/api/v1/pos/", {test::Answer::json(200, {{"ok", true}})});
    }
    void TearDown() override {
        // The fixture is torn down first, so the cloud is still listening while the application
        // side shuts down.
        CommandFixture::TearDown();
        cloud.stop();
    }
    void pair() {
        config::Config c = config::default_config();
        c.api_base = base;
        c.device_token = "cihaz-belirteci";
        agent::agent_set_config(*agent, std::move(c));
    }
    // Bodies are returned in the order of the recorded requests, so comparing the whole vector
    // checks count and sequence together.
    std::vector<std::string> bodies(const std::string& path) {
        std::vector<std::string> out;
        for (const auto& r : cloud.requests("POST", path)) out.push_back(r.body);
        return out;
    }

    std::shared_ptr<agent::AgentHandle> agent = std::make_shared<agent::AgentHandle>();
    test::FakeCloud cloud;
    std::string base;
};

TEST_F(KdsBoardTest, StartReadyAndBackThroughTheDispatcher) {
    pair();
    const std::string path = "/api/v1/pos/orders/7101/status";
    // Refused by the local transition check: the list of bodies below starts with the next call's
    // "prepping", so nothing was posted here.
    EXPECT_EQ(err("pos_kds_set_prepping", {{"orderServerId", 7101}, {"currentStatus", "ready"}}),
              "Geçersiz KDS geçişi: ready → prepping");
    EXPECT_EQ(ok("pos_kds_set_prepping", {{"orderServerId", 7101}, {"currentStatus", "confirmed"}}), "null");
    // This command is given no current status. It goes by the one remembered from the accepted
    // start, which is why repeating it is refused as ready → ready.
    EXPECT_EQ(ok("pos_kds_set_prepared", {{"orderServerId", 7101}, {"prepared", true}}), "null");
    EXPECT_EQ(err("pos_kds_set_prepared", {{"orderServerId", 7101}, {"prepared", true}}),
              "Geçersiz KDS geçişi: ready → ready");
    // Taking the mark back posts "confirmed", not "prepping": the order returns to the state
    // before the start.
    EXPECT_EQ(ok("pos_kds_set_prepared", {{"orderServerId", 7101}, {"prepared", false}}), "null");
    EXPECT_EQ(bodies(path), (std::vector<std::string>{R"({"status":"prepping"})", R"({"status":"ready"})",
                                                      R"({"status":"confirmed"})"}));

    EXPECT_EQ(ok("pos_kds_set_remote_prepared", {{"orderId", 88}, {"prepared", true}}), "null");
    EXPECT_EQ(bodies("/api/v1/pos/remote-orders/88/prepared"), std::vector<std::string>{R"({"prepared":true})"});

    cloud.script("GET", "/api/v1/pos/orders/kds-prepared",
                 test::Answer::json(200, {{"prepping_ids", {7102}}, {"prepared_ids", {7101, 7103}}}));
    EXPECT_EQ(ok("pos_kds_prepared_ids"), R"({"prepared_ids":[7101,7103],"prepping_ids":[7102]})");
    // A server failure while reading the board's ids is answered with null, not with an error,
    // unlike the refused status changes below.
    cloud.script("GET", "/api/v1/pos/orders/kds-prepared", test::Answer::json(500, nlohmann::json::object()));
    EXPECT_EQ(ok("pos_kds_prepared_ids"), "null");

    // Order 7104 has no remembered status, so both calls pass the local check and the 409 comes
    // from the cloud. The two commands word the refusal differently.
    cloud.script_prefix("POST", "/api/v1/pos/", {test::Answer::json(409, {{"error", "x"}})});
    EXPECT_EQ(err("pos_kds_set_prepared", {{"orderServerId", 7104}, {"prepared", true}}),
              "Mutfak onayı reddedildi (409 Conflict)");
    EXPECT_EQ(err("pos_kds_set_prepping", {{"orderServerId", 7104}, {"currentStatus", "confirmed"}}),
              "Mutfak 'başla' onayı reddedildi (409 Conflict)");
}

TEST_F(KdsBoardTest, UnpairedSlowAndMalformedCalls) {
    const std::string offline = "Cihaz buluta bağlı değil (mutfak onayı çevrimiçi gerektirir)";
    EXPECT_EQ(err("pos_kds_set_prepping", {{"orderServerId", 7201}, {"currentStatus", "confirmed"}}), offline);
    EXPECT_EQ(err("pos_kds_set_prepared", {{"orderServerId", 7201}, {"prepared", true}}), offline);
    EXPECT_EQ(err("pos_kds_set_remote_prepared", {{"orderId", 7201}, {"prepared", true}}), offline);
    EXPECT_EQ(ok("pos_kds_prepared_ids"), "null");
    // Has to be checked before pair(): it shows that the unpaired calls above were turned away
    // without a request.
    EXPECT_TRUE(cloud.requests().empty());

    // The agent is still unpaired here, yet the error names the argument and not the missing
    // connection, so arguments are checked first.
    EXPECT_NE(err("pos_kds_set_prepared", {{"orderServerId", "7201"}, {"prepared", true}}).find("orderServerId"),
              std::string::npos);
    EXPECT_NE(err("pos_kds_set_prepared", {{"orderServerId", 7201}, {"prepared", "true"}}).find("prepared"),
              std::string::npos);
    EXPECT_NE(err("pos_kds_set_prepping", {{"orderServerId", 7201}}).find("currentStatus"), std::string::npos);

    pair();
    // The cloud holds its reply for 120 seconds, so without this 300 ms bound each call below
    // would hang the test for far longer.
    app.state().put(std::make_shared<DirectCloudBound>(DirectCloudBound{300ms}));
    cloud.script_prefix("POST", "/api/v1/pos/", {test::Answer::json(200, {{"ok", true}}).with_delay(120s)});
    EXPECT_TRUE(err("pos_kds_set_prepping", {{"orderServerId", 7202}, {"currentStatus", "confirmed"}})
                    .starts_with("Mutfak 'başla' onayı sunucuya ulaşmadı: "));
    EXPECT_TRUE(err("pos_kds_set_prepared", {{"orderServerId", 7202}, {"prepared", true}})
                    .starts_with("Mutfak onayı sunucuya ulaşmadı: "));
    // Nothing was accepted, so nothing was recorded: a start from "confirmed" is still tested only locally.
    cloud.script_prefix("POST", "/api/v1/pos/", {test::Answer::json(200, {{"ok", true}})});
    // Had the timed-out call been remembered as ready, this one would fail as ready → ready; its
    // success shows that only accepted changes are kept.
    EXPECT_EQ(ok("pos_kds_set_prepared", {{"orderServerId", 7202}, {"prepared", true}}), "null");
}

}  // namespace
}  // namespace tavolin::app
