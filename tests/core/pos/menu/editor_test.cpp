/*
 * Exercises the menu editing calls from JSON input to stored row and outbox record. A typical test
 * edits through create_item, update_item, delete_item or the category calls, then checks three
 * places: the menu table, the next_id_seq counter in meta, and the sync_queue rows returned by
 * queued(). A new row starts at rev 1 and each save adds one, so the number at the end of an
 * idempotency key tells how many saves came before. Tests that spell out ids in SQL depend on the
 * order in which the rows were created.
 */
#include "core/pos/menu/editor.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/util/json.hpp"
#include "tests/core/pos/menu/menu_fixture.hpp"

namespace tavolin::menu {
namespace {

using nlohmann::json;

class EditorTest : public testing::MenuFixture {
protected:
    MenuItemInput item_input(std::string name, double price = 10) {
        MenuItemInput in;
        in.name = std::move(name);
        in.price = price;
        return in;
    }
    // Returns 0 after recording a failure, so a test that continues works with an id that no
    // successful create in these tests returns.
    std::int64_t make_item(std::string name) {
        auto item = create_item(conn(), item_input(std::move(name)), now_);
        EXPECT_TRUE(item) << item.error().full();
        return item ? item->id : 0;
    }
};

// ---- inputs ----

TEST_F(EditorTest, InputsTakeDefaultsAndRefuseWrongTypes) {
    MenuItemInput item;
    // Unknown keys are skipped, and null is accepted for category_id because that field is
    // optional; the fields left out keep their defaults.
    ASSERT_TRUE(from_json_strict(json{{"name", "Çay"}, {"extra", "ignored"}, {"category_id", nullptr}}, item));
    EXPECT_EQ(item.name, "Çay");
    EXPECT_TRUE(item.is_available);
    EXPECT_FALSE(item.category_id);
    EXPECT_FALSE(item.business_id);
    EXPECT_EQ(item.price, 0);

    // Nothing is converted: "5" is no price, 1.5 is no sort order and true is no business id. Null
    // is refused for fields that are not optional, and so is a document that is not an object.
    for (const json& bad : {json{{"name", nullptr}}, json{{"price", "5"}}, json{{"is_available", nullptr}},
                            json{{"sort_order", 1.5}}, json{{"category_id", "3"}}, json{{"cost_cents", nullptr}},
                            json{{"business_id", true}}, json::array(), json(nullptr)}) {
        MenuItemInput out;
        EXPECT_FALSE(from_json_strict(bad, out)) << bad.dump();
    }

    CategoryInput category;
    ASSERT_TRUE(from_json_strict(json{{"name", "Tatlı"}, {"station", nullptr}}, category));
    EXPECT_TRUE(category.is_active);
    EXPECT_FALSE(category.station);
    // A station may be null but not a number, and is_active takes a real boolean, so 1 is refused.
    for (const json& bad : {json{{"station", 3}}, json{{"is_active", 1}}, json{{"name", nullptr}}, json("x")}) {
        CategoryInput out;
        EXPECT_FALSE(from_json_strict(bad, out)) << bad.dump();
    }
}

// ---- items ----

TEST_F(EditorTest, ACreatedItemIsStoredTrimmedRoundedAndQueued) {
    // A double holds 1.005 as slightly less than that, and 1.005 * 100 comes out just under 100.5,
    // so rounding that product would store 1.00. The expected 1.01 pins rounding by the decimal
    // value. Blanks and the tab around the name are trimmed.
    MenuItemInput in = item_input("  Ayran \t", 1.005);
    // A negative cost is not an error, unlike a negative price; it is stored as 0.
    in.cost_cents = -5;
    auto item = create_item(conn(), in, now_);
    ASSERT_TRUE(item) << item.error().full();
    EXPECT_EQ(item->id, 1);
    EXPECT_EQ(tavolin::json::write_ordered(menu_item_to_json(*item)),
              R"({"id":1,"category_id":null,"name":"Ayran","price":1.01,"is_available":true,"sort_order":0,)"
              R"("modifier_groups":[],"is_box_menu":false,"no_solo_ticket":false,"business_id":1,"cost_cents":0,)"
              R"("image_url":null,"image_rev":0,"image_local":null})");
    EXPECT_EQ(text("SELECT name || '|' || price || '|' || cost_cents || '|' || tenant_id || '|' || rev FROM "
                   "menu_items WHERE id = ?1",
                   1),
              "Ayran|1.01|0|0|2");
    auto rows = queued("item", 1);
    ASSERT_EQ(rows.size(), 1u);
    // The row starts at rev 1 and the save that queues it raises that to 2, which becomes the end
    // of the key.
    EXPECT_TRUE(rows[0].idempotency_key.ends_with(":2")) << rows[0].idempotency_key;
    EXPECT_NE(rows[0].payload_json.find(R"("kind":"item")"), std::string::npos);
    // Id 1 was taken, so the counter already holds the next one.
    EXPECT_EQ(stored("next_id_seq:menu_items"), "2");
}

// One input that create_item must refuse, with the full error text it must return.
struct RefusedItem {
    const char* label;
    const char* name;
    double price;
    const char* want;
};

TEST_F(EditorTest, RefusedItemsBeforeAnIdIsTaken) {
    // The last case breaks both rules at once, which fixes the order of the checks: name first,
    // then price.
    const RefusedItem cases[] = {
        {"spaces only", "   ", 5, "urun adi bos olamaz"},
        {"negative price", "Su", -0.01, "fiyat negatif olamaz"},
        {"name reported first", "", -1, "urun adi bos olamaz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto item = create_item(conn(), item_input(c.name, c.price), now_);
        ASSERT_FALSE(item);
        EXPECT_EQ(item.error().full(), c.want);
    }
    EXPECT_EQ(stored("next_id_seq:menu_items"), std::nullopt) << "no id was allocated";
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_items"), 0);
    EXPECT_EQ(outbox_rows(), 0);
    EXPECT_TRUE(create_item(conn(), item_input("Su", 0), now_)) << "a price of 0 is accepted";
}

TEST_F(EditorTest, ACreateRefusedForItsBusinessStillUsesItsId) {
    // With a second active business there is no single answer for an item that names none, so the
    // create below is refused.
    add_business(2, true);
    auto refused = create_item(conn(), item_input("Kola"), now_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(),
              "ürünün hangi işletmeye ait olduğu seçilmeli — satış ekranında bu seçim yapılamaz");
    // The refusal comes after the id was allocated but before anything is written to the menu
    // table or the queue.
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_items"), 0);
    EXPECT_EQ(outbox_rows(), 0);

    MenuItemInput in = item_input("Kola");
    in.business_id = 2;
    auto made = create_item(conn(), in, now_);
    ASSERT_TRUE(made) << made.error().full();
    EXPECT_EQ(made->id, 2) << "id 1 went to the refused attempt";
    EXPECT_EQ(made->business_id, 2);
}

TEST_F(EditorTest, AnIdThatAPulledRowHoldsFailsWithTheDatabaseTextAndLeavesNothing) {
    // Takes id 1 with a direct insert and sets the counter back to 1, so the create allocates an
    // id that is already in use and its insert collides.
    sql("INSERT INTO menu_items (id, name, uid, source) VALUES (1, 'Bulut', 'cloud-1', 'platform')");
    put("next_id_seq:menu_items", "1");
    auto item = create_item(conn(), item_input("Yerel"), now_);
    ASSERT_FALSE(item);
    EXPECT_NE(item.error().full().find("UNIQUE"), std::string::npos) << item.error().full();
    // The existing row keeps its name, its rev of 1 and its source, so the failed create did not
    // overwrite it.
    EXPECT_EQ(text("SELECT name || '|' || rev || '|' || source FROM menu_items WHERE id = ?1", 1), "Bulut|1|platform");
    EXPECT_EQ(outbox_rows(), 0);
    // The counter stays moved although the create failed. The next attempt therefore gets 2
    // instead of running into the same id again.
    EXPECT_EQ(stored("next_id_seq:menu_items"), "2");
}

TEST_F(EditorTest, AnUpdateKeepsTheCloudColumnsAndCollapsesIntoOneUnsentRecord) {
    const auto id = make_item("Pide");
    // Fills columns that the update does not set from its input. An update that rewrote the whole
    // row would clear them.
    sql("UPDATE menu_items SET companions_json = '[]', daily_qty_limit = 20, vat_rate = 8, allergens = '[\"a\"]', "
        "image_url = 'http://img', image_rev = 4, image_local = '/c/x.png' WHERE id = 1");
    MenuItemInput in = item_input("Kıymalı Pide", 120);
    // There is no category 9 in the table; the update stores the id as given and does not refuse
    // it.
    in.category_id = 9;
    in.is_box_menu = true;
    in.no_solo_ticket = true;
    in.sort_order = 3;
    in.cost_cents = 4000;
    auto item = update_item(conn(), id, in, now_);
    ASSERT_TRUE(item) << item.error().full();
    EXPECT_EQ(item->name, "Kıymalı Pide");
    EXPECT_EQ(item->category_id, 9);
    EXPECT_EQ(item->image_rev, 4);
    EXPECT_EQ(item->image_local, "/c/x.png");
    // The values are joined without separators: "[]", then the limit 20, then the rate 8.0, then
    // the allergens. That is why the text contains "208.0".
    EXPECT_EQ(
        text("SELECT companions_json || daily_qty_limit || vat_rate || allergens FROM menu_items WHERE id = ?1", id),
        "[]208.0[\"a\"]");

    ASSERT_TRUE(set_item_available(conn(), id, false, now_));
    auto rows = queued("item", id);
    ASSERT_EQ(rows.size(), 1u) << "three saves, no sync between them";
    // Create makes rev 2, the update 3 and the availability change 4, and only the last key
    // remains. Its payload holds the new name as well as the flag, because a record describes the
    // whole row and not just the last change.
    EXPECT_TRUE(rows[0].idempotency_key.ends_with(":4"));
    EXPECT_NE(rows[0].payload_json.find(R"("is_available":false)"), std::string::npos);
    EXPECT_NE(rows[0].payload_json.find(R"("name":"Kıymalı Pide")"), std::string::npos);
}

TEST_F(EditorTest, EditsOfAMissingItemFailAndQueueNothing) {
    auto available = set_item_available(conn(), 31, true, now_);
    ASSERT_FALSE(available);
    EXPECT_EQ(available.error().full(), "urun bulunamadi: 31");
    auto updated = update_item(conn(), 32, item_input("x"), now_);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().full(), "urun bulunamadi: 32");
    // Id 32 is missing and the name is blank, so both checks would fail; the text shows which one
    // runs first.
    auto named = update_item(conn(), 32, item_input(" "), now_);
    ASSERT_FALSE(named);
    EXPECT_EQ(named.error().full(), "urun adi bos olamaz") << "the name is checked first";
    auto deleted = delete_item(conn(), 33, now_);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().full(), "urun bulunamadi: 33");
    EXPECT_EQ(outbox_rows(), 0);
}

TEST_F(EditorTest, DeletingAnItemCascadesToWhatOnlyItUsed) {
    // The SQL below writes these ids out as 1, 2 and 3, so the order of the three creates must
    // stay.
    const auto gone = make_item("Menü");
    const auto other = make_item("Burger");
    const auto third = make_item("Patates");
    sql("INSERT INTO menu_modifier_groups (id, name) VALUES (10, 'sadece bu'), (11, 'paylaşılan')");
    sql("INSERT INTO menu_modifiers (id, group_id, name) VALUES (100, 10, 'a'), (101, 10, 'b'), (110, 11, 'c')");
    // Group 10 is linked to item 1 alone, group 11 to items 1 and 2. Only the first may disappear
    // together with item 1.
    sql("INSERT INTO menu_item_modifier_groups VALUES (1, 10), (1, 11), (2, 11)");
    sql("INSERT INTO recipes (menu_item_id, stock_item_id, updated_at, deleted) VALUES "
        "(1, 5, 't', 0), (1, 6, 't', 1), (2, 5, 't', 0)");
    // Item 1 appears once as the bundle and once as an included item. Both links must go, and only
    // the one from 2 to 3 may stay.
    sql("INSERT INTO menu_item_bundles (bundle_item_id, included_item_id, updated_at) VALUES "
        "(1, 2, 't'), (3, 1, 't'), (2, 3, 't')");

    ASSERT_TRUE(delete_item(conn(), gone, now_));
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_items WHERE id = 1"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_modifier_groups WHERE id = 10"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_modifiers WHERE group_id = 10"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_modifier_groups WHERE id = 11"), 1) << "still offered by item 2";
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_modifiers WHERE group_id = 11"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_item_modifier_groups WHERE menu_item_id = 1"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM recipes WHERE menu_item_id = 1"), 0) << "live and soft-deleted lines";
    EXPECT_EQ(count("SELECT COUNT(*) FROM recipes"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_item_bundles WHERE bundle_item_id = 1 OR included_item_id = 1"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_item_bundles"), 1);

    auto rows = queued("item", gone);
    ASSERT_EQ(rows.size(), 1u);
    // The create left a record at rev 2 that was never sent; the delete replaces it with one at
    // rev 3, so a single row remains for the item.
    EXPECT_TRUE(rows[0].idempotency_key.ends_with(":3"));
    EXPECT_NE(rows[0].payload_json.find(R"("deleted":true)"), std::string::npos);
    // Counts the whole queue: the delete record of item 1 and the create records of items 2 and 3.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 3) << "one record per item, none for the cascades";
    EXPECT_TRUE(menu_item_with_modifiers(conn(), other));
    EXPECT_TRUE(menu_item_with_modifiers(conn(), third));
}

