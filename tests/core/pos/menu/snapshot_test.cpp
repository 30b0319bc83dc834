/*
 * Compares the JSON text of a menu snapshot with exact expected strings. The tests put rows into
 * the fixture's database with raw SQL, call menu_snapshot on the same connection and turn the
 * result into text with json::write_ordered. Because the whole text is compared, key order, row
 * order, null values and the form of numbers are all fixed here, and a change to any of them needs
 * a matching change in these strings.
 */
#include "core/pos/menu/snapshot.hpp"

#include <gtest/gtest.h>

#include "core/pos/store/meta.hpp"
#include "core/util/json.hpp"
#include "tests/core/pos/menu/menu_fixture.hpp"

namespace tavolin::menu {
namespace {

using SnapshotTest = testing::MenuFixture;

// A failed snapshot is recorded with its error text and then returned as an empty string, so the
// caller's comparison fails too instead of dereferencing an error.
std::string snapshot_text(store::Connection& conn) {
    auto snapshot = menu_snapshot(conn);
    EXPECT_TRUE(snapshot) << snapshot.error().full();
    return snapshot ? json::write_ordered(*snapshot) : "";
}

TEST_F(SnapshotTest, AnEmptyMenuHasEmptyListsAndNoPullTime) {
    // With no rows at all the three keys still appear: the lists as empty arrays and the missing
    // pull time as null, not as an absent key.
    EXPECT_EQ(snapshot_text(conn()), R"({"categories":[],"items":[],"synced_at":null})");
}

// One group shared by two items appears under both, with its options; a link to a missing group and options of a
// missing group are dropped; rows are ordered by sort_order then id, and nothing is filtered out.
TEST_F(SnapshotTest, ItemsCarryTheirGroupsAndOptionsInOrder) {
    // Ids 1 and 2 share sort_order 1 and go in as 2, 1, 3, so the expected order 3, 1, 2 can come
    // neither from insertion order nor from id alone. Category 1 is inactive and must still be
    // listed.
    sql("INSERT INTO menu_categories (id, name, station, sort_order, is_active) VALUES "
        "(2, 'İçecek', 'bar', 1, 1), (1, 'Yemek', NULL, 1, 0), (3, 'Tatlı', NULL, 0, 1)");
    // Item 11 sorts before item 10 (1 against 5) despite its higher id. It is also unavailable and
    // has no category, which must come out as false and null without hiding the item.
    sql("INSERT INTO menu_items (id, category_id, name, price, is_available, sort_order, is_box_menu, business_id, "
        "cost_cents, no_solo_ticket, image_url, image_rev, image_local) VALUES "
        "(10, 2, 'Çay', 12.5, 1, 5, 0, 1, 300, 0, NULL, 0, NULL), "
        "(11, NULL, 'Menü', 150, 0, 1, 1, 2, 0, 1, 'http://x/a.png', 3, 'a.png')");
    // Group 6 sorts before group 5, so item 10 must show Boy first although its link to 5 is
    // inserted first.
    sql("INSERT INTO menu_modifier_groups (id, name, type, is_required, min_select, max_select, sort_order) VALUES "
        "(5, 'Şeker', 'single', 1, 1, 1, 2), (6, 'Boy', 'multi', 0, 0, 2, 1)");
    // Options 21 and 20 tie on sort_order 1 and are inserted in reverse, leaving the id to decide:
    // 20, then 21.
    sql("INSERT INTO menu_modifiers (id, group_id, name, price_delta, is_default, sort_order, max_qty) VALUES "
        "(21, 5, 'Şekerli', 0, 1, 1, 5), (20, 5, 'Şekersiz', 0, 0, 1, 5), (22, 6, 'Büyük', 2.5, 0, 0, 3), "
        "(23, 99, 'Kayıp', 1, 0, 0, 1)");
    sql("INSERT INTO menu_item_modifier_groups (menu_item_id, group_id) VALUES (10, 5), (10, 6), (11, 5), (11, 98)");
    ASSERT_TRUE(store::meta_set(conn(), "menu_synced_at", "2026-03-01T10:00:00+00:00"));

    // Both items are expected to contain this same text, which shows that the shared group is
    // repeated in full under each of them.
    const std::string sugar =
        R"({"id":5,"name":"Şeker","type":"single","is_required":true,"min_select":1,"max_select":1,"options":[)"
        R"({"id":20,"name":"Şekersiz","price_delta":0.0,"is_default":false,"max_qty":5},)"
        R"({"id":21,"name":"Şekerli","price_delta":0.0,"is_default":true,"max_qty":5}]})";
    const std::string size =
        R"({"id":6,"name":"Boy","type":"multi","is_required":false,"min_select":0,"max_select":2,"options":[)"
        R"({"id":22,"name":"Büyük","price_delta":2.5,"is_default":false,"max_qty":3}]})";
    auto snapshot = menu_snapshot(conn());
    ASSERT_TRUE(snapshot) << snapshot.error().full();
    EXPECT_EQ(json::write_ordered(*snapshot),
              R"({"categories":[)"
              R"({"id":3,"name":"Tatlı","station":null,"sort_order":0,"is_active":true},)"
              R"({"id":1,"name":"Yemek","station":null,"sort_order":1,"is_active":false},)"
              R"({"id":2,"name":"İçecek","station":"bar","sort_order":1,"is_active":true}],)"
              R"("items":[)"
              R"({"id":11,"category_id":null,"name":"Menü","price":150.0,"is_available":false,"sort_order":1,)"
              R"("modifier_groups":[)" +
                  sugar +
                  R"(],"is_box_menu":true,"no_solo_ticket":true,"business_id":2,)"
                  R"("cost_cents":0,"image_url":"http://x/a.png","image_rev":3,"image_local":"a.png"},)"
                  R"({"id":10,"category_id":2,"name":"Çay","price":12.5,"is_available":true,"sort_order":5,)"
                  R"("modifier_groups":[)" +
                  size + "," + sugar +
                  R"(],"is_box_menu":false,"no_solo_ticket":false,)"
                  R"("business_id":1,"cost_cents":300,"image_url":null,"image_rev":0,"image_local":null}],)"
                  R"("synced_at":"2026-03-01T10:00:00+00:00"})");
}

}  // namespace
}  // namespace tavolin::menu
