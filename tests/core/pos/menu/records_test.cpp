/*
 * Tests the layer between the menu tables and the outbox: the VAT lookup, the change record, the
 * reads with their JSON shapes and the choice of an item's business. Most tests insert rows with
 * plain SQL, which bypasses the editor, then call one function and compare exact text.
 * save_menu_entity is the central call: it completes the row with uid, rev, time and source, then
 * queues a snapshot under the key uid:rev. Key order in the expected JSON is part of the check,
 * and so are the error texts.
 */
#include "core/pos/menu/records.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/pos/menu/business.hpp"
#include "core/pos/menu/change_record.hpp"
#include "core/pos/store/meta.hpp"
#include "core/util/ids.hpp"
#include "core/util/json.hpp"
#include "core/util/text.hpp"
#include "tests/core/pos/menu/menu_fixture.hpp"

namespace tavolin::menu {
namespace {

using RecordsTest = testing::MenuFixture;

// ---- the VAT rate of a sold line ----

TEST_F(RecordsTest, ItemVatRateFallsBackToTheQuickSaleRate) {
    // Three items for the three states of a rate: item 1 has a usable one, item 2 has none, and
    // item 3 has a negative one.
    sql("INSERT INTO menu_categories (id, name) VALUES (1, 'Yemek')");
    sql("INSERT INTO menu_items (id, category_id, name, price, vat_rate) VALUES (1, 1, 'Çorba', 50, 1)");
    sql("INSERT INTO menu_items (id, category_id, name, price, vat_rate) VALUES (2, 1, 'Ekmek', 5, NULL)");
    sql("INSERT INTO menu_items (id, category_id, name, price, vat_rate) VALUES (3, 1, 'Su', 5, -8)");
    struct Case {
        const char* setting;  // nullptr: no row
        std::optional<std::int64_t> item;
        double expected;
    };
    // A usable item rate wins over the setting, so item 1 gives 1 even when the setting is "20".
    // Items 2, 3 and the missing 99 fall through to the setting, and from there to 10 if it is
    // absent, negative or not a number. Zero is a valid rate, so "0" must not be taken for a
    // missing setting.
    const std::vector<Case> cases = {
        {nullptr, std::nullopt, 10},
        {nullptr, 1, 1},
        {nullptr, 2, 10},
        {nullptr, 99, 10},
        {"20", std::nullopt, 20},
        {"20", 2, 20},
        {"20", 1, 1},
        {"-1", std::nullopt, 10},
        {"abc", 2, 10},
        {"0", std::nullopt, 0},
        {nullptr, 3, 10},
        {"20", 3, 20},
    };
    for (const Case& c : cases) {
        if (c.setting) {
            ASSERT_TRUE(store::meta_set(conn(), "quick_sale_vat_rate", c.setting));
        } else {
            // Removes what an earlier case stored; otherwise a case without a setting would read
            // the old one.
            sql("DELETE FROM meta WHERE key = 'quick_sale_vat_rate'");
        }
        EXPECT_EQ(item_vat_rate(conn(), c.item), c.expected)
            << (c.setting ? c.setting : "none") << " / " << c.item.value_or(-1);
    }
}

// ---- the change record ----

TEST_F(RecordsTest, FirstSaveGivesAUidRaisesRevAndQueuesTheRecordInSortedKeyOrder) {
    // The category has a uid, so the record can carry category_uid next to the local id. The item
    // has none and must receive one on its first save.
    sql("INSERT INTO menu_categories (id, name, uid) VALUES (3, 'İçecek', 'cat-uid')");
    sql("INSERT INTO menu_items (id, category_id, name, price, is_box_menu, business_id, no_solo_ticket, cost_cents, "
        "vat_rate, allergens, image_url) VALUES (7, 3, 'Çay', 12.5, 1, 2, 0, 300, 10, '[\"gluten\"]', 'http://x')");
    ASSERT_TRUE(save_menu_entity(conn(), MenuKind::item, 7, false, now_));

    const std::string uid = text("SELECT uid FROM menu_items WHERE id = ?1", 7);
    // Requires lower-case letters as well as the uuid form, since the uid is compared and joined
    // into keys as plain text.
    EXPECT_TRUE(is_uuid(uid) && uid == to_lower_tr(uid)) << uid;
    // The insert left rev at its default of 1, and one save adds one.
    EXPECT_EQ(value<std::int64_t>("SELECT rev FROM menu_items WHERE id = 7"), 2);
    EXPECT_EQ(text("SELECT updated_at || '|' || source || '|' || deleted FROM menu_items WHERE id = ?1", 7),
              "2026-03-01T10:00:00+00:00|pos|0");

    auto rows = queued("item", 7);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].idempotency_key, uid + ":2");
    // Cost, VAT rate, allergens and image stay out of the record. Byte order puts "uid" before "updated_at".
    EXPECT_EQ(rows[0].payload_json,
              R"({"data":{"business_id":2,"category_id":3,"category_uid":"cat-uid","companions":null,)"
              R"("companions_json":null,"is_available":true,"is_box_menu":true,"name":"Çay","no_solo_ticket":false,)"
              R"("price":12.5,"sort_order":0},"deleted":false,"idempotency_key":")" +
                  uid + R"(:2","kind":"item","rev":2,"uid":")" + uid +
                  R"(","updated_at":"2026-03-01T10:00:00+00:00"})");
}

