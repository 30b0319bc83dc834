/*
 * Applies single menu changes to a seeded database through apply_menu_entity and reads the rows
 * back with SQL. A change consists of a kind, a uid, a revision, a removal flag and JSON data. One
 * large table checks column by column what is stored for absent, mistyped and valid members, on
 * insert and on update; the other cases cover revision order, removals, id allocation, links and
 * failure. The result only tells whether the kind is one that is handled, so an outdated change
 * that writes nothing still counts as applied.
 */
#include "core/pos/sync/menu_entity.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tests/core/pos/sync/sync_test_support.hpp"

namespace tavolin::sync {
namespace {

using json::Json;
using testing::OutboxDb;

// Rows the cloud wrote earlier: category c-1 (4), item i-1 (10), group g-1 (5), modifier m-1 (6), each at rev 1.
constexpr const char* kSeed = R"sql(
DELETE FROM menu_items; DELETE FROM menu_categories; DELETE FROM menu_modifier_groups; DELETE FROM menu_modifiers;
DELETE FROM menu_item_modifier_groups; DELETE FROM recipes; DELETE FROM menu_item_bundles;
DELETE FROM meta WHERE key LIKE 'next_id_seq:%';
INSERT INTO menu_categories (id, name, station, uid, rev) VALUES (4, 'İçecek', 'bar', 'c-1', 1);
INSERT INTO menu_items (id, category_id, name, uid, rev, business_id, no_solo_ticket, image_url, image_rev,
    image_local, companions_json, vat_rate, daily_qty_limit, allergens)
    VALUES (10, 2, 'Çay', 'i-1', 1, 2, 1, 'http://a', 3, 'a.png', 'old', 8, 9, 'süt');
INSERT INTO menu_modifier_groups (id, name, uid, rev) VALUES (5, 'Boy', 'g-1', 1);
INSERT INTO menu_modifiers (id, group_id, name, uid, rev) VALUES (6, 5, 'Büyük', 'm-1', 1);
)sql";

// The seeded item differs from the insert defaults on purpose: category 2, business 2, solo flag 1
// and image revision 3. A kept value can thus be told from a defaulted one, and category 2 from
// the id 4 that c-1 resolves to.
class MenuEntityTest : public OutboxDb {
protected:
    void SetUp() override {
        OutboxDb::SetUp();
        // The seed empties its tables before it inserts, so a case may run it again to return to
        // the same start.
        exec(kSeed);
    }

    // A failed call is reported as a test failure and then read as not_applied, so this helper
    // suits only calls that should succeed. A case that expects an error calls apply_menu_entity
    // directly.
    EntityResult apply(std::string_view kind, std::string_view uid, std::int64_t rev, bool deleted, const Json& data) {
        auto r = apply_menu_entity(conn(), kind, uid, rev, deleted, data);
        EXPECT_TRUE(r) << r.error().full();
        return r ? *r : EntityResult::not_applied;
    }

