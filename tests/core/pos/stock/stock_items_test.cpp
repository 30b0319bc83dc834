/*
 * Tests the stock item calls from reading an input to listing what is stored. An input passes two
 * plain steps, from_json_strict for types and defaults and normalize_stock_input for trimming and
 * rounding, and each has a test without a database. The other tests create, update, delete and
 * list on a fixture database and look in three places after a write: the item's row, its movements
 * and its unsent row in sync_queue. An update or delete raises the item's rev, which ends its
 * outbox key. Refused calls must leave the tables as they were.
 */
#include "core/pos/stock/stock_items.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/core/pos/stock/stock_fixture.hpp"

namespace tavolin::stock {
namespace {

using nlohmann::json;
using store::testing::at;

// An array may stop early, and what it leaves out takes the defaults, as a missing key does; a
// seventh element is refused. null stands for no value in sku, low_threshold and unit_cost_cents,
// but name, unit and qty_on_hand refuse it. A whole number is fine for a quantity, while 1.5 is
// refused for cents.
TEST(StockItemInputReading, ObjectOrArrayWithDefaultsAndStrictTypes) {
    const StockItemInput defaults{};
    const struct {
        const char* text;
        std::optional<StockItemInput> read;  // none: refused
    } cases[] = {
        {R"({})", defaults},
        {R"([])", defaults},
        {R"({"sku":"E-1","name":"Ekmek","unit":"kg","qty_on_hand":2.5,"low_threshold":1,"unit_cost_cents":150,
             "extra":true})",
         StockItemInput{"E-1", "Ekmek", "kg", 2.5, 1.0, 150}},
        {R"(["E-1","Ekmek","kg",2.5,1,150])", StockItemInput{"E-1", "Ekmek", "kg", 2.5, 1.0, 150}},
        {R"([null,"Ekmek"])", StockItemInput{std::nullopt, "Ekmek", "adet", 0, std::nullopt, 0}},
        {R"({"sku":null,"low_threshold":null,"unit_cost_cents":null})", defaults},
        {R"({"qty_on_hand":3})", StockItemInput{std::nullopt, "", "adet", 3, std::nullopt, 0}},
        {R"(["a","b","c",1,2,3,4])", std::nullopt},
        {R"("Ekmek")", std::nullopt},
        {R"({"name":null})", std::nullopt},
        {R"({"name":5})", std::nullopt},
        {R"({"unit":null})", std::nullopt},
        {R"({"qty_on_hand":"5"})", std::nullopt},
        {R"({"qty_on_hand":null})", std::nullopt},
        {R"({"low_threshold":"1"})", std::nullopt},
        {R"({"unit_cost_cents":1.5})", std::nullopt},
        {R"({"sku":7})", std::nullopt},
        {R"([null,null])", std::nullopt},
    };
    for (const auto& c : cases) {
        StockItemInput out;
        // Preset so that both outcomes show: a good read has to overwrite it, even {} with the
        // empty default name, and a refused one has to leave it.
        out.name = "untouched";
        auto s = from_json_strict(json::parse(c.text), out);
        if (c.read) {
            ASSERT_TRUE(s) << c.text << ": " << s.error().full();
            EXPECT_EQ(out, *c.read) << c.text;
        } else {
            EXPECT_FALSE(s) << c.text;
            EXPECT_EQ(out.name, "untouched") << c.text << ": a refused input leaves the target alone";
        }
    }
}