TEST_F(RecordsTest, ACategoryRecordCarriesItsFourFields) {
    // The row already stands at rev 8 with its own uid. The save must continue to 9 under "c5"
    // instead of starting over.
    sql("INSERT INTO menu_categories (id, name, station, sort_order, is_active, uid, rev) "
        "VALUES (5, 'Tatlı', NULL, 4, 0, 'c5', 8)");
    ASSERT_TRUE(save_menu_entity(conn(), MenuKind::category, 5, true, now_));
    auto rows = queued("category", 5);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].payload_json,
              R"({"data":{"is_active":false,"name":"Tatlı","sort_order":4,"station":null},"deleted":true,)"
              R"("idempotency_key":"c5:9","kind":"category","rev":9,"uid":"c5",)"
              R"("updated_at":"2026-03-01T10:00:00+00:00"})")
        << "a pulled row continues from the cloud's rev";
    // Saving with the deleted flag marks the row but does not remove it, so it can still be read
    // here. The source changes to pos with the save.
    EXPECT_EQ(text("SELECT uid || '|' || deleted || '|' || source FROM menu_categories WHERE id = ?1", 5), "c5|1|pos");
}

// A stored item and the piece of the record's data that it must produce; a fragment keeps each
// case to the fields it is about.
struct ItemDataCase {
    const char* label;
    const char* setup;
    const char* want_data_fragment;
};