    // The column as SQL quotes it: NULL, 'text', 12, 1.5.
    std::string quoted(std::string_view table, std::string_view column, std::string_view uid) {
        auto v =
            conn().query_value<std::string>(fmt::format("SELECT quote({}) FROM {} WHERE uid = ?1", column, table), uid);
        EXPECT_TRUE(v) << v.error().full();
        // The outer check covers a failed query and the inner one a query without a row. A missing
        // row gives a text that no expected value equals.
        return v && *v ? **v : "<no row>";
    }
};

// One row is one apply at revision 2 on a fresh seed, followed by a look at a single column. The
// wanted value is written the way quoted() returns it.
struct ColumnCase {
    const char* label;
    const char* kind;
    const char* uid;  // a seeded uid updates its row; "new" inserts
    const char* data;
    const char* column;
    const char* want;
};

// Columns fall into two groups on update. Some are overwritten even when their member is absent,
// so station, companions, VAT rate, allergens and daily limit become NULL. Others keep the stored
// value when the member is absent or unusable: category, business, solo flag, image url and image
// revision. Moving a column from one group to the other either wipes stored data or makes it
// impossible to clear.
TEST_F(MenuEntityTest, EachColumnFollowsItsRule) {
    // A uid reference takes precedence over an id and does not fall back to it: with category_uid
    // "zz" and category_id 7 the update keeps category 2, not 7. The cached image file depends on
    // the revision: 4 against the stored 3 clears image_local, while "3" as text equals the stored
    // 3 and keeps a.png. The solo flag accepts only real booleans, so 1 inserts 0 and "false"
    // leaves the stored 1, although other flags do accept numbers and words.
    const ColumnCase cases[] = {
        // Category.
        {"category name absent", "category", "new", "{}", "name", "''"},
        {"category station absent", "category", "new", "{}", "station", "NULL"},
        {"category station not a text", "category", "new", R"({"station":5})", "station", "NULL"},
        {"category station cleared on update", "category", "c-1", "{}", "station", "NULL"},
        {"category sort_order as text", "category", "new", R"({"sort_order":"3"})", "sort_order", "3"},
        {"category active by default", "category", "new", "{}", "is_active", "1"},
        {"category inactive by word", "category", "new", R"({"is_active":"no"})", "is_active", "0"},
        // Item: the category.
        {"item category by uid", "item", "new", R"({"category_uid":"c-1","category_id":99})", "category_id", "4"},
        {"item category by id", "item", "new", R"({"category_id":"7"})", "category_id", "7"},
        {"item unknown category uid inserts none", "item", "new", R"({"category_uid":"zz"})", "category_id", "NULL"},
        {"item unknown category uid keeps the stored", "item", "i-1", R"({"category_uid":"zz","category_id":7})",
         "category_id", "2"},
        {"item without category keeps the stored", "item", "i-1", "{}", "category_id", "2"},
        // Item: sale.
        {"item price as text", "item", "new", R"({"price":"12.5"})", "price", "12.5"},
        {"item price absent", "item", "new", "{}", "price", "0.0"},
        {"item draft is unavailable", "item", "new", R"({"status":"draft","is_available":true})", "is_available", "0"},
        {"item other status reads the flag", "item", "new", R"({"status":"active","is_available":"yes"})",
         "is_available", "1"},
        {"item available by default", "item", "new", "{}", "is_available", "1"},
        {"item box menu by number", "item", "new", R"({"is_box_menu":1})", "is_box_menu", "1"},
        // Item: companions.
        {"item companions as JSON text", "item", "new", R"({"companions":[1,2]})", "companions_json", "'[1,2]'"},
        {"item companions_json text", "item", "new", R"({"companions_json":"x"})", "companions_json", "'x'"},
        {"item null companions falls back", "item", "new", R"({"companions":null,"companions_json":"y"})",
         "companions_json", "'y'"},
        {"item companions cleared on update", "item", "i-1", "{}", "companions_json", "NULL"},
        // Item: what the cloud alone writes.
        {"item VAT rate as text", "item", "new", R"({"vat_rate":"10"})", "vat_rate", "10.0"},
        {"item VAT rate cleared on update", "item", "i-1", "{}", "vat_rate", "NULL"},
        {"item allergens as JSON text", "item", "new", R"({"allergens":["gluten"]})", "allergens", "'[\"gluten\"]'"},
        {"item allergens cleared on update", "item", "i-1", "{}", "allergens", "NULL"},
        {"item daily limit as text", "item", "new", R"({"daily_qty_limit":"5"})", "daily_qty_limit", "5"},
        {"item daily limit cleared on update", "item", "i-1", "{}", "daily_qty_limit", "NULL"},
        // Item: business.
        {"item business 0 inserts 1", "item", "new", R"({"business_id":0})", "business_id", "1"},
        {"item business taken above 0", "item", "new", R"({"business_id":3})", "business_id", "3"},
        {"item negative business keeps the stored", "item", "i-1", R"({"business_id":-1})", "business_id", "2"},
        {"item business absent keeps the stored", "item", "i-1", "{}", "business_id", "2"},
        // Item: no solo ticket, booleans only.
        {"item solo flag as number inserts 0", "item", "new", R"({"no_solo_ticket":1})", "no_solo_ticket", "0"},
        {"item solo flag true", "item", "new", R"({"no_solo_ticket":true})", "no_solo_ticket", "1"},
        {"item solo flag as text keeps the stored", "item", "i-1", R"({"no_solo_ticket":"false"})", "no_solo_ticket",
         "1"},
        {"item solo flag false on update", "item", "i-1", R"({"no_solo_ticket":false})", "no_solo_ticket", "0"},
        // Item: image.
        {"item image url not a text", "item", "new", R"({"image_url":5})", "image_url", "NULL"},
        {"item image url absent keeps the stored", "item", "i-1", "{}", "image_url", "'http://a'"},
        {"item image rev absent inserts 0", "item", "new", "{}", "image_rev", "0"},
        {"item image rev absent keeps the stored", "item", "i-1", "{}", "image_rev", "3"},
        {"item new image rev", "item", "i-1", R"({"image_rev":4})", "image_rev", "4"},
        {"item new image rev drops the cached file", "item", "i-1", R"({"image_rev":4})", "image_local", "NULL"},
        {"item same image rev keeps the cached file", "item", "i-1", R"({"image_rev":"3"})", "image_local", "'a.png'"},
        {"item no image rev keeps the cached file", "item", "i-1", "{}", "image_local", "'a.png'"},
        {"item inserted without cached file", "item", "new", R"({"image_rev":2})", "image_local", "NULL"},
        // Modifier group.
        {"group type absent", "modifier_group", "new", "{}", "type", "'single'"},
        {"group empty type kept", "modifier_group", "new", R"({"type":""})", "type", "''"},
        {"group type not a text", "modifier_group", "new", R"({"type":2})", "type", "'single'"},
        {"group required as text", "modifier_group", "new", R"({"is_required":"1"})", "is_required", "1"},
        {"group min select absent", "modifier_group", "new", "{}", "min_select", "0"},
        {"group max select absent", "modifier_group", "new", "{}", "max_select", "1"},
        {"group max select", "modifier_group", "g-1", R"({"max_select":3})", "max_select", "3"},
        // Modifier.
        {"modifier group by uid", "modifier", "new", R"({"group_uid":"g-1","group_id":99})", "group_id", "5"},
        {"modifier group by id", "modifier", "new", R"({"group_id":8})", "group_id", "8"},
        {"modifier unknown group uid inserts 0", "modifier", "new", R"({"group_uid":"zz"})", "group_id", "0"},
        {"modifier unknown group uid keeps the stored", "modifier", "m-1", R"({"group_uid":"zz"})", "group_id", "5"},
        {"modifier price delta as text", "modifier", "new", R"({"price_delta":"2.5"})", "price_delta", "2.5"},
        {"modifier not default by default", "modifier", "new", "{}", "is_default", "0"},
        {"modifier max qty absent", "modifier", "new", "{}", "max_qty", "5"},
        {"modifier max qty", "modifier", "m-1", R"({"max_qty":2})", "max_qty", "2"},
    };
    for (const ColumnCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Seeded again for each row, as otherwise the second "new" of a kind would find the row of
        // the first and be an update instead of an insert.
        exec(kSeed);
        auto data = json::parse_last_wins(c.data);
        ASSERT_TRUE(data);
        // Revision 2 lies above the seeded 1, so an update is never turned away as outdated.
        ASSERT_EQ(apply(c.kind, c.uid, 2, false, *data), EntityResult::applied);
        const auto table = menu_table_of_kind(c.kind);
        ASSERT_TRUE(table);
        EXPECT_EQ(quoted(store::menu_table_name(*table), c.column, c.uid), c.want);
    }
}

TEST_F(MenuEntityTest, WrittenRowsAreTheHeadOfficesAndNewOnesTakeCountedIds) {
    const std::pair<const char*, const char*> seeded_rows[] = {
        {"category", "c-1"}, {"item", "i-1"}, {"modifier_group", "g-1"}, {"modifier", "m-1"}};
    for (const auto& [kind, seeded] : seeded_rows) {
        SCOPED_TRACE(kind);
        const auto table = store::menu_table_name(*menu_table_of_kind(kind));
        // Gives each column a value the apply has to replace or keep: source and deleted must be
        // reset, which also brings a deleted row back, while tenant_id must survive.
        exec(fmt::format("UPDATE {} SET source = 'pos', deleted = 1, tenant_id = 7", table));
        ASSERT_EQ(apply(kind, seeded, 3, false, Json::object()), EntityResult::applied);
        EXPECT_EQ(quoted(table, "source || ':' || deleted || ':' || rev", seeded), "'platform:0:3'");
        EXPECT_EQ(quoted(table, "tenant_id", seeded), "7") << "an update keeps the tenant";

        // The counter holds the next id to give out, so the inserted row must get exactly 40.
        set_meta(fmt::format("next_id_seq:{}", table), "40");
        ASSERT_EQ(apply(kind, "fresh", 2, false, Json::object()), EntityResult::applied);
        // A new row starts with tenant 0, in contrast to the update above, which left tenant 7
        // alone.
        EXPECT_EQ(quoted(table, "id || ':' || tenant_id || ':' || source || ':' || deleted || ':' || rev", "fresh"),
                  "'40:0:platform:0:2'");
        // The time of writing is not predictable here, so only its presence is checked.
        EXPECT_EQ(quoted(table, "updated_at IS NOT NULL", "fresh"), "1");
    }
}

TEST_F(MenuEntityTest, ALowerRevWritesNothingAndAnEqualOneOverwrites) {
    exec("UPDATE menu_items SET rev = 5 WHERE uid = 'i-1'");
    // Revision 4 is older than the stored 5, so name and revision stay. The answer is still
    // applied, because an outdated change needs no further handling.
    EXPECT_EQ(apply("item", "i-1", 4, false, Json{{"name", "Eski"}}), EntityResult::applied);
    EXPECT_EQ(quoted("menu_items", "name || ':' || rev", "i-1"), "'Çay:5'");
    EXPECT_EQ(apply("item", "i-1", 4, true, Json::object()), EntityResult::applied);
    EXPECT_EQ(quoted("menu_items", "id", "i-1"), "10") << "an older removal does not remove";
    // Equal is not lower: receiving the same revision again writes its data once more.
    EXPECT_EQ(apply("item", "i-1", 5, false, Json{{"name", "Demli çay"}}), EntityResult::applied);
    EXPECT_EQ(quoted("menu_items", "name || ':' || rev", "i-1"), "'Demli çay:5'");

    // The incoming revision is 1 and the NULL is read as 1, so this is the equal case and the name
    // is written.
    exec("UPDATE menu_categories SET rev = NULL WHERE uid = 'c-1'");
    EXPECT_EQ(apply("category", "c-1", 1, false, Json{{"name", "Sıcak"}}), EntityResult::applied);
    EXPECT_EQ(quoted("menu_categories", "name", "c-1"), "'Sıcak'") << "a NULL rev counts as 1";
}

TEST_F(MenuEntityTest, ARemovalTakesItsDependantsButNotItsChildren) {
    // Each dependent table gets rows that touch item 10 and one that does not. Bundle b1 has item
    // 10 as the bundle, b2 has it as an included item and b3 has it in neither place, so just b3
    // may remain. The same holds for recipe r2 and the link of item 11.
    exec(
        "INSERT INTO menu_items (id, name, uid) VALUES (11, 'Simit', 'i-2');"
        "INSERT INTO menu_item_modifier_groups VALUES (10, 5), (11, 5);"
        "INSERT INTO recipes (uid, menu_item_id, stock_item_id, updated_at) VALUES ('r1', 10, 1, 'x'), "
        "('r2', 11, 1, 'x');"
        "INSERT INTO menu_item_bundles (uid, bundle_item_id, included_item_id, updated_at) VALUES "
        "('b1', 10, 11, 'x'), ('b2', 11, 10, 'x'), ('b3', 11, 12, 'x');"
        "UPDATE menu_items SET category_id = 4 WHERE id = 11;");
    // The removal carries the stored revision 1, and an equal revision is enough to remove.
    EXPECT_EQ(apply("item", "i-1", 1, true, Json::object()), EntityResult::applied);
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_items WHERE id = 10"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_item_modifier_groups"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM recipes WHERE uid = 'r2'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM recipes"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_item_bundles WHERE uid = 'b3'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_item_bundles"), 1);

    // The link between item 11 and group 5 survived the item's removal and now has to go with the
    // group. Modifier m-1 keeps its group_id although that group is gone.
    EXPECT_EQ(apply("modifier_group", "g-1", 1, true, Json::object()), EntityResult::applied);
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_modifier_groups"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_item_modifier_groups"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_modifiers WHERE uid = 'm-1'"), 1) << "its options stay";

    // Item 11 was moved into category 4 above, so the removal has an item to leave behind; the
    // item goes on naming the removed category.
    EXPECT_EQ(apply("category", "c-1", 1, true, Json::object()), EntityResult::applied);
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_categories"), 0);
    EXPECT_EQ(count("SELECT category_id FROM menu_items WHERE id = 11"), 4) << "its items stay";

    EXPECT_EQ(apply("modifier", "m-1", 1, true, Json::object()), EntityResult::applied);
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_modifiers"), 0);
}