// A blank sku becomes none and a blank unit becomes adet, but a blank name is refused, a no-break
// space included. The quantity is rounded to hundredths and may stay negative, the threshold is
// kept as given, and a negative cost becomes 0. 1.005 has to give 1.01 although the nearest double
// lies just below it, so multiplying by 100 and rounding would not do.
TEST(StockItemInputNormalising, TrimsRoundsAndClamps) {
    const struct {
        StockItemInput in;
        std::optional<StockItemInput> stored;  // none: refused with the empty-name text
    } cases[] = {
        {{" E-1 ", " Ekmek ", " kg ", 12.345, 4.567, 150}, StockItemInput{"E-1", "Ekmek", "kg", 12.35, 4.567, 150}},
        {{"   ", "Su", "   ", 0, std::nullopt, -5}, StockItemInput{std::nullopt, "Su", "adet", 0, std::nullopt, 0}},
        {{"", "Su", "", 1.005, -1, 0}, StockItemInput{std::nullopt, "Su", "adet", 1.01, -1, 0}},
        {{std::nullopt, "\tSu\n", "Litre", -2.004, std::nullopt, 0},
         StockItemInput{std::nullopt, "Su", "Litre", -2, std::nullopt, 0}},
        {{std::nullopt, "Su", "adet", -0.001, std::nullopt, 0},
         StockItemInput{std::nullopt, "Su", "adet", 0, std::nullopt, 0}},
        {{std::nullopt, "", "adet", 1, std::nullopt, 0}, std::nullopt},
        {{std::nullopt, " \u00a0 ", "adet", 1, std::nullopt, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto n = normalize_stock_input(c.in);
        if (c.stored) {
            ASSERT_TRUE(n) << c.in.name << ": " << n.error().full();
            EXPECT_EQ(*n, *c.stored) << "'" << c.in.name << "'";
            // -0.0 compares equal to 0, so the comparison above cannot tell them apart; the -0.001
            // case needs this look at the sign.
            if (n->qty_on_hand == 0) {
                EXPECT_FALSE(std::signbit(n->qty_on_hand)) << "a rounded -0 would book a movement of -0";
            }
        } else {
            ASSERT_FALSE(n);
            EXPECT_EQ(n.error().full(), "stok kalemi adi bos olamaz");
        }
    }
}

class StockItemsStore : public testing::StockFixture {
protected:
    StockItem create(StockItemInput in) {
        auto item = create_stock_item(conn(), in, now_);
        EXPECT_TRUE(item) << (item ? "" : item.error().full());
        return item ? *item : StockItem{};
    }
    // "reason delta" per movement of the item, oldest first.
    std::vector<std::string> movements(std::int64_t id) {
        // Also checks that each row names no order and carries stamp_, so it suits items written
        // with now_ and not through an order.
        std::vector<std::string> out;
        auto stmt = conn().prepare(
            "SELECT reason, delta, ref_order_uid IS NULL, created_at FROM stock_movements WHERE stock_item_id = ?1 "
            "ORDER BY local_id");
        EXPECT_TRUE(stmt);
        EXPECT_TRUE(stmt->bind_all(id));
        while (stmt->step().value_or(false)) {
            EXPECT_EQ(stmt->get<std::int64_t>(2).value_or(0), 1) << "no order behind these movements";
            EXPECT_EQ(stmt->get<std::string>(3).value_or(""), stamp_);
            // A column that cannot be read comes out as ? or -999, which fails the caller's
            // comparison instead of stopping the test here.
            out.push_back(
                fmt::format("{} {}", stmt->get<std::string>(0).value_or("?"), stmt->get<double>(1).value_or(-999)));
        }
        return out;
    }
    // The pending outbox rows of an entity: "key payload".
    std::vector<std::string> pending(std::string_view entity, std::int64_t id) {
        // Rows already sent are left out. The space between key and payload lets a caller match
        // the end of the key, so that :2 is not taken for :20.
        std::vector<std::string> out;
        auto stmt = conn().prepare(
            "SELECT idempotency_key, payload_json, operation FROM sync_queue WHERE entity_type = ?1 "
            "AND entity_local_id = ?2 AND synced_at IS NULL ORDER BY id");
        EXPECT_TRUE(stmt);
        EXPECT_TRUE(stmt->bind_all(entity, id));
        while (stmt->step().value_or(false)) {
            out.push_back(stmt->get<std::string>(0).value_or("?") + " " + stmt->get<std::string>(1).value_or("?"));
        }
        return out;
    }
    std::int64_t count(std::string_view text) { return one<std::int64_t>(text); }
    std::vector<std::string> names(const Result<std::vector<StockItem>>& items) {
        EXPECT_TRUE(items) << (items ? "" : items.error().full());
        std::vector<std::string> out;
        if (items) {
            for (const auto& i : *items) out.push_back(i.name);
        }
        return out;
    }

    // now_ and stamp_ are the same instant, as passed in and as stored, and have to be changed
    // together.
    const SysTime now_ = at("2026-03-01T12:30:00+00:00");
    const std::string stamp_ = "2026-03-01T12:30:00+00:00";
};

TEST_F(StockItemsStore, CreateStoresTheRowItsOpeningMovementAndItsOutboxRow) {
    const StockItem item = create({" E-1 ", " Ekmek ", "kg", 12.345, 2, 150});
    ASSERT_TRUE(item.uid);
    // local_id and uid are generated, so they are taken from the result itself; the rest is the
    // normalised input, with rev starting at 1.
    EXPECT_EQ(item, (StockItem{item.local_id, item.uid, std::nullopt, "E-1", "Ekmek", "kg", 12.35, 2.0, 150, 1, "pos",
                               stamp_}));
    EXPECT_EQ(movements(item.local_id), std::vector<std::string>{"opening 12.35"});
    // The payload is compared as text with its keys sorted by name. Doubled braces are fmt's
    // escape for literal ones, {0} is the uid and {1} the stamp. The threshold 2 appears as 2.0
    // because it is held as a double.
    EXPECT_EQ(pending("stock_item", item.local_id),
              std::vector<std::string>{fmt::format(
                  R"({0}:1 {{"data":{{"low_threshold":2.0,"name":"Ekmek","qty_on_hand":12.35,"sku":"E-1","unit":"kg",)"
                  R"("unit_cost_cents":150}},"deleted":false,"idempotency_key":"{0}:1","rev":1,"uid":"{0}",)"
                  R"("updated_at":"{1}"}})",
                  *item.uid, stamp_)});
    EXPECT_EQ(one<std::string>("SELECT operation FROM sync_queue WHERE entity_local_id = ?1", item.local_id),
              "stock.upsert");
    EXPECT_EQ(one<std::int64_t>("SELECT tenant_id FROM stock_items WHERE local_id = ?1", item.local_id), 0);

    // The blank unit and the negative cost are normalised on the way in, and the item is queued
    // although its quantity of 0 books nothing.
    const StockItem empty = create({std::nullopt, "Su", "  ", 0, std::nullopt, -3});
    EXPECT_EQ(empty.unit, "adet");
    EXPECT_EQ(empty.unit_cost_cents, 0);
    EXPECT_FALSE(empty.sku);
    EXPECT_TRUE(movements(empty.local_id).empty()) << "nothing to open with";
    EXPECT_EQ(pending("stock_item", empty.local_id).size(), 1U);

    const StockItem owed = create({std::nullopt, "Yağ", "lt", -1.5, std::nullopt, 0});
    EXPECT_EQ(movements(owed.local_id), std::vector<std::string>{"opening -1.5"}) << "either sign opens";
}

TEST_F(StockItemsStore, CreateWithAnEmptyNameWritesNothing) {
    auto r = create_stock_item(conn(), StockItemInput{"E-1", "  ", "kg", 3, std::nullopt, 0}, now_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), "stok kalemi adi bos olamaz");
    // Counts cannot be negative, so a sum of 0 means that each of the three tables is empty.
    EXPECT_EQ(count("SELECT COUNT(*) FROM stock_items") + count("SELECT COUNT(*) FROM stock_movements") +
                  count("SELECT COUNT(*) FROM sync_queue"),
              0);
}

TEST_F(StockItemsStore, UpdateBooksTheRoundedDifferenceWithoutANegativeGuard) {
    const struct {
        double to;
        double stored;
        std::vector<std::string> booked;
    } cases[] = {
        {5.004, 5, {}},
        {3, 3, {"manual_edit -2"}},
        {-1, -1, {"manual_edit -6"}},
        {5.016, 5.02, {"manual_edit 0.02"}},
    };
    // Each case edits a new item holding 5. 5.004 is stored as 5 and books nothing, yet the row
    // still moves to rev 2. 5.016 is stored as 5.02, and the difference has to be rounded once
    // more: in doubles 5.02 - 5 falls just short of 0.02 and would print with a long tail.
    for (const auto& c : cases) {
        const StockItem made = create({std::nullopt, "Sucuk", "kg", 5, std::nullopt, 0});
        auto edited = update_stock_item(conn(), made.local_id, {" S-9 ", " Sucuk ", " gr ", c.to, 1.5, 990}, now_);
        ASSERT_TRUE(edited) << edited.error().full();
        EXPECT_EQ(*edited, (StockItem{made.local_id, made.uid, std::nullopt, "S-9", "Sucuk", "gr", c.stored, 1.5, 990,
                                      2, "pos", stamp_}))
            << c.to;
        std::vector<std::string> expected{"opening 5"};
        expected.insert(expected.end(), c.booked.begin(), c.booked.end());
        EXPECT_EQ(movements(made.local_id), expected) << c.to;

        // The pending row carries the latest revision only.
        const auto rows = pending("stock_item", made.local_id);
        ASSERT_EQ(rows.size(), 1U) << c.to;
        // Three characters past the uid take in the colon, the rev and the space. The row queued
        // by create at :1 is gone, as the size of 1 shows.
        EXPECT_EQ(rows[0].substr(0, made.uid->size() + 3), *made.uid + ":2 ");
        EXPECT_NE(rows[0].find(R"("sku":"S-9","unit":"gr","unit_cost_cents":990})"), std::string::npos) << rows[0];
    }
}

TEST_F(StockItemsStore, UpdateOfAnUnknownOrDeletedItemWritesNothing) {
    // Created with quantity 0, which books no opening movement, so the movement count of 0 below
    // speaks for the refused updates.
    const StockItem gone = create({std::nullopt, "Eski", "adet", 0, std::nullopt, 0});
    ASSERT_TRUE(delete_stock_item(conn(), gone.local_id, now_));
    // Taken after the delete, which writes to the queue itself.
    const std::int64_t queued = count("SELECT COUNT(*) FROM sync_queue");
    for (std::int64_t id : {gone.local_id, std::int64_t{99}}) {
        auto r = update_stock_item(conn(), id, {std::nullopt, "Yeni", "adet", 4, std::nullopt, 0}, now_);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().full(), fmt::format("stok kalemi bulunamadi: {}", id));
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM stock_movements"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), queued);
    EXPECT_EQ(one<std::string>("SELECT name FROM stock_items WHERE local_id = ?1", gone.local_id), "Eski");

    // A live item with a blank new name is refused for the name, and its rev stays at 1.
    const StockItem live = create({std::nullopt, "Un", "kg", 1, std::nullopt, 0});
    auto r = update_stock_item(conn(), live.local_id, {std::nullopt, " ", "kg", 4, std::nullopt, 0}, now_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), "stok kalemi adi bos olamaz");
    EXPECT_EQ(one<std::int64_t>("SELECT rev FROM stock_items WHERE local_id = ?1", live.local_id), 1);
}