TEST_F(RecordsTest, ItemDataForMissingCategoriesAndUnreadableCompanions) {
    // The companions go out twice, parsed under one key and as raw text under the other. Text that
    // does not parse gives null for the first and stays unchanged in the second. A category id is
    // sent even if its row is missing, with category_uid null. SQLite reads 9e999 as infinity,
    // which JSON cannot express, so that price becomes null.
    const ItemDataCase cases[] = {
        {"category row gone", "INSERT INTO menu_items (id, category_id, name) VALUES (1, 99, 'a')",
         R"("category_id":99,"category_uid":null,"companions":null,"companions_json":null,)"},
        {"category without uid",
         "INSERT INTO menu_categories (id, name) VALUES (2, 'k'); "
         "INSERT INTO menu_items (id, category_id, name) VALUES (1, 2, 'a')",
         R"("category_id":2,"category_uid":null,)"},
        {"companions not JSON", "INSERT INTO menu_items (id, name, companions_json) VALUES (1, 'a', '[{oops')",
         R"("companions":null,"companions_json":"[{oops",)"},
        {"companions parsed",
         R"(INSERT INTO menu_items (id, name, companions_json) VALUES (1, 'a', '[{"menu_item_uid":"u","qty":2}]'))",
         R"("companions":[{"menu_item_uid":"u","qty":2}],"companions_json":"[{\"menu_item_uid\":\"u\",\"qty\":2}]",)"},
        {"price not a number", "INSERT INTO menu_items (id, name, price) VALUES (1, 'a', 9e999)", R"("price":null,)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Every case uses item 1 again, and the check for exactly one queued row only holds if the
        // queue is emptied as well.
        sql("DELETE FROM menu_items; DELETE FROM menu_categories; DELETE FROM sync_queue;");
        sql(c.setup);
        ASSERT_TRUE(save_menu_entity(conn(), MenuKind::item, 1, false, now_));
        auto rows = queued("item", 1);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_NE(rows[0].payload_json.find(c.want_data_fragment), std::string::npos) << rows[0].payload_json;
    }
}

TEST_F(RecordsTest, AnEmptyUidIsReplacedAndAKeptUidStays) {
    sql("INSERT INTO menu_items (id, name, uid) VALUES (1, 'a', ''), (2, 'b', 'keep-me')");
    ASSERT_TRUE(save_menu_entity(conn(), MenuKind::item, 1, false, now_));
    ASSERT_TRUE(save_menu_entity(conn(), MenuKind::item, 2, false, now_));
    EXPECT_TRUE(is_uuid(text("SELECT uid FROM menu_items WHERE id = ?1", 1)));
    // "keep-me" is not a uuid, yet it stays: an existing uid is not checked for its form, because
    // replacing it would cut the row off from records already made under it.
    EXPECT_EQ(text("SELECT uid FROM menu_items WHERE id = ?1", 2), "keep-me");
}

TEST_F(RecordsTest, UnsentRecordsOfOneRowCollapseAndASentOneIsFollowed) {
    // The saves below move rev from 1 to 2, 3 and 4. The record at 2 is replaced by the one at 3
    // because it was not sent yet; the one at 4 must become a row of its own.
    sql("INSERT INTO menu_items (id, name, uid) VALUES (1, 'a', 'u1')");
    ASSERT_TRUE(save_menu_entity(conn(), MenuKind::item, 1, false, now_));
    sql("UPDATE menu_items SET name = 'b' WHERE id = 1");
    ASSERT_TRUE(save_menu_entity(conn(), MenuKind::item, 1, false, now_));
    auto rows = queued("item", 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].idempotency_key, "u1:3");
    EXPECT_NE(rows[0].payload_json.find(R"("name":"b")"), std::string::npos);
    EXPECT_NE(rows[0].payload_json.find(R"("rev":3)"), std::string::npos);

    // Marks the queued record as sent, after which a later save may no longer replace it.
    sql("UPDATE sync_queue SET synced_at = '2026-03-01T10:01:00+00:00'");
    ASSERT_TRUE(save_menu_entity(conn(), MenuKind::item, 1, true, now_));
    rows = queued("item", 1);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].idempotency_key, "u1:3") << "the sent row is left alone";
    EXPECT_EQ(rows[1].idempotency_key, "u1:4");
    EXPECT_NE(rows[1].payload_json.find(R"("deleted":true)"), std::string::npos);
}

TEST_F(RecordsTest, SavingAMissingRowNamesTheTableAndQueuesNothing) {
    auto item = save_menu_entity(conn(), MenuKind::item, 42, false, now_);
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error().full(), "menu_items satiri bulunamadi: 42");
    // A negative id takes the same path as a missing one, and the message repeats it with its
    // sign.
    auto category = save_menu_entity(conn(), MenuKind::category, -3, false, now_);
    ASSERT_FALSE(category);
    EXPECT_EQ(category.error().full(), "menu_categories satiri bulunamadi: -3");
    EXPECT_EQ(outbox_rows(), 0);
}

// ---- reads ----

TEST_F(RecordsTest, AnItemReadsWithItsGroupsAndOptionsInOrder) {
    sql("INSERT INTO menu_items (id, name, price, no_solo_ticket, image_rev) VALUES (1, 'Tost', 55, 0, 0), "
        "(2, 'Sade', 10, 1, 3)");
    // Groups 10 and 12 share sort_order 2, so their ids decide between them, while group 11 comes
    // first with 1.
    sql("INSERT INTO menu_modifier_groups (id, name, type, is_required, min_select, max_select, sort_order) VALUES "
        "(10, 'Ekmek', 'single', 1, 1, 1, 2), (11, 'Ekstra', 'multi', 0, 0, 3, 1), (12, 'Sos', 'qty', 0, 0, 2, 2)");
    // Inserted out of order on purpose. Option 9 leads with sort_order 1; options 5 and 3 tie at
    // 2, so 3 comes before 5.
    sql("INSERT INTO menu_modifiers (id, group_id, name, price_delta, is_default, sort_order, max_qty) VALUES "
        "(5, 11, 'Kaşar', 7.5, 0, 2, 5), (3, 11, 'Sucuk', 10, 0, 2, 5), (9, 11, 'Domates', 0, 1, 1, 2)");
    // Group 77 does not exist. Its link must be skipped, without an error or an empty group in the
    // result.
    sql("INSERT INTO menu_item_modifier_groups (menu_item_id, group_id) VALUES (1, 10), (1, 11), (1, 12), (1, 77)");

    auto item = menu_item_with_modifiers(conn(), 1);
    ASSERT_TRUE(item) << item.error().full();
    const auto j = menu_item_to_json(*item);
    EXPECT_EQ(
        json::write_ordered(j["modifier_groups"]),
        R"([{"id":11,"name":"Ekstra","type":"multi","is_required":false,"min_select":0,"max_select":3,)"
        R"("options":[{"id":9,"name":"Domates","price_delta":0.0,"is_default":true,"max_qty":2},)"
        R"({"id":3,"name":"Sucuk","price_delta":10.0,"is_default":false,"max_qty":5},)"
        R"({"id":5,"name":"Kaşar","price_delta":7.5,"is_default":false,"max_qty":5}]},)"
        R"({"id":10,"name":"Ekmek","type":"single","is_required":true,"min_select":1,"max_select":1,"options":[]},)"
        R"({"id":12,"name":"Sos","type":"qty","is_required":false,"min_select":0,"max_select":2,"options":[]}])")
        << "groups by sort_order then id; a link to a missing group yields nothing";

    // Item 2 has no links, so modifier_groups must be an empty array and not null. The business,
    // cost and availability come from column defaults, because the insert does not name them.
    auto plain = menu_item_with_modifiers(conn(), 2);
    ASSERT_TRUE(plain);
    EXPECT_EQ(json::write_ordered(menu_item_to_json(*plain)),
              R"({"id":2,"category_id":null,"name":"Sade","price":10.0,"is_available":true,"sort_order":0,)"
              R"("modifier_groups":[],"is_box_menu":false,"no_solo_ticket":true,"business_id":1,"cost_cents":0,)"
              R"("image_url":null,"image_rev":3,"image_local":null})");
}

TEST_F(RecordsTest, MissingRowsAndUnreadableRowsFail) {
    auto item = menu_item_with_modifiers(conn(), 404);
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error().full(), "urun bulunamadi: 404");
    auto category = category_row(conn(), 405);
    ASSERT_FALSE(category);
    EXPECT_EQ(category.error().full(), "kategori bulunamadi: 405");

    // SQLite keeps text that it cannot convert even in a numeric column, so the option is stored
    // with an unreadable max_qty. Leaving out just that option would hide the damage, hence the
    // read must fail as a whole.
    sql("INSERT INTO menu_items (id, name) VALUES (1, 'a'); INSERT INTO menu_modifier_groups (id, name) VALUES (2, "
        "'g');"
        "INSERT INTO menu_item_modifier_groups VALUES (1, 2);"
        "INSERT INTO menu_modifiers (id, group_id, name, max_qty) VALUES (3, 2, 'o', 'çok')");
    EXPECT_FALSE(menu_item_with_modifiers(conn(), 1)) << "an option of the wrong type fails the whole read";
}

