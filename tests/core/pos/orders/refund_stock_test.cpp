/*
 * Covers the stock and VAT side of a refund. The stock tests sell an order through its recipes,
 * then apply refunds in sequence and compare the quantities on hand and the recorded movements;
 * each refund may handle only what earlier ones left. The VAT tests split a refunded amount over
 * the rates of the order's lines, and the fiscal line tests turn such a split into receipt lines
 * in kurus. The remaining tests cover the parsing of refund lines and the choice of lines that
 * move stock.
 */
#include "core/pos/orders/refund_stock.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.hpp"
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
        // The sale takes 3 × 0.2 + 2 × 0.1 = 0.8 of flour and 3 × 0.05 = 0.15 of cheese, leaving
        // 9.2 and 9.85. Its movements carry the reason "sale", which the cases later use to return
        // to this state.
        const std::vector<StockLine> sold = {{1, 3}, {2, 2}};
        ASSERT_TRUE(deduct_recipe_stock(conn(), "ord-1", sold, "sale", -1, now_));
    }
    std::int64_t stock(double qty) {
        sql("INSERT INTO stock_items (name, unit, qty_on_hand, updated_at) VALUES ('x', 'kg', ?1, 'x')", qty);
        // The id must be fetched right after the insert, since another insert on the connection
        // would replace it.
        return conn().last_insert_rowid();
    }
    double on_hand(std::int64_t id) {
        return value<double>("SELECT qty_on_hand FROM stock_items WHERE local_id = ?1", id);
    }
    // An ingredient without movements of that reason sums to 0 through COALESCE; -1 stands for a
    // failed query.
    double sum(std::int64_t id, std::string_view reason) {
        auto v = conn().query_value<double>(
            "SELECT COALESCE(SUM(delta), 0) FROM stock_movements WHERE stock_item_id = ?1 AND reason = ?2", id, reason);
        return v && *v ? **v : -1;
    }
    struct Refund {
        std::optional<std::string_view> disposition;
        // Full refunds in the cases pass no lines, so their quantities have to come from what the
        // order took and earlier refunds already handled.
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
    // Waste leaves the quantity on hand alone, because the sale already took the goods, and only
    // records a negative movement. Take two wasted börek followed by a full restock: 0.4 of flour
    // is wasted, and the other 0.4 of the 0.8 sold comes back, giving 9.6. For cheese 0.1 is
    // wasted and 0.05 returns, giving 9.9.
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
        // The quantity is rebuilt as the opening 10 plus the sale's negative deltas. This works
        // only after the other movements are deleted, since waste rows would lower the sum without
        // having lowered the stock.
        sql("UPDATE stock_items SET qty_on_hand = 10 + (SELECT SUM(delta) FROM stock_movements m "
            "WHERE m.stock_item_id = stock_items.local_id)");
        // Order matters here: each refund is measured against the movements that the ones before
        // it recorded.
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
    // Matching is case-sensitive, and a word that isn't recognised becomes no disposition, which
    // moves no stock, rather than an error.
    EXPECT_EQ(normalize_stock_disposition("Waste"), std::nullopt);
    EXPECT_EQ(normalize_stock_disposition(""), std::nullopt);
    EXPECT_EQ(normalize_stock_disposition(std::nullopt), std::nullopt);
}

// An order of 60 at 10 % and 40 at 20 %, with a void line that counts nowhere.
class RefundVat : public testing::OrdersFixture {
protected:
    void SetUp() override {
        OrdersFixture::SetUp();
        order_ = add_order(0, 100, 100);
        for (auto [rate, total] : {std::pair{10.0, 60.0}, std::pair{20.0, 40.0}, std::pair{1.0, 500.0}}) {
            const auto line = add_line(order_, std::nullopt, 1, total, total);
            sql("UPDATE order_items SET vat_rate = ?2 WHERE local_id = ?1", line, rate);
        }
        // The rate 1 belongs to the 500 line only, so it serves to pick out the line to void. If
        // that line counted, the shares below would be far off.
        sql("UPDATE order_items SET status = 'void' WHERE vat_rate = 1");
    }
    // A failed call is recorded as a test failure; an empty result by itself means that there is
    // no breakdown to store.
    std::optional<std::string> breakdown(double amount, double total = 100) {
        auto b = refund_vat_breakdown(conn(), order_, amount, total);
        EXPECT_TRUE(b);
        return b ? *b : std::nullopt;
    }
    std::int64_t order_ = 0;
};