TEST_F(StockItemsStore, DeleteTakesTheLiveRecipeLinesAlongAndQueuesEachOnce) {
    const StockItem cola = create({std::nullopt, "Kola", "şişe", 10, std::nullopt, 0});
    const StockItem other = create({std::nullopt, "Buz", "kg", 0, std::nullopt, 0});
    sql("INSERT INTO recipes (local_id, uid, menu_item_id, stock_item_id, qty_per_unit, rev, updated_at, deleted) "
        "VALUES (1, 'r-1', 7, ?1, 1, 1, 'x', 0), (2, 'r-2', 8, ?1, 2, 3, 'x', 0), (3, 'r-3', 9, ?1, 1, 4, 'x', 1), "
        "(4, 'r-4', 7, ?2, 1, 1, 'x', 0)",
        cola.local_id, other.local_id);

    ASSERT_TRUE(delete_stock_item(conn(), cola.local_id, now_));

    EXPECT_EQ(one<std::int64_t>("SELECT deleted FROM stock_items WHERE local_id = ?1", cola.local_id), 1);
    // A delete is no stock correction: the 10 stays on the row and no closing movement is booked.
    EXPECT_DOUBLE_EQ(one<double>("SELECT qty_on_hand FROM stock_items WHERE local_id = ?1", cola.local_id), 10);
    EXPECT_EQ(movements(cola.local_id), std::vector<std::string>{"opening 10"}) << "the ledger stays";
    const auto item_rows = pending("stock_item", cola.local_id);
    ASSERT_EQ(item_rows.size(), 1U);
    EXPECT_EQ(item_rows[0].substr(0, cola.uid->size() + 3), *cola.uid + ":2 ");
    EXPECT_NE(item_rows[0].find(R"("deleted":true)"), std::string::npos) << item_rows[0];

    const struct {
        std::int64_t line;
        std::int64_t deleted;
        std::int64_t rev;
        std::size_t queued;
    } lines[] = {{1, 1, 2, 1}, {2, 1, 4, 1}, {3, 1, 4, 0}, {4, 0, 1, 0}};
    for (const auto& l : lines) {
        EXPECT_EQ(one<std::int64_t>("SELECT deleted FROM recipes WHERE local_id = ?1", l.line), l.deleted) << l.line;
        EXPECT_EQ(one<std::int64_t>("SELECT rev FROM recipes WHERE local_id = ?1", l.line), l.rev) << l.line;
        EXPECT_EQ(pending("recipe", l.line).size(), l.queued) << l.line;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'recipe.upsert'"), 2);

    // The second delete finds no live item. The checks after it repeat earlier values to show that
    // neither the recipe queue nor the item's rev moved.
    auto again = delete_stock_item(conn(), cola.local_id, now_);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().full(), fmt::format("stok kalemi bulunamadi: {}", cola.local_id));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'recipe.upsert'"), 2);
    EXPECT_EQ(one<std::int64_t>("SELECT rev FROM stock_items WHERE local_id = ?1", cola.local_id), 2);

    auto row = stock_item_row(conn(), cola.local_id);
    EXPECT_FALSE(row) << "a deleted item is unknown from now on";
    EXPECT_EQ(names(list_stock_items(conn())), std::vector<std::string>{"Buz"});
}