TEST_F(MenuEntityTest, ARemovalOfAnAbsentRowAndAnUnknownKindWriteNothing) {
    // Removing what is not there succeeds and must not create the row from the data that came
    // along.
    EXPECT_EQ(apply("item", "absent", 1, true, Json{{"name", "x"}}), EntityResult::applied);
    // A kind without a table is the one outcome reported as not_applied here; the empty kind below
    // is treated alike.
    EXPECT_EQ(apply("table", "t-1", 1, false, Json{{"name", "x"}}), EntityResult::not_applied);
    EXPECT_EQ(apply("", "t-1", 1, false, Json::object()), EntityResult::not_applied);
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_items"), 1);
    // The seed deletes these counters, so finding none shows that no id was taken along the way.
    EXPECT_EQ(count("SELECT COUNT(*) FROM meta WHERE key LIKE 'next_id_seq:%'"), 0);
}

TEST_F(MenuEntityTest, ALinkKindWritesTheLinkOrDropsItWithoutParking) {
    // The link arrives with uids and is stored with the local ids they belong to, item 10 and
    // group 5.
    EXPECT_EQ(apply("item_modifier_group", "l-1", 1, false, Json{{"item_uid", "i-1"}, {"group_uid", "g-1"}}),
              EntityResult::applied);
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_item_modifier_groups WHERE menu_item_id = 10 AND group_id = 5"), 1);
    // The item uid is unknown, so there is nothing to link. The link is dropped and still counts
    // as applied, so it will not be held back until the item arrives.
    EXPECT_EQ(apply("item_modifier_group", "l-2", 1, false, Json{{"item_uid", "later"}, {"group_uid", "g-1"}}),
              EntityResult::applied);
    // Looked up in the schema itself, because a count on the table would fail if it does not
    // exist.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'pending_menu_links'"), 0);
}

