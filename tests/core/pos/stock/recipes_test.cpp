/*
 * Checks how set_recipe swaps the lines of a menu item and what that leaves in the recipes table
 * and in sync_queue. The tests write through set_recipe or save_recipe_outbox, then read both
 * tables back with rows(), queued() and uid_of(). A line's rev ties the two sides together: it is
 * stored in the row and ends the line's outbox key, so the tests follow how far it rises. The last
 * test needs no rows and covers a line as JSON.
 */
#include "core/pos/stock/recipes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tests/core/pos/stock/stock_fixture.hpp"

namespace tavolin::stock {
namespace {

using store::testing::at;
using Lines = std::vector<RecipeLine>;

class Recipes : public testing::StockFixture {
protected:
    Lines set(std::int64_t menu_item, Lines lines, SysTime now = at("2026-03-01T12:00:00Z")) {
        auto r = set_recipe(conn(), menu_item, lines, now);
        // ASSERT_TRUE would not compile here, as it returns without a value; the failure is
        // recorded and the test goes on with an empty list.
        EXPECT_TRUE(r) << r.error().full();
        return r ? *r : Lines{};
    }
    // (local_id, stock_item_id, qty_per_unit, rev, deleted) of the item's rows, live or not.
    std::vector<std::tuple<std::int64_t, std::int64_t, double, std::int64_t, bool>> rows(std::int64_t menu_item) {
        // Rows come in the order they were first inserted, not in the stock item order set_recipe
        // returns, and indexes such as rows(7)[0] rest on that.
        std::vector<std::tuple<std::int64_t, std::int64_t, double, std::int64_t, bool>> out;
        auto stmt = conn().prepare(
            "SELECT local_id, stock_item_id, qty_per_unit, rev, deleted FROM recipes WHERE menu_item_id = ?1 "
            "ORDER BY local_id");
        EXPECT_TRUE(stmt && stmt->bind_all(menu_item));
        while (stmt && *stmt->step()) {
            out.emplace_back(*stmt->get<std::int64_t>(0), *stmt->get<std::int64_t>(1), *stmt->get<double>(2),
                             *stmt->get<std::int64_t>(3), *stmt->get<bool>(4));
        }
        return out;
    }
    // The unsent recipe rows of the outbox in push order: (entity local id, key).
    std::vector<std::pair<std::int64_t, std::string>> queued() {
        std::vector<std::pair<std::int64_t, std::string>> out;
        auto stmt = conn().prepare(
            "SELECT entity_local_id, idempotency_key FROM sync_queue WHERE entity_type = 'recipe' "
            "AND operation = 'recipe.upsert' AND synced_at IS NULL ORDER BY id");
        EXPECT_TRUE(stmt);
        while (stmt && *stmt->step()) out.emplace_back(*stmt->get<std::int64_t>(0), *stmt->get<std::string>(1));
        return out;
    }
    std::string uid_of(std::int64_t local_id) {
        return one<std::string>("SELECT uid FROM recipes WHERE local_id = ?1", local_id);
    }
};

// A kept line rises by two revisions per call and a dropped one by one, as if the live lines were
// first marked deleted and the listed ones then written back. A goes from 1 to 3 and C from 1 to
// 2, while B at quantity 0 gets no row at all.
TEST_F(Recipes, SetReplacesTheWholeRecipe) {
    // A at 0.1 and C at 1.0, set to A at 0.2 and B at 0.
    EXPECT_EQ(set(5, {{1, 0.1}, {3, 1.0}}), (Lines{{1, 0.1}, {3, 1.0}}));
    const auto before = rows(5);
    ASSERT_EQ(before.size(), 2u);
    const auto a = std::get<0>(before[0]);
    const auto c = std::get<0>(before[1]);
    // Marks both queue rows as sent, so the next call has no unsent row to collapse onto and
    // queued() shows just what it adds.
    sql("UPDATE sync_queue SET synced_at = '2026-03-01T12:00:30Z'");

    EXPECT_EQ(set(5, {{1, 0.2}, {2, 0}}, at("2026-03-01T13:00:00Z")), (Lines{{1, 0.2}}));
    using Row = std::tuple<std::int64_t, std::int64_t, double, std::int64_t, bool>;
    EXPECT_EQ(rows(5), (std::vector<Row>{{a, 1, 0.2, 3, false}, {c, 3, 1.0, 2, true}}));
    EXPECT_EQ(one<std::string>("SELECT updated_at FROM recipes WHERE local_id = ?1", c), "2026-03-01T13:00:00+00:00");
    // One queue row per line, with the final revision: A appears as :3 and nothing is left for a
    // revision in between.
    EXPECT_EQ(queued(),
              (std::vector<std::pair<std::int64_t, std::string>>{{a, uid_of(a) + ":3"}, {c, uid_of(c) + ":2"}}));

    // C listed again revives its row: same id and uid, no second row.
    const std::string c_uid = uid_of(c);
    EXPECT_EQ(set(5, {{3, 0.5}, {1, 0.2}}), (Lines{{1, 0.2}, {3, 0.5}}));
    EXPECT_EQ(rows(5).size(), 2u);
    EXPECT_EQ(uid_of(c), c_uid);
    // C was already deleted at rev 2, so there was nothing to drop and the write alone takes it to
    // 3.
    EXPECT_EQ(std::get<3>(rows(5)[1]), 3);

    // An empty recipe deletes every line; recipe_lines then reads nothing.
    EXPECT_EQ(set(5, {}), Lines{});
    auto read = recipe_lines(conn(), 5);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->empty());
}

TEST_F(Recipes, DuplicatesAndRepeatedCalls) {
    // A stock item named twice: the later amount wins and the row's rev rises once more.
    EXPECT_EQ(set(7, {{4, 1.0}, {2, 0.3}, {4, 2.5}}), (Lines{{2, 0.3}, {4, 2.5}}));
    // Item 4 was inserted first and is r[0], although the returned list starts with item 2. Its
    // rev is 1 for the amount 1.0 and 2 for 2.5.
    const auto r = rows(7);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(std::get<1>(r[0]), 4);
    EXPECT_EQ(std::get<3>(r[0]), 2);
    EXPECT_EQ(std::get<3>(r[1]), 1);

    // The same lines again: every line gets a new key (its rev is higher), collapsing onto its unsent row.
    const auto first = queued();
    ASSERT_EQ(first.size(), 2u);
    set(7, {{4, 2.5}, {2, 0.3}});
    const auto second = queued();
    ASSERT_EQ(second.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(second[i].first, first[i].first);
        EXPECT_NE(second[i].second, first[i].second);
    }
    EXPECT_EQ(std::get<3>(rows(7)[0]), 4);  // +2 for a kept line
}

TEST_F(Recipes, PayloadOfTheOutboxRow) {
    sql("INSERT INTO menu_items (id, name, uid) VALUES (9, 'Börek', 'mi-9')");
    // Stock item 3 is deleted, yet its uid must still reach the payload below.
    sql("INSERT INTO stock_items (local_id, uid, name, unit, qty_on_hand, updated_at, deleted) "
        "VALUES (3, 'si-3', 'Un', 'kg', 1, '2026-03-01T08:00:00Z', 1)");
    // Neither the menu item nor stock item 8 exists: the lines are stored all the same.
    set(9, {{3, 0.25}, {8, 1}});
    set(10, {{3, 2}});
    const auto id = std::get<0>(rows(9)[0]);
    const std::string uid = uid_of(id);
    // Compared as text, so key order counts: nlohmann::json sorts keys by name. The uid is
    // generated, hence spliced in, once with rev 1 behind it as the key and once alone.
    EXPECT_EQ(one<std::string>("SELECT payload_json FROM sync_queue WHERE entity_local_id = ?1 AND "
                               "entity_type = 'recipe'",
                               id),
              R"({"data":{"menu_item_id":9,"menu_item_uid":"mi-9","qty_per_unit":0.25,"stock_item_id":3,)"
              R"("stock_item_uid":"si-3"},"deleted":false,"idempotency_key":")" +
                  uid + R"(:1","rev":1,"uid":")" + uid + R"(","updated_at":"2026-03-01T12:00:00+00:00"})");
    auto missing = nlohmann::json::parse(
        one<std::string>("SELECT payload_json FROM sync_queue WHERE entity_local_id = ?1 AND entity_type = 'recipe'",
                         std::get<0>(rows(9)[1])));
    EXPECT_TRUE(missing["data"]["stock_item_uid"].is_null());
    auto no_item = nlohmann::json::parse(
        one<std::string>("SELECT payload_json FROM sync_queue WHERE entity_local_id = ?1 AND entity_type = 'recipe'",
                         std::get<0>(rows(10)[0])));
    EXPECT_TRUE(no_item["data"]["menu_item_uid"].is_null());

    // A row without a uid gets one when it is queued; an id without a row queues nothing.
    sql("INSERT INTO recipes (menu_item_id, stock_item_id, qty_per_unit, updated_at) VALUES (11, 3, 1, 'x')");
    // Read at once, because the outbox call below inserts into another table and would move the
    // last rowid.
    const auto bare = conn().last_insert_rowid();
    ASSERT_TRUE(save_recipe_outbox(conn(), bare, at("2026-03-01T12:00:00Z")));
    EXPECT_EQ(uid_of(bare).size(), 36u);
    const auto before = queued().size();
    ASSERT_TRUE(save_recipe_outbox(conn(), 999, at("2026-03-01T12:00:00Z")));
    EXPECT_EQ(queued().size(), before);
}

