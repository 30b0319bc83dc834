/*
 * Exercises reading and writing a menu item's recipe through the command fixture. Answers are
 * compared as exact JSON text, and SQL on the same database then shows what a call left behind:
 * recipe rows with their revisions and deleted marks, and the sync_queue rows written with them.
 * The later tests cover refusals, where the tables must stay as they were.
 */
#include "app/pos_commands/recipe_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "app/dispatch/dispatcher.hpp"
#include "core/pos/store/open.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/json.hpp"
#include "tests/app/pos_commands/command_fixture.hpp"

namespace tavolin::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class RecipeCommandsTest : public testing::CommandFixture {
protected:
    void SetUp() override { start(&register_recipe_commands); }
};

TEST_F(RecipeCommandsTest, SetAndGetARecipe) {
    // A menu item without a recipe answers an empty array, not an error.
    EXPECT_EQ(ok("pos_recipe_get", {{"menuItemId", 4}}), "[]");
    // Object and array forms; a stock item named twice keeps its later amount; ordered by stock item.
    EXPECT_EQ(ok("pos_recipe_set", {{"menuItemId", 4},
                                    {"lines", json::array({{{"stock_item_id", 9}, {"qty_per_unit", 0.5}},
                                                           json::array({2, 0.125}),
                                                           {{"stock_item_id", 7}, {"qty_per_unit", 0}},
                                                           {{"stock_item_id", 9}, {"qty_per_unit", 0.75}}})}}),
              R"([{"stock_item_id":2,"qty_per_unit":0.125},{"stock_item_id":9,"qty_per_unit":0.75}])");
    EXPECT_EQ(ok("pos_recipe_get", {{"menuItemId", 4}}),
              R"([{"stock_item_id":2,"qty_per_unit":0.125},{"stock_item_id":9,"qty_per_unit":0.75}])");
    // Two rows, not three: stock item 7 came with quantity 0 and leaves no row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM recipes"), 2);
    // Item 9 was named twice in the one call, 0.5 and then 0.75, and each write raised its
    // revision, hence 2.
    EXPECT_EQ(count("SELECT rev FROM recipes WHERE stock_item_id = 9"), 2);

    // One outbox row per line, keyed by uid and rev, stamped with the application's clock.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'recipe' AND operation = 'recipe.upsert'"), 2);
    const std::string uid = text("SELECT uid FROM recipes WHERE stock_item_id = 9");
    // The key carries the final revision, so item 9 has a single queue row ending in ":2" although
    // it was written twice.
    EXPECT_EQ(text("SELECT idempotency_key FROM sync_queue q JOIN recipes r ON r.local_id = q.entity_local_id "
                   "WHERE q.entity_type = 'recipe' AND r.stock_item_id = 9"),
              uid + ":2");
    EXPECT_NE(text("SELECT payload_json FROM sync_queue q JOIN recipes r ON r.local_id = q.entity_local_id "
                   "WHERE q.entity_type = 'recipe' AND r.stock_item_id = 9")
                  .find(R"("updated_at":"2026-03-01T10:00:00+00:00")"),
              std::string::npos);

    // An empty list clears the recipe. The rows stay and are marked deleted, so both are still
    // there to count.
    EXPECT_EQ(ok("pos_recipe_set", {{"menuItemId", 4}, {"lines", json::array()}}), "[]");
    EXPECT_EQ(count("SELECT COUNT(*) FROM recipes WHERE deleted = 1"), 2);
}

TEST_F(RecipeCommandsTest, SetIsGuardedAndGetIsNot) {
    // With no staff in the table the set passes without a sign-in. This gives the refusals below a
    // live line they could wrongly remove.
    ok("pos_recipe_set", {{"menuItemId", 4}, {"lines", json::array({json::array({2, 1})})}});
    // One staff member exists now and nobody is signed in, which is enough to close the set while
    // the get stays open.
    sql("INSERT INTO staff (id, name, pin_hash, role, created_at) VALUES (1, 'Can', 'x', 'kasiyer', 'x')");
    EXPECT_EQ(err("pos_recipe_set", {{"menuItemId", 4}, {"lines", json::array()}}),
              "önce yönetici PIN'i ile giriş yapın");
    EXPECT_EQ(ok("pos_recipe_get", {{"menuItemId", 4}}), R"([{"stock_item_id":2,"qty_per_unit":1.0}])");
    // Without staff the sign-in check passes again, so the next refusal can only come from
    // cap_stock being '0'.
    sql("DELETE FROM staff");
    sql("INSERT INTO meta (key, value) VALUES ('cap_stock', '0')");
    EXPECT_EQ(err("pos_recipe_set", {{"menuItemId", 4}, {"lines", json::array()}}),
              "Bu işlem için yetkiniz yok (stok yönetimi kapalı)");
    // Both refused calls carried an empty list, which would have marked this line deleted had
    // either gone through.
    EXPECT_EQ(count("SELECT COUNT(*) FROM recipes WHERE deleted = 0"), 1);
}

TEST_F(RecipeCommandsTest, UnreadableArgumentsAreRefusedBeforeAnyWork) {
    // In order: no id, an id as text, no lines, an object line without its quantity, an array line
    // with one element instead of two, lines given as an object instead of an array, and a
    // fractional id.
    const std::pair<const char*, json> cases[] = {
        {"pos_recipe_get", json::object()},
        {"pos_recipe_get", {{"menuItemId", "4"}}},
        {"pos_recipe_set", {{"menuItemId", 4}}},
        {"pos_recipe_set", {{"menuItemId", 4}, {"lines", json::array({{{"stock_item_id", 2}}})}}},
        {"pos_recipe_set", {{"menuItemId", 4}, {"lines", json::array({json::array({2})})}}},
        {"pos_recipe_set", {{"menuItemId", 4}, {"lines", {{"stock_item_id", 2}, {"qty_per_unit", 1}}}}},
        {"pos_recipe_set", {{"menuItemId", 4.5}, {"lines", json::array()}}},
    };
    for (const auto& [name, args] : cases) {
        const std::string e = err(name, args);
        EXPECT_NE(e.find("geçersiz argüman"), std::string::npos) << name << " " << args.dump() << ": " << e;
    }
    // Some cases carry a valid menu item and fail in a later part, so the empty tables show that
    // nothing is written before the whole input has been read.
    EXPECT_EQ(count("SELECT COUNT(*) FROM recipes"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);
}

}  // namespace
}  // namespace tavolin::app
