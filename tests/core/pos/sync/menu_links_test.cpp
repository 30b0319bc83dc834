/*
 * Exercises how link entries between menu items, stock items and modifier groups reach the local
 * tables. Each apply call looks up both ends by uid and reports applied when it is finished with
 * the entry, or waiting when a named end is not stored yet. The caller then parks the entry under
 * its uid, and a replay of the chosen kinds tries it again and drops it once applied. The tests
 * share the rows inserted in SetUp and read results back through SQL, since a LinkResult alone
 * does not tell whether a row was written.
 */
#include "core/pos/sync/menu_links.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "tests/core/pos/sync/sync_test_support.hpp"

namespace tavolin::sync {
namespace {

using json::Json;
using testing::OutboxDb;

// Kinds are handed to a replay as lists. Keeping group links apart from recipes and bundles lets a
// test replay one list and see that the other stays parked.
constexpr std::array<std::string_view, 1> kGroupLinks = {"item_modifier_group"};
constexpr std::array<std::string_view, 2> kStockLinks = {"recipe", "bundle"};

class MenuLinksTest : public OutboxDb {
protected:
    // This override replaces the base SetUp, so it has to call it explicitly.
    void SetUp() override {
        OutboxDb::SetUp();
        // Local ids differ from one another and from the uids, so an expected text such as 10:30
        // shows that each uid was turned into the id of the right table.
        exec(
            "INSERT INTO menu_items (id, name, uid) VALUES (10, 'Menü', 'i-1'), (11, 'Ayran', 'i-2');"
            "INSERT INTO menu_modifier_groups (id, name, uid) VALUES (5, 'Boy', 'g-1');"
            "INSERT INTO stock_items (local_id, uid, name, updated_at) VALUES (30, 's-1', 'Süt', 'x');");
    }

