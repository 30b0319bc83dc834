#include "core/pos/orders/stock_deduction.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tests/core/pos/orders/orders_fixture.hpp"

namespace tavolin::orders {
namespace {

using store::testing::at;
using Moves = std::vector<std::tuple<std::int64_t, double, std::string>>;

class RecipeStock : public testing::OrdersFixture {
protected:
    void item(std::int64_t id, std::string_view uid, bool box = false,
              std::optional<std::string> companions = std::nullopt) {
        sql("INSERT INTO menu_items (id, name, uid, is_box_menu, companions_json) VALUES (?1, 'Ürün', ?2, ?3, ?4)", id,
            uid, box, companions);
    }
    std::int64_t stock(double qty) {
        sql("INSERT INTO stock_items (name, unit, qty_on_hand, updated_at) VALUES ('Un', 'kg', ?1, "
            "'2026-03-01T08:00:00+00:00')",
            qty);
        return conn().last_insert_rowid();
    }
    void recipe(std::int64_t menu_item, std::int64_t stock_item, double per_unit, bool deleted = false) {
        sql("INSERT INTO recipes (menu_item_id, stock_item_id, qty_per_unit, updated_at, deleted) "
            "VALUES (?1, ?2, ?3, '2026-03-01T08:00:00+00:00', ?4)",
            menu_item, stock_item, per_unit, deleted);
    }
    Status deduct(std::vector<StockLine> lines, std::string_view reason = "sale", double multiplier = -1) {
        return deduct_recipe_stock(conn(), "ord-1", lines, reason, multiplier, now_);
    }
    // Every movement in the order written: (stock item, delta, reason), each checked for the order and the time.
    Moves moves() {
        Moves out;
        auto stmt = conn().prepare(
            "SELECT stock_item_id, delta, reason, ref_order_uid, created_at FROM stock_movements ORDER BY local_id");
        EXPECT_TRUE(stmt);
        if (!stmt) return out;
        while (*stmt->step()) {
            EXPECT_EQ(*stmt->get<std::string>(3), "ord-1");
            EXPECT_EQ(*stmt->get<std::string>(4), "2026-03-01T12:30:00+00:00");
            out.emplace_back(*stmt->get<std::int64_t>(0), *stmt->get<double>(1), *stmt->get<std::string>(2));
        }
        return out;
    }
    double on_hand(std::int64_t id) {
        return value<double>("SELECT qty_on_hand FROM stock_items WHERE local_id = ?1", id);
    }

