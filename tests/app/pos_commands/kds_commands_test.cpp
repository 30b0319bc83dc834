#include "app/pos_commands/kds_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/app/pos_commands/command_fixture.hpp"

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

TEST_F(KdsCommandsTest, TheWindowIs180SecondsUnlessGivenAndTheAnswerKeepsItsKeyOrder) {
    const std::string found = R"({"order_no":42,"source":"garson","qty":2,"name":" Ayran "})";
    EXPECT_EQ(ok("pos_remote_item_dupe_check", {{"tableId", 4}, {"itemName", "AYRAN"}}), found);
    EXPECT_EQ(ok("pos_remote_item_dupe_check", {{"tableId", 4}, {"itemName", "ayran"}, {"withinSecs", nullptr}}),
              found);
    EXPECT_EQ(ok("pos_remote_item_dupe_check", {{"tableId", 4}, {"itemName", "ayran"}, {"withinSecs", 179}}), "null");
    clock->advance(1s);
    EXPECT_EQ(ok("pos_remote_item_dupe_check", {{"tableId", 4}, {"itemName", "ayran"}}), "null");
    EXPECT_EQ(ok("pos_remote_item_dupe_check", {{"tableId", 4}, {"itemName", " "}}), "null");

    EXPECT_NE(err("pos_remote_item_dupe_check", {{"tableId", 4}}).find("itemName"), std::string::npos);
    EXPECT_NE(err("pos_remote_item_dupe_check", {{"tableId", "4"}, {"itemName", "ayran"}}).find("tableId"),
              std::string::npos);
}

}  // namespace
}  // namespace tavolin::app