TEST_F(MenuEntityTest, AFailingIdAllocationFailsTheApplyAndWritesNoRow) {
    // The counter stands at the largest 64-bit integer, which leaves no room for the id after it.
    set_meta("next_id_seq:menu_items", "9223372036854775807");
    auto r = apply_menu_entity(conn(), "item", "new", 1, false, Json{{"name", "Ayran"}});
    EXPECT_FALSE(r);
    // The search includes id 0, so a failed allocation that was carried on as zero would be
    // noticed as well.
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_items WHERE uid = 'new' OR id = 0"), 0);
}

TEST(CompanionsText, ReadsCompanionsThenTheStoredText) {
    EXPECT_EQ(companions_text(Json{{"companions", {{"a", 1}}}}), R"({"a":1})");
    // The value of companions is written as JSON text, so a plain string keeps its quotes, and it
    // wins over companions_json. The latter is taken as it stands and only if it is a text, which
    // is why the number 3 below gives nothing.
    EXPECT_EQ(companions_text(Json{{"companions", "x"}, {"companions_json", "y"}}), R"("x")");
    EXPECT_EQ(companions_text(Json{{"companions_json", 3}}), std::nullopt);
    EXPECT_EQ(companions_text(Json::object()), std::nullopt);
}

}  // namespace
}  // namespace tavolin::sync