TEST_F(StockItemsStore, WritesAreRefusedWithTheStockCapabilityOff) {
    // Made while the capability is still on, since create() expects success.
    const StockItem item = create({std::nullopt, "Un", "kg", 1, std::nullopt, 0});
    put("cap_stock", "0");
    const std::string off = "Bu işlem için yetkiniz yok (stok yönetimi kapalı)";
    auto created = create_stock_item(conn(), {std::nullopt, "Şeker", "kg", 1, std::nullopt, 0}, now_);
    auto edited = update_stock_item(conn(), item.local_id, {std::nullopt, "Un", "kg", 9, std::nullopt, 0}, now_);
    auto deleted = delete_stock_item(conn(), item.local_id, now_);
    ASSERT_FALSE(created);
    ASSERT_FALSE(edited);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(created.error().full(), off);
    EXPECT_EQ(edited.error().full(), off);
    EXPECT_EQ(deleted.error().full(), off);
    EXPECT_EQ(count("SELECT COUNT(*) FROM stock_items"), 1);
    EXPECT_EQ(one<std::int64_t>("SELECT rev FROM stock_items WHERE local_id = ?1", item.local_id), 1);
    EXPECT_EQ(names(list_stock_items(conn())), std::vector<std::string>{"Un"}) << "the lists stay open";
}