TEST_F(RefundVat, TheShareOfEachRateIsCappedAtItsGross) {
    // A refund of 50 out of 100 is half, so each rate gives half of its gross: 30 of 60 and 20 of
    // 40.
    EXPECT_EQ(breakdown(50), R"([{"gross":30.0,"rate":10.0},{"gross":20.0,"rate":20.0}])");
    // 250 would be two and a half times the order; each share stops at the gross sold at its rate.
    EXPECT_EQ(breakdown(250), R"([{"gross":60.0,"rate":10.0},{"gross":40.0,"rate":20.0}])");
    EXPECT_EQ(breakdown(0), std::nullopt);
    // A zero order total gives no breakdown, as there is nothing to take a share of.
    EXPECT_EQ(breakdown(10, 0), std::nullopt);
    // Lines without a stored rate count at the quick-sale rate.
    sql("UPDATE order_items SET vat_rate = NULL WHERE vat_rate = 20");
    put("quick_sale_vat_rate", "8");
    // The 40 line now counts at 8 %, which also moves it to the front, since the rows are ordered
    // by rate.
    EXPECT_EQ(breakdown(50), R"([{"gross":20.0,"rate":8.0},{"gross":30.0,"rate":10.0}])");
    sql("UPDATE order_items SET status = 'void'");
    EXPECT_EQ(breakdown(50), std::nullopt);
}