// ---- categories ----

TEST_F(EditorTest, CategoriesAreCreatedUpdatedAndDeleted) {
    CategoryInput in;
    in.name = "  Sıcak  ";
    in.station = "bar";
    in.sort_order = 2;
    auto made = create_category(conn(), in, now_);
    ASSERT_TRUE(made) << made.error().full();
    EXPECT_EQ(tavolin::json::write_ordered(category_to_json(*made)),
              R"({"id":1,"name":"Sıcak","station":"bar","sort_order":2,"is_active":true})");
    EXPECT_EQ(queued("category", 1).size(), 1u);

    // The same input is reused, so the update gets the untrimmed name again together with the
    // changed station and flag.
    in.station = "";
    in.is_active = false;
    auto updated = update_category(conn(), 1, in, now_);
    ASSERT_TRUE(updated) << updated.error().full();
    EXPECT_FALSE(updated->station) << "an empty station is stored as none";
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_categories WHERE id = 1 AND station IS NULL AND is_active = 0"), 1);

    MenuItemInput item = item_input("Çay");
    item.category_id = 1;
    ASSERT_TRUE(create_item(conn(), item, now_));
    // The delete has to clear category_id on the item that still points here; the item itself must
    // survive.
    ASSERT_TRUE(delete_category(conn(), 1, now_));
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_categories"), 0);
    // Items and categories have separate counters, so this 1 is the item and not the category just
    // deleted.
    auto orphan = menu_item_with_modifiers(conn(), 1);
    ASSERT_TRUE(orphan);
    EXPECT_FALSE(orphan->category_id);
    auto rows = queued("category", 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].payload_json.find(R"("deleted":true)"), std::string::npos);
    // Create, update and delete raised rev to 2, 3 and 4, and the unsent records collapsed into
    // the last one.
    EXPECT_TRUE(rows[0].idempotency_key.ends_with(":4"));
    EXPECT_EQ(queued("item", 1).size(), 1u) << "the orphaned item gets no record of its own";
    // The record was built when the item was created and is not rebuilt, so it still names
    // category 1 although the stored row no longer does.
    EXPECT_NE(queued("item", 1)[0].payload_json.find(R"("category_id":1)"), std::string::npos);
}