TEST_F(StockItemsStore, ListIsByNameInByteOrderThenById) {
    // Inserted in this order into an empty table, the names get local_id 1 to 7, which the numbers
    // after # refer to. The two rows named a tie and fall back to the id, 3 before 5.
    for (const char* name : {"b", "Çay", "a", "B", "a", "Zeytin", "Ölü"}) {
        create({std::nullopt, name, "adet", 0, std::nullopt, 0});
    }
    sql("UPDATE stock_items SET deleted = 1 WHERE name = 'Ölü'");
    auto items = list_stock_items(conn());
    ASSERT_TRUE(items) << items.error().full();
    std::vector<std::string> seen;
    for (const auto& i : *items) seen.push_back(fmt::format("{}#{}", i.name, i.local_id));
    // Upper case before lower case, and letters outside ASCII after both.
    EXPECT_EQ(seen, (std::vector<std::string>{"B#4", "Zeytin#6", "a#3", "a#5", "b#1", "Çay#2"}));
}

TEST_F(StockItemsStore, LowListsDeepestShortfallFirst) {
    // The order goes by quantity minus threshold: Ayran is -3 - 2 = -5, Kola 1 - 2 = -1 and Su 2 -
    // 2 = 0, which still counts as low. Silinmiş would lead with -10 if it were not deleted, and
    // Sucuk at -50 shows that an item without a threshold is not listed however far it falls.
    const struct {
        const char* name;
        double qty;
        std::optional<double> threshold;
    } items[] = {
        {"Kola", 1, 2},     {"Ayran", -3, 2}, {"Su", 2, 2},    {"Çay", 5, 2},
        {"Sucuk", -50, {}}, {"Buz", 0, 1},    {"Ekmek", 1, 2}, {"Silinmiş", -9, 1},
    };
    for (const auto& i : items) create({std::nullopt, i.name, "adet", i.qty, i.threshold, 0});
    sql("UPDATE stock_items SET deleted = 1 WHERE name = 'Silinmiş'");
    // Ayran -5, then Buz, Ekmek and Kola at -1 by name, then Su at its threshold; Çay is above it and Sucuk has
    // none.
    EXPECT_EQ(names(low_stock_items(conn())), (std::vector<std::string>{"Ayran", "Buz", "Ekmek", "Kola", "Su"}));
}

}  // namespace
}  // namespace tavolin::stock