TEST(FiscalRefundLines, OneLinePerRowWorthMoreThanATenthOfAKurus) {
    struct Case {
        std::string_view name;
        std::optional<std::string> breakdown;
        std::string lines;
    };
    // Gross is in lira and the line in whole kurus, so 20.004 becomes 2000. The cut is made before
    // rounding: 0.001 lira is exactly a tenth of a kurus and is left out, while 0.002 stays in
    // although it rounds to 0. The vat field is rounded and held between 0 and 65535, so 7.5 turns
    // into 8 and -3 into 0, but the name keeps the rate as given.
    const std::vector<Case> cases = {
        {"two rates", R"([{"gross":30.0,"rate":10.0},{"gross":20.004,"rate":20}])",
         R"([{"name":"IADE %10","qty":1,"unit_price_gross_kurus":3000,"vat":10},)"
         R"({"name":"IADE %20","qty":1,"unit_price_gross_kurus":2000,"vat":20}])"},
        {"a tenth of a kurus is left out", R"([{"gross":0.001,"rate":10},{"gross":0.002,"rate":1}])",
         R"([{"name":"IADE %1","qty":1,"unit_price_gross_kurus":0,"vat":1}])"},
        {"rates held to the field", R"([{"gross":1,"rate":-3},{"gross":1,"rate":70000.4},{"gross":1,"rate":7.5}])",
         R"([{"name":"IADE %-3","qty":1,"unit_price_gross_kurus":100,"vat":0},)"
         R"({"name":"IADE %70000.4","qty":1,"unit_price_gross_kurus":100,"vat":65535},)"
         R"({"name":"IADE %7.5","qty":1,"unit_price_gross_kurus":100,"vat":8}])"},
        {"rows without numbers are skipped", R"([{"gross":1,"rate":null},{"gross":"1","rate":10},{"rate":10},3])",
         "[]"},
        {"no breakdown", std::nullopt, "[]"},
        {"not an array", R"({"gross":1,"rate":10})", "[]"},
        {"not JSON", "[{", "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json lines = nlohmann::json::array();
        for (auto& l : fiscal_refund_lines(c.breakdown)) lines.push_back(l);
        EXPECT_EQ(json::write_compact_sorted(lines), c.lines);
    }
}

TEST(RefundLineInputs, ObjectsOrArraysWithTheirDefaults) {
    // A line may be an object or an array read by position: name, quantity, amount, menu item id.
    // Left-out values become 1, 0 and none, but an explicit quantity of 0 is kept.
    auto read = read_refund_line_inputs(std::string_view(
        R"([{"name":"Çay","qty":2,"amount":9.5,"menu_item_id":3,"other":1},["Su"],["Ayran",0,4,null],{"name":"X","menu_item_id":null}])"));
    ASSERT_TRUE(read) << read.error().full();
    EXPECT_EQ(
        *read,
        (std::vector<RefundLineInput>{
            {"Çay", 2, 9.5, 3}, {"Su", 1, 0, std::nullopt}, {"Ayran", 0, 4, std::nullopt}, {"X", 1, 0, std::nullopt}}));
    // One bad entry fails the whole read with an error, so a refund can't go through with part of
    // its lines. Among the cases are a missing name, a fractional quantity, a fifth array element
    // and an amount given as text.
    for (std::string_view bad : {R"([{"qty":1}])", R"([["Su",1.5]])", R"([["a",1,2,3,4]])", R"([[]])", R"([1])",
                                 R"({"name":"x"})", R"([{"name":"x","amount":"1"}])", "[{"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(read_refund_line_inputs(bad));
    }
}

TEST(RefundStockLines, APartialRefundMovesTheItemsWithUnits) {
    // Line b has no units and c no menu item, so neither can move stock. Lines a and d share item
    // 5 and stay two separate entries, 2 and 1, without being merged.
    const std::vector<RefundLineInput> lines = {
        {"a", 2, 1, 5}, {"b", 0, 1, 6}, {"c", 3, 1, std::nullopt}, {"d", 1, 0, 5}};
    const auto stock = partial_stock_lines(lines);
    ASSERT_EQ(stock.size(), 2u);
    EXPECT_EQ(stock[0].menu_item_id, 5);
    EXPECT_EQ(stock[0].qty, 2);
    EXPECT_EQ(stock[1].qty, 1);
}

TEST_F(RefundStock, AFullRefundTakesWhatEarlierStockRefundsLeft) {
    // The order holds four of item 1 over two lines, two of item 2 and two without a menu item.
    const auto order = add_order(0, 0, 0);
    add_line(order, 1, 3, 1, 3);
    add_line(order, 1, 1, 1, 1);
    add_line(order, 2, 2, 1, 2);
    add_line(order, std::nullopt, 2, 1, 2);
    const auto refund = [&](std::string_view lines, std::optional<std::string_view> disposition) {
        sql("INSERT INTO refunds (order_local_id, day, created_at, amount_cents, method, scope, lines_json, "
            "stock_disposition) VALUES (?1, 'd', 'c', 1, 'nakit', 'partial', ?2, ?3)",
            order, lines, disposition);
    };
    // Restocked and wasted units both count as handled. That takes item 1 from 4 to 3, item 2 from
    // 2 to nothing and the lines without an item from 2 to 1; item 99 isn't on the order and has
    // no effect.
    refund(R"([{"name":"a","qty":1,"amount":1,"menu_item_id":1}])", "restock");
    refund(R"([{"name":"b","qty":2,"amount":1,"menu_item_id":2},["c",1,1,null],["z",5,1,99]])", "waste");
    refund(R"([{"name":"a","qty":3,"amount":1,"menu_item_id":1}])", std::nullopt);  // moved no stock
    // Lines that can't be parsed take nothing off and don't fail the calculation.
    refund("not json", "restock");
    auto left = remaining_stock_lines(conn(), order);
    ASSERT_TRUE(left) << left.error().full();
    std::vector<std::pair<std::optional<std::int64_t>, std::int64_t>> got;
    for (const auto& l : *left) got.emplace_back(l.menu_item_id, l.qty);
    // Item 2 is missing because nothing of it is left, and the two lines of item 1 come back as
    // one entry.
    EXPECT_EQ(got, (std::vector<std::pair<std::optional<std::int64_t>, std::int64_t>>{{std::nullopt, 1}, {1, 3}}));
}

}  // namespace
}  // namespace tavolin::orders