    const SysTime now_ = at("2026-03-01T12:30:00+00:00");
};

TEST_F(RecipeStock, SaleTakesTheRecipeOffTheStock) {
    const auto flour = stock(10);
    const auto sugar = stock(10);
    item(1, "u-borek");
    recipe(1, flour, 0.2);
    recipe(1, sugar, 0);  // an amount of 0 moves nothing
    const auto salt = stock(10);
    recipe(1, salt, 5, true);  // a removed line neither
    item(2, "u-cay");          // no recipe at all
    recipe(99, flour, 1);      // recipe rows of an item whose row is gone
    ASSERT_TRUE(deduct({{1, 3}, {2, 4}, {std::nullopt, 2}, {1, 0}, {99, 1}}));
    ASSERT_EQ(moves().size(), 1u);
    EXPECT_EQ(std::get<0>(moves()[0]), flour);
    EXPECT_NEAR(std::get<1>(moves()[0]), -0.6, 1e-12);
    EXPECT_EQ(std::get<2>(moves()[0]), "sale");
    EXPECT_NEAR(on_hand(flour), 9.4, 1e-12);
    EXPECT_EQ(on_hand(sugar), 10);
    EXPECT_EQ(on_hand(salt), 10);

    // A refund of the same line gives back exactly what the sale took.
    ASSERT_TRUE(deduct({{1, 3}}, "refund_restock", +1));
    EXPECT_NEAR(on_hand(flour), 10, 1e-12);
    EXPECT_EQ(std::get<2>(moves().back()), "refund_restock");
}

TEST_F(RecipeStock, BoxMenuMovesItsCompanionsBeforeItsOwnRecipe) {
    const auto bun = stock(100);
    const auto potato = stock(100);
    const auto box = stock(100);
    item(10, "u-burger");
    item(11, "u-patates");
    recipe(10, bun, 1);
    recipe(11, potato, 0.15);
    // The burger menu contains the burger once and fries twice, and takes a box; the object form and the array form
    // may be mixed, a missing qty is 1, and companions that are unknown or not positive are passed over.
    item(20, "u-menu", true,
         R"([{"menu_item_uid":"u-burger"},["u-patates",2],{"menu_item_uid":"u-yok","qty":1},)"
         R"({"menu_item_uid":"u-burger","qty":0},{"menu_item_uid":"u-burger","qty":-1}])");
    recipe(20, box, 1);
    // The fries also share the potato with a side order on the same order.
    ASSERT_TRUE(deduct({{20, 2}, {11, 1}}));
    const Moves want = {{bun, -2.0, "sale"}, {potato, -0.6, "sale"}, {box, -2.0, "sale"}, {potato, -0.15, "sale"}};
    ASSERT_EQ(moves().size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(std::get<0>(moves()[i]), std::get<0>(want[i])) << i;
        EXPECT_NEAR(std::get<1>(moves()[i]), std::get<1>(want[i]), 1e-12) << i;
    }
    EXPECT_NEAR(on_hand(potato), 100 - 0.75, 1e-9);
}

TEST_F(RecipeStock, CompanionListsThatDoNotReadMoveOnlyTheOwnRecipe) {
    struct Case {
        std::string_view name;
        std::optional<std::string> companions;
        bool box;
    };
    const std::vector<Case> cases = {
        {"not JSON", "[{", true},
        {"not a list", R"({"menu_item_uid":"u-cay"})", true},
        {"one entry without a uid spoils the list", R"([{"menu_item_uid":"u-cay"},{"qty":2}])", true},
        {"qty as text spoils the list", R"([{"menu_item_uid":"u-cay","qty":"2"}])", true},
        {"NULL companions", std::nullopt, true},
        {"companions on an item that is no box menu", R"([{"menu_item_uid":"u-cay"}])", false},
    };
    const auto tea = stock(50);
    const auto cup = stock(50);
    item(1, "u-cay");
    recipe(1, tea, 1);
    std::int64_t id = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql("DELETE FROM stock_movements");
        ++id;
        item(id, "u-box-" + std::to_string(id), c.box, c.companions);
        recipe(id, cup, 1);
        ASSERT_TRUE(deduct({{id, 1}}));
        ASSERT_EQ(moves().size(), 1u);
        EXPECT_EQ(std::get<0>(moves()[0]), cup);
    }
}

TEST_F(RecipeStock, NestingStopsFiveLevelsBelowTheSoldItem) {
    // A box menu that contains itself moves its own recipe for depths 0 to 5: six times.
    const auto cup = stock(100);
    item(1, "u-self", true, R"([{"menu_item_uid":"u-self"}])");
    recipe(1, cup, 1);
    ASSERT_TRUE(deduct({{1, 1}}));
    EXPECT_EQ(moves().size(), 6u);
    EXPECT_EQ(on_hand(cup), 94);

    // A chain of seven boxes: the sold one and five levels below it move, the seventh does not.
    sql("DELETE FROM stock_movements");
    std::vector<std::int64_t> stocks;
    for (int level = 0; level < 7; ++level) {
        const std::int64_t id = 200 + level;
        const std::string next = fmt::format(R"([{{"menu_item_uid":"u-chain-{}"}}])", level + 1);
        item(id, fmt::format("u-chain-{}", level), true, next);
        stocks.push_back(stock(10));
        recipe(id, stocks.back(), 1);
    }
    ASSERT_TRUE(deduct({{200, 1}}));
    const auto m = moves();
    ASSERT_EQ(m.size(), 6u);
    // Deepest first: companions move before the item's own recipe.
    for (std::size_t i = 0; i < m.size(); ++i) EXPECT_EQ(std::get<0>(m[i]), stocks[5 - i]) << i;
    EXPECT_EQ(on_hand(stocks[6]), 10);
}

TEST_F(RecipeStock, ADatabaseFailureEndsTheCall) {
    const auto flour = stock(10);
    item(1, "u-borek");
    recipe(1, flour, 0.2);
    sql("DROP TABLE stock_movements");
    EXPECT_FALSE(deduct({{1, 1}}));
    EXPECT_EQ(on_hand(flour), 10);
}

}  // namespace
}  // namespace tavolin::orders