    // A failed Result is recorded as a test failure and then mapped to waiting, so that the test
    // can continue without dereferencing an error. The error text is only read when the
    // expectation fails.
    LinkResult result_of(const Result<LinkResult>& r) {
        EXPECT_TRUE(r) << r.error().full();
        return r ? *r : LinkResult::waiting;
    }
    LinkResult recipe(const Json& element) { return result_of(apply_recipe(conn(), element)); }
    LinkResult bundle(const Json& element) { return result_of(apply_bundle(conn(), element)); }
    LinkResult group_link(bool deleted, const Json& data) {
        return result_of(apply_item_group_link(conn(), deleted, data));
    }
    // ASSERT_TRUE needs a void function, and it leaves only this helper: the calling test runs on
    // after a failure here.
    void park(std::string_view kind, std::string_view uid, std::int64_t rev, bool deleted, const Json& data) {
        auto s = park_pending_link(conn(), kind, uid, rev, deleted, data);
        ASSERT_TRUE(s) << s.error().full();
    }
    void replay(std::span<const std::string_view> kinds) {
        auto s = replay_pending_links(conn(), kinds);
        ASSERT_TRUE(s) << s.error().full();
    }
    // The first check on v asks whether the query worked, the second whether it gave a value.
    // Queries join or cast their columns to text because one string is read.
    std::string row(std::string_view sql) {
        auto v = conn().query_value<std::string>(sql);
        EXPECT_TRUE(v) << v.error().full();
        return v && *v ? **v : "<no row>";
    }
};

// Bundles use this envelope too; only the fields inside data differ between the two kinds.
Json recipe_element(std::string_view uid, Json data, std::int64_t rev = 1, bool deleted = false) {
    return Json{{"uid", uid}, {"rev", rev}, {"deleted", deleted}, {"data", std::move(data)}};
}

TEST_F(MenuLinksTest, ARecipeIsWrittenReplacedAndFlaggedByItsUid) {
    // The quantity arrives as text, and the next check finds it stored as 0.2. The later update
    // sends the number 1 and reads back 1.0.
    EXPECT_EQ(recipe(recipe_element("r-1",
                                    {{"menu_item_uid", "i-1"}, {"stock_item_uid", "s-1"}, {"qty_per_unit", "0.2"}}, 3)),
              LinkResult::applied);
    EXPECT_EQ(row("SELECT menu_item_id || ':' || stock_item_id || ':' || qty_per_unit || ':' || rev || ':' || deleted "
                  "FROM recipes WHERE uid = 'r-1'"),
              "10:30:0.2:3:0");
    // No rev comparison: the head office's version always wins, and a removal only flags.
    EXPECT_EQ(recipe(recipe_element("r-1", {{"menu_item_uid", "i-2"}, {"stock_item_uid", "s-1"}, {"qty_per_unit", 1}},
                                    2, true)),
              LinkResult::applied);
    // Rev 2 replaced rev 3, and the removal also carried its new item and quantity into the row:
    // item 10 became 11, 0.2 became 1.0.
    EXPECT_EQ(row("SELECT menu_item_id || ':' || qty_per_unit || ':' || rev || ':' || deleted FROM recipes"),
              "11:1.0:2:1");
    EXPECT_EQ(count("SELECT COUNT(*) FROM recipes"), 1);
    // Another uid for the same pair is ignored, not an error.
    EXPECT_EQ(recipe(recipe_element("r-2", {{"menu_item_uid", "i-2"}, {"stock_item_uid", "s-1"}})),
              LinkResult::applied);
    EXPECT_EQ(count("SELECT COUNT(*) FROM recipes"), 1);
}

// Applied also covers entries that are given up: without a usable uid there is nothing to wait
// for. Waiting is kept for a well-formed uid whose row may still arrive.
TEST_F(MenuLinksTest, WhatALinkNeedsDecidesAppliedOrWaiting) {
    struct Case {
        const char* label;
        Json element;
        LinkResult want;
    };
    // The number 30 is the local id of the stock item, yet it is not accepted in place of a uid.
    const Case recipes[] = {
        {"no uid", recipe_element("", {{"menu_item_uid", "i-1"}, {"stock_item_uid", "s-1"}}), LinkResult::applied},
        {"no stock item uid", recipe_element("r-1", {{"menu_item_uid", "i-1"}}), LinkResult::applied},
        {"stock item uid not a text", recipe_element("r-1", {{"menu_item_uid", "i-1"}, {"stock_item_uid", 30}}),
         LinkResult::applied},
        {"stock item not here", recipe_element("r-1", {{"menu_item_uid", "i-1"}, {"stock_item_uid", "s-9"}}),
         LinkResult::waiting},
        {"menu item not here", recipe_element("r-1", {{"menu_item_uid", "i-9"}, {"stock_item_uid", "s-1"}}),
         LinkResult::waiting},
    };
    for (const Case& c : recipes) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(recipe(c.element), c.want);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM recipes"), 0);
    EXPECT_EQ(bundle(recipe_element("b-1", {{"bundle_item_uid", "i-1"}, {"included_item_uid", "i-9"}})),
              LinkResult::waiting);
    EXPECT_EQ(group_link(false, {{"item_uid", "i-1"}, {"group_uid", "g-9"}}), LinkResult::waiting);
    // An empty item uid and a missing one end the same way, as applied with no row written.
    EXPECT_EQ(group_link(false, {{"item_uid", ""}, {"group_uid", "g-1"}}), LinkResult::applied);
    EXPECT_EQ(group_link(false, {{"group_uid", "g-1"}}), LinkResult::applied);
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_item_bundles") + count("SELECT COUNT(*) FROM menu_item_modifier_groups"),
              0);
}

TEST_F(MenuLinksTest, ABundleLimitIsOnlyAJsonInteger) {
    struct Case {
        Json limit;
        const char* want;
    };
    // Text "2" and the fraction 2.5 are not converted or rounded; the bundle is still written,
    // with no limit.
    const Case cases[] = {{2, "2"}, {"2", "NULL"}, {2.5, "NULL"}, {nullptr, "NULL"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit.dump());
        exec("DELETE FROM menu_item_bundles");
        EXPECT_EQ(bundle(recipe_element(
                      "b-1", {{"bundle_item_uid", "i-1"}, {"included_item_uid", "i-2"}, {"qty_limit", c.limit}})),
                  LinkResult::applied);
        // quote() turns a NULL limit into the text NULL, which keeps it apart from a missing row,
        // and it would put quotes around a limit stored as text.
        EXPECT_EQ(row("SELECT quote(qty_limit) FROM menu_item_bundles WHERE bundle_item_id = 10 AND "
                      "included_item_id = 11"),
                  c.want);
    }
}

// A group link has no uid or rev in this call, so the pair itself is its identity. Removal deletes
// the row, where a recipe is only flagged.
TEST_F(MenuLinksTest, AGroupLinkIsInsertedOnceAndDeleted) {
    const Json data{{"item_uid", "i-1"}, {"group_uid", "g-1"}};
    EXPECT_EQ(group_link(false, data), LinkResult::applied);
    EXPECT_EQ(group_link(false, data), LinkResult::applied);
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_item_modifier_groups WHERE menu_item_id = 10 AND group_id = 5"), 1);
    EXPECT_EQ(group_link(true, data), LinkResult::applied);
    EXPECT_EQ(group_link(true, data), LinkResult::applied) << "nothing to delete is fine";
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_item_modifier_groups"), 0);
}

TEST_F(MenuLinksTest, AParkedUidTakesOnlyARevAtLeastItsOwnAndKeepsItsFirstTime) {
    park("item_modifier_group", "l-1", 3, false, {{"v", "three"}});
    // A fixed marker replaces the real time, so any later parking that rewrote created_at would
    // show.
    exec("UPDATE pending_menu_links SET created_at = 'first'");
    // Rev 2 is below the stored 3, so neither its data nor its deleted flag gets in.
    park("item_modifier_group", "l-1", 2, true, {{"v", "two"}});
    EXPECT_EQ(row("SELECT rev || ':' || deleted || ':' || data || ':' || created_at FROM pending_menu_links"),
              R"(3:0:{"v":"three"}:first)");
    // An equal rev is enough to replace the entry. The uid alone is the key, so even the kind
    // changes from item_modifier_group to recipe.
    park("recipe", "l-1", 3, true, {{"v", "again"}});
    EXPECT_EQ(row("SELECT kind || ':' || rev || ':' || deleted || ':' || data || ':' || created_at "
                  "FROM pending_menu_links"),
              R"(recipe:3:1:{"v":"again"}:first)");
    // An empty uid is skipped without an error, even with the higher rev 9.
    park("recipe", "", 9, false, Json::object());
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_menu_links"), 1);
}

// The pending table is not created by a replay, so both replaying and dropping must cope with its
// absence.
TEST_F(MenuLinksTest, AReplayBeforeAnyParkingTouchesNothing) {
    replay(kGroupLinks);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'pending_menu_links'"), 0);
    drop_pending_link(conn(), "l-1");  // no table: ignored
}

TEST_F(MenuLinksTest, ARemovedLinkWaitsForItsItemThenTheReplayDeletesThePair) {
    const Json data{{"item_uid", "i-3"}, {"group_uid", "g-1"}};
    ASSERT_EQ(group_link(true, data), LinkResult::waiting);
    park("item_modifier_group", "l-1", 2, true, data);
    EXPECT_EQ(row("SELECT CAST(deleted AS TEXT) FROM pending_menu_links WHERE uid = 'l-1'"), "1");
    replay(kGroupLinks);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_menu_links"), 1) << "still waiting";

    // The pair is inserted along with the item so that the replayed removal has something to
    // delete: i-3 now resolves to 12, and (12, 5) goes.
    exec(
        "INSERT INTO menu_items (id, name, uid) VALUES (12, 'Tost', 'i-3');"
        "INSERT INTO menu_item_modifier_groups VALUES (12, 5);");
    replay(kGroupLinks);
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_item_modifier_groups"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_menu_links"), 0);
}