TEST_F(EditorTest, CategoryRefusals) {
    CategoryInput blank;
    // A line break counts as blank too, so nothing is left after trimming and no id is taken from
    // the counter.
    blank.name = " \n ";
    auto made = create_category(conn(), blank, now_);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().full(), "kategori adi bos olamaz");
    EXPECT_EQ(stored("next_id_seq:menu_categories"), std::nullopt);

    CategoryInput named;
    named.name = "x";
    auto updated = update_category(conn(), 8, named, now_);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().full(), "kategori bulunamadi: 8");

    // The items pointing at a category that is gone stay as they are: the delete is refused as a whole.
    sql("INSERT INTO menu_items (id, name, category_id) VALUES (5, 'yetim', 9)");
    // Category 9 has no row, but item 5 refers to it. If the delete cleared references before
    // checking that the category exists, the item would lose its 9 despite the error.
    auto deleted = delete_category(conn(), 9, now_);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().full(), "kategori bulunamadi: 9");
    EXPECT_EQ(value<std::int64_t>("SELECT category_id FROM menu_items WHERE id = 5"), 9);
    EXPECT_EQ(outbox_rows(), 0);
}

// ---- the guard ----

TEST_F(EditorTest, OnlyAManagerWithMenuRightsEdits) {
    // The tests above neither add staff nor log in themselves, and their edits pass. With these
    // two people present, an edit with nobody logged in is refused.
    const auto manager = add("Müdür", staff::role_manager, "1111");
    const auto cashier = add("Kasa", staff::role_cashier, "2222");
    auto nobody = create_item(conn(), item_input("Çay"), now_);
    ASSERT_FALSE(nobody);
    EXPECT_EQ(nobody.error().full(), "önce yönetici PIN'i ile giriş yapın");

    log_in(cashier, now_);
    // There is no item 1 either, so the error text proves that the role is checked before the item
    // is looked up.
    auto refused = delete_item(conn(), 1, now_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(), "bu işlem için yönetici yetkisi gerekir") << "before the missing item";
    // Neither refused call moved the counter: the guard runs before an id is allocated.
    EXPECT_EQ(stored("next_id_seq:menu_items"), std::nullopt);

    log_in(manager, now_);
    // The setting overrides the role, so even a logged-in manager is refused while it is "0".
    put("cap_menu_edit", "0");
    auto capped = create_category(
        conn(), CategoryInput{.name = "x", .station = std::nullopt, .sort_order = 0, .is_active = true}, now_);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().full(), "Bu işlem için yetkiniz yok (menü düzenleme kapalı)");

    // The setting is read again on each edit; the manager does not have to log in a second time.
    put("cap_menu_edit", "1");
    EXPECT_TRUE(create_item(conn(), item_input("Çay"), now_));
}

}  // namespace
}  // namespace tavolin::menu
