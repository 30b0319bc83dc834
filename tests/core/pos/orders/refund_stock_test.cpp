#include "core/pos/orders/refund_stock.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/core/pos/orders/orders_fixture.hpp"

namespace tavolin::orders {
namespace {

using store::testing::at;

// An order of 3 börek and 2 poğaça: both use flour (0.2 and 0.1 a piece), the börek also cheese (0.05).
class RefundStock : public testing::OrdersFixture {
protected:
    void SetUp() override {
        OrdersFixture::SetUp();
        sql("INSERT INTO menu_items (id, name, uid) VALUES (1, 'Börek', 'u-borek'), (2, 'Poğaça', 'u-pogaca')");
        flour_ = stock(10);
        cheese_ = stock(10);
        sql("INSERT INTO recipes (menu_item_id, stock_item_id, qty_per_unit, updated_at) VALUES (1, ?1, 0.2, 'x'), "
            "(1, ?2, 0.05, 'x'), (2, ?1, 0.1, 'x')",
            flour_, cheese_);
        const std::vector<StockLine> sold = {{1, 3}, {2, 2}};
        ASSERT_TRUE(deduct_recipe_stock(conn(), "ord-1", sold, "sale", -1, now_));
    }
    std::int64_t stock(double qty) {
        sql("INSERT INTO stock_items (name, unit, qty_on_hand, updated_at) VALUES ('x', 'kg', ?1, 'x')", qty);
        return conn().last_insert_rowid();
    }
    double on_hand(std::int64_t id) {
        return value<double>("SELECT qty_on_hand FROM stock_items WHERE local_id = ?1", id);
    }
    double sum(std::int64_t id, std::string_view reason) {
        auto v = conn().query_value<double>(
            "SELECT COALESCE(SUM(delta), 0) FROM stock_movements WHERE stock_item_id = ?1 AND reason = ?2", id, reason);
        return v && *v ? **v : -1;
    }
    struct Refund {
        std::optional<std::string_view> disposition;
        bool full;
        std::vector<StockLine> lines;
    };

    std::int64_t flour_ = 0;
    std::int64_t cheese_ = 0;
    const SysTime now_ = at("2026-03-01T12:30:00+00:00");
};

TEST_F(RefundStock, EachRefundMovesOnlyWhatEarlierOnesLeft) {
    struct Case {
        std::string_view name;
        std::vector<Refund> refunds;
        double flour_after;   // on hand after the refunds; 9.2 after the sale
        double cheese_after;  // 9.85 after the sale
        double flour_wasted;
    };
    const std::vector<Case> cases = {
        {"partial restock of one börek", {{"restock", false, {{1, 1}}}}, 9.4, 9.9, 0},
        {"full restock after a partial one", {{"restock", false, {{1, 1}}}, {"restock", true, {}}}, 10, 10, 0},
        {"a second full restock adds nothing", {{"restock", true, {}}, {"restock", true, {}}}, 10, 10, 0},
        {"full waste of two lines sharing the flour", {{"waste", true, {}}}, 9.2, 9.85, -0.8},
        {"full waste after a partial waste", {{"waste", false, {{2, 1}}}, {"waste", true, {}}}, 9.2, 9.85, -0.8},
        {"full restock after a partial waste keeps the wasted unit out",
         {{"waste", false, {{1, 2}}}, {"restock", true, {}}},
         9.6,
         9.9,
         -0.4},
        {"a second full waste wastes nothing more", {{"waste", true, {}}, {"waste", true, {}}}, 9.2, 9.85, -0.8},
        {"an unknown disposition moves nothing", {{"Waste", true, {}}, {std::nullopt, true, {}}}, 9.2, 9.85, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Back to the state right after the sale.
        sql("DELETE FROM stock_movements WHERE reason != 'sale'");
        sql("UPDATE stock_items SET qty_on_hand = 10 + (SELECT SUM(delta) FROM stock_movements m "
            "WHERE m.stock_item_id = stock_items.local_id)");
        for (const auto& r : c.refunds) {
            ASSERT_TRUE(apply_refund_stock_disposition(conn(), "ord-1", r.lines, r.disposition, r.full, now_));
        }
        EXPECT_NEAR(on_hand(flour_), c.flour_after, 1e-9);
        EXPECT_NEAR(on_hand(cheese_), c.cheese_after, 1e-9);
        EXPECT_NEAR(sum(flour_, "waste"), c.flour_wasted, 1e-9);
    }
}

TEST(RefundDisposition, OnlyTheTwoExactWordsCount) {
    EXPECT_EQ(normalize_stock_disposition("waste"), "waste");
    EXPECT_EQ(normalize_stock_disposition("restock"), "restock");
    EXPECT_EQ(normalize_stock_disposition("Waste"), std::nullopt);
    EXPECT_EQ(normalize_stock_disposition(""), std::nullopt);
    EXPECT_EQ(normalize_stock_disposition(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tavolin::orders