TEST_F(MenuLinksTest, AReplayAppliesOnlyTheKindsAskedFor) {
    park("recipe", "r-1", 1, false, {{"menu_item_uid", "i-1"}, {"stock_item_uid", "s-2"}});
    park("bundle", "b-1", 1, false, {{"bundle_item_uid", "i-1"}, {"included_item_uid", "i-2"}, {"qty_limit", 1}});
    park("item_modifier_group", "l-1", 1, false, {{"item_uid", "i-2"}, {"group_uid", "g-1"}});
    // Every parked entry can be resolved from here on, so whatever the first replay leaves behind
    // is left because of its kind.
    exec("INSERT INTO stock_items (local_id, uid, name, updated_at) VALUES (31, 's-2', 'Un', 'x')");

    replay(kGroupLinks);
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_item_modifier_groups WHERE menu_item_id = 11"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM recipes") + count("SELECT COUNT(*) FROM menu_item_bundles"), 0);
    EXPECT_EQ(row("SELECT group_concat(uid) FROM (SELECT uid FROM pending_menu_links ORDER BY uid)"), "b-1,r-1");

    replay(kStockLinks);
    // The parked data holds no uid or rev, so the r-1 and 1 found here come from the parked row's
    // own columns.
    EXPECT_EQ(row("SELECT stock_item_id || ':' || rev FROM recipes WHERE uid = 'r-1'"), "31:1");
    EXPECT_EQ(row("SELECT CAST(qty_limit AS TEXT) FROM menu_item_bundles WHERE uid = 'b-1'"), "1");
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_menu_links"), 0);
}

TEST_F(MenuLinksTest, AReplayFailureIsReturnedAndNothingIsDropped) {
    park("item_modifier_group", "l-1", 1, false, {{"item_uid", "i-1"}, {"group_uid", "g-1"}});
    // Renaming the target table makes the write itself fail. That must surface as an error and
    // keep the entry for another try, unlike a link that merely waits.
    exec("ALTER TABLE menu_item_modifier_groups RENAME TO gone");
    EXPECT_FALSE(replay_pending_links(conn(), kGroupLinks));
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_menu_links"), 1);
}

}  // namespace
}  // namespace tavolin::sync