TEST_F(Recipes, RefusalsAndFailuresChangeNothing) {
    set(5, {{1, 0.1}});
    const auto rows_before = rows(5);
    const auto queued_before = queued();
    struct Case {
        std::string_view name;
        std::string_view setup;
        std::string_view undo;
        // Expected full text; when empty, just the failure is checked and not its message.
        std::string_view error;
    };
    const std::vector<Case> cases = {
        {"PIN mode on, nobody logged in",
         "INSERT INTO staff (id, name, pin_hash, role, created_at) VALUES (1, 'Can', 'x', 'kasiyer', 'x')",
         "DELETE FROM staff", "önce yönetici PIN'i ile giriş yapın"},
        {"a cashier logged in",
         "INSERT INTO staff (id, name, pin_hash, role, created_at) VALUES (1, 'Can', 'x', 'kasiyer', 'x'); "
         "INSERT INTO meta (key, value) VALUES ('active_staff_id', '1')",
         "DELETE FROM staff; DELETE FROM meta WHERE key = 'active_staff_id'", "bu işlem için yönetici yetkisi gerekir"},
        {"stock capability off", "INSERT INTO meta (key, value) VALUES ('cap_stock', '0')",
         "DELETE FROM meta WHERE key = 'cap_stock'", "Bu işlem için yetkiniz yok (stok yönetimi kapalı)"},
        {"outbox failure rolls back", "ALTER TABLE sync_queue RENAME TO sync_queue_away",
         "ALTER TABLE sync_queue_away RENAME TO sync_queue", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(conn().exec(c.setup));
        // This call would drop item 1 and add item 2, so a partial write would show in the rows or
        // in the queue.
        auto r = set_recipe(conn(), 5, Lines{{2, 1.0}}, at("2026-03-01T14:00:00Z"));
        ASSERT_FALSE(r);
        if (!c.error.empty()) {
            EXPECT_EQ(r.error().full(), c.error);
        }
        EXPECT_FALSE(conn().in_transaction());
        // The undo has to come before the reads: after the last case queued() finds no sync_queue
        // until the table has its name back.
        ASSERT_TRUE(conn().exec(c.undo));
        EXPECT_EQ(rows(5), rows_before);
        EXPECT_EQ(queued(), queued_before);
    }
}

TEST_F(Recipes, LineFromJson) {
    struct Case {
        nlohmann::json v;
        std::optional<RecipeLine> want;
    };
    // Object keys may stand in either order and unknown ones are ignored, while an array is read
    // by position. A missing field, or an id given as text, is refused.
    const std::vector<Case> cases = {
        {{{"stock_item_id", 3}, {"qty_per_unit", 0.5}, {"x", 1}}, RecipeLine{3, 0.5}},
        {{{"qty_per_unit", 2}, {"stock_item_id", 4}}, RecipeLine{4, 2.0}},
        {nlohmann::json::array({5, 1.5}), RecipeLine{5, 1.5}},
        {{{"stock_item_id", 3}}, std::nullopt},
        {{{"stock_item_id", "3"}, {"qty_per_unit", 1}}, std::nullopt},
        {nlohmann::json::array({5}), std::nullopt},
        {"x", std::nullopt},
    };
    for (const auto& c : cases) {
        RecipeLine out;
        const auto s = from_json_strict(c.v, out);
        EXPECT_EQ(s.has_value(), c.want.has_value()) << c.v.dump();
        if (s && c.want) {
            EXPECT_EQ(out, *c.want) << c.v.dump();
        }
    }
    // ordered_json keeps insertion order, so this pins stock_item_id first; a plain json would
    // sort qty_per_unit ahead of it.
    EXPECT_EQ(nlohmann::ordered_json(RecipeLine{3, 0.5}).dump(), R"({"stock_item_id":3,"qty_per_unit":0.5})");
}

}  // namespace
}  // namespace tavolin::stock