TEST_F(RecordsTest, ACategoryReadsInItsFixedShape) {
    // The flag is stored as 5 to show that a value other than 0 and 1 still reads as true.
    sql("INSERT INTO menu_categories (id, name, station, sort_order, is_active) VALUES (4, 'Izgara', 'kitchen', 2, 5)");
    auto c = category_row(conn(), 4);
    ASSERT_TRUE(c);
    EXPECT_EQ(json::write_ordered(category_to_json(*c)),
              R"({"id":4,"name":"Izgara","station":"kitchen","sort_order":2,"is_active":true})");
}

// ---- the business of an item ----

struct BusinessCase {
    const char* label;
    std::vector<std::pair<std::int64_t, bool>> businesses;  // besides business 1, which the schema makes active
    bool first_active;
    // The business the caller names; nullopt, 0 and negative numbers all count as not given.
    std::optional<std::int64_t> given;
    // Holds the business id on success or the error text on refusal; the type stored decides which
    // branch the loop checks.
    std::variant<std::int64_t, const char*> want;
};

// Covers both paths: a named business must exist and be active, and an item without one gets
// business 1 unless several are active.
TEST_F(RecordsTest, TheBusinessOfAnItem) {
    const char* choose = "ürünün hangi işletmeye ait olduğu seçilmeli — satış ekranında bu seçim yapılamaz";
    // With no more than one active business the answer is 1, whichever one is active: in the last
    // case only business 2 is active and the result is still 1. With two active ones the caller
    // has to choose, and gets the error asking for that choice.
    const BusinessCase cases[] = {
        {"one active, none given", {}, true, std::nullopt, std::int64_t{1}},
        {"none active, none given", {}, false, std::nullopt, std::int64_t{1}},
        {"two active, none given", {{2, true}}, true, std::nullopt, choose},
        {"two active, 0 counts as none", {{2, true}}, true, std::int64_t{0}, choose},
        {"two active, negative counts as none", {{2, true}}, true, std::int64_t{-4}, choose},
        {"two active, one given", {{2, true}}, true, std::int64_t{2}, std::int64_t{2}},
        {"given but inactive", {{2, false}}, true, std::int64_t{2}, "işletme bulunamadı veya pasif: 2"},
        {"given but missing", {}, true, std::int64_t{3}, "işletme bulunamadı veya pasif: 3"},
        {"one active besides an inactive first", {{2, true}}, false, std::nullopt, std::int64_t{1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Only business 1 is left after this, so the update that follows touches that row alone.
        // It must run before add_business, or it would overwrite the flags of the added ones.
        sql("DELETE FROM businesses WHERE id <> 1");
        sql(c.first_active ? "UPDATE businesses SET is_active = 1" : "UPDATE businesses SET is_active = 0");
        for (auto [id, active] : c.businesses) add_business(id, active);
        auto got = require_business_for_item(conn(), c.given);
        if (std::holds_alternative<std::int64_t>(c.want)) {
            ASSERT_TRUE(got) << got.error().full();
            EXPECT_EQ(*got, std::get<std::int64_t>(c.want));
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().full(), std::get<const char*>(c.want));
        }
    }
}

TEST_F(RecordsTest, AnUnreadableBusinessCountCountsAsOne) {
    // With the table gone, the count query fails and is taken as 1. An item without a business
    // therefore still gets business 1, while a named business is refused because it cannot be
    // confirmed.
    sql("DROP TABLE businesses");
    EXPECT_EQ(active_business_count(conn()), 1);
    EXPECT_EQ(require_business_for_item(conn(), std::nullopt).value_or(0), 1);
    auto given = require_business_for_item(conn(), 2);
    ASSERT_FALSE(given);
    EXPECT_EQ(given.error().full(), "işletme bulunamadı veya pasif: 2") << "a check that cannot run refuses";
}

}  // namespace
}  // namespace tavolin::menu
