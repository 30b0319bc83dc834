/*
 * Tests how ids for new menu rows are handed out and how a row is found by its uid. alloc_local_id
 * takes the next id from a counter in meta, one per table, and falls back to the largest stored id
 * plus one when the counter is absent or unreadable; either way it stores the following number.
 * The tests set the counter with put() and read it back with stored(), so both the returned id and
 * the state left for the next call are checked. local_id_by_uid is checked for hits, misses and
 * failed queries.
 */
#include "core/pos/store/local_id.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/core/pos/menu/menu_fixture.hpp"

namespace tavolin::menu {
namespace {

using LocalIdTest = testing::MenuFixture;

// One starting state of a table and its counter, with the id that must come back and the counter
// that must be left.
struct AllocCase {
    const char* label;
    const char* table;
    const char* setup;                   // SQL run first
    std::optional<const char*> counter;  // the stored counter before the call; none = no key
    std::int64_t want_id;
    const char* want_counter;
};

TEST_F(LocalIdTest, TakesTheCounterOrFallsBackToTheLargestIdPlusOne) {
    // With ids 4 and 9 and no counter, the call returns 10 and stores 11. A readable counter wins
    // even when it is behind: with id 50 present and a counter of 3, the result is 3. A leading
    // blank makes the counter unreadable, while a leading plus sign does not.
    const AllocCase cases[] = {
        {"empty table, no counter", "menu_items", "", std::nullopt, 1, "2"},
        {"largest id plus one", "menu_categories", "INSERT INTO menu_categories (id, name) VALUES (4, 'a'), (9, 'b')",
         std::nullopt, 10, "11"},
        {"counter that is not a number", "menu_items", "INSERT INTO menu_items (id, name) VALUES (7, 'x')", "abc", 8,
         "9"},
        {"counter with a blank", "menu_modifiers", "", " 5", 1, "2"},
        {"counter behind the table is not compared again", "menu_modifier_groups",
         "INSERT INTO menu_modifier_groups (id, name) VALUES (50, 'g')", "3", 3, "4"},
        {"counter with a sign", "menu_items", "", "+12", 12, "13"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share one database, so rows and counters of the previous case must go before
        // the next one starts.
        sql("DELETE FROM meta WHERE key LIKE 'next_id_seq:%'; DELETE FROM menu_items; DELETE FROM menu_categories; "
            "DELETE FROM menu_modifiers; DELETE FROM menu_modifier_groups;");
        if (*c.setup) sql(c.setup);
        const std::string key = std::string("next_id_seq:") + c.table;
        if (c.counter) put(key, *c.counter);
        auto id = store::alloc_local_id(conn(), c.table);
        ASSERT_TRUE(id) << id.error().full();
        EXPECT_EQ(*id, c.want_id);
        EXPECT_EQ(stored(key), c.want_counter);
    }
}

TEST_F(LocalIdTest, AnIdHandedOutIsNeverHandedOutAgain) {
    auto first = store::alloc_local_id(conn(), "menu_items");
    ASSERT_TRUE(first);
    // The table is empty again after this, so taking the largest id plus one would give 1 a second
    // time. Only the counter keeps the ids apart.
    sql("INSERT INTO menu_items (id, name) VALUES (1, 'x'); DELETE FROM menu_items;");
    auto second = store::alloc_local_id(conn(), "menu_items");
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first + 1);
    auto other = store::alloc_local_id(conn(), "menu_categories");
    ASSERT_TRUE(other);
    EXPECT_EQ(*other, 1) << "one counter per table";
}

TEST_F(LocalIdTest, RefusesTablesOutsideTheMenu) {
    // The name must match exactly: a different case or text added after a valid name is refused,
    // and no counter key is created for it.
    for (const char* table : {"stock_items", "menu_items; DROP TABLE meta", "MENU_ITEMS", ""}) {
        auto id = store::alloc_local_id(conn(), table);
        ASSERT_FALSE(id) << table;
        EXPECT_EQ(id.error().full(), std::string("gecersiz tablo: ") + table);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM meta WHERE key LIKE 'next_id_seq:%'"), 0);
}

TEST_F(LocalIdTest, TheTopOfTheRangeIsRefusedRatherThanWrapped) {
    // This is the largest 64-bit signed value, so there is no following number to store. The call
    // fails and leaves the counter untouched.
    put("next_id_seq:menu_items", "9223372036854775807");
    EXPECT_FALSE(store::alloc_local_id(conn(), "menu_items"));
    EXPECT_EQ(stored("next_id_seq:menu_items"), "9223372036854775807");
    // Reaches the same limit through the fallback: without a counter, the largest id plus one
    // would overflow.
    sql("INSERT INTO menu_categories (id, name) VALUES (9223372036854775807, 'son')");
    EXPECT_FALSE(store::alloc_local_id(conn(), "menu_categories"));
}

TEST_F(LocalIdTest, ARolledBackTransactionTakesTheMoveBack) {
    {
        // The transaction is never committed, so leaving the block rolls it back together with the
        // new counter. The id 1 can then be handed out again, because no row could have kept it.
        auto tx = store::Transaction::begin(conn());
        ASSERT_TRUE(tx);
        EXPECT_EQ(store::alloc_local_id(conn(), "menu_items").value_or(0), 1);
    }
    EXPECT_EQ(stored("next_id_seq:menu_items"), std::nullopt);
    EXPECT_EQ(store::alloc_local_id(conn(), "menu_items").value_or(0), 1);
}

TEST_F(LocalIdTest, FindsARowByUidInEachOfTheFourTables) {
    // The uid u-1 is used by an item and by a category on purpose: the answer must depend on the
    // table asked for.
    sql("INSERT INTO menu_items (id, name, uid) VALUES (3, 'Çay', 'u-1');"
        "INSERT INTO menu_categories (id, name, uid) VALUES (4, 'İçecek', 'u-1');"
        "INSERT INTO menu_modifier_groups (id, name, uid) VALUES (5, 'Boy', 'u-2');"
        "INSERT INTO menu_modifiers (id, group_id, name, uid) VALUES (6, 5, 'Büyük', 'u-3');"
        "INSERT INTO menu_items (id, name, uid) VALUES (7, 'Su', NULL);");
    struct Case {
        store::MenuTable table;
        const char* uid;
        std::optional<std::int64_t> want;
    };
    // A miss is a successful result without an id. The uid u-2 belongs to a group, so the items
    // table does not find it, and U-3 misses because the comparison respects case.
    const Case cases[] = {
        {store::MenuTable::items, "u-1", 3},
        {store::MenuTable::categories, "u-1", 4},
        {store::MenuTable::modifier_groups, "u-2", 5},
        {store::MenuTable::modifiers, "u-3", 6},
        {store::MenuTable::items, "u-2", std::nullopt},
        {store::MenuTable::items, "", std::nullopt},
        {store::MenuTable::modifiers, "U-3", std::nullopt},
    };
    for (const auto& c : cases) {
        auto id = store::local_id_by_uid(conn(), c.table, c.uid);
        ASSERT_TRUE(id) << id.error().full();
        EXPECT_EQ(*id, c.want) << store::menu_table_name(c.table) << " " << c.uid;
    }
}

TEST_F(LocalIdTest, ALookupFailureIsReturned) {
    // Renaming one table breaks the lookup there only. The caller can tell this failure from the
    // plain miss that the items table still returns.
    sql("ALTER TABLE menu_modifiers RENAME TO menu_modifiers_gone");
    EXPECT_FALSE(store::local_id_by_uid(conn(), store::MenuTable::modifiers, "x"));
    auto items = store::local_id_by_uid(conn(), store::MenuTable::items, "x");
    ASSERT_TRUE(items);
    EXPECT_EQ(*items, std::nullopt);
}

}  // namespace
}  // namespace tavolin::menu
