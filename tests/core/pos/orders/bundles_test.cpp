/*
 * Checks how many units of an item are covered by the bundles sold in a session, and how much
 * money is credited for them. The database tests write bundle rows, a session, its orders and its
 * lines, then call both readers on that session. The two results must agree, since the credit is
 * the covered quantity times the average price paid for the item.
 */
#include "core/pos/orders/bundles.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tests/core/pos/orders/orders_fixture.hpp"

namespace tavolin::orders {
namespace {

class BundleUsage : public testing::OrdersFixture {
protected:
    void SetUp() override {
        OrdersFixture::SetUp();
        sql("INSERT INTO menu_items (id, name) VALUES (100, 'Kutu menü'), (101, 'Aile menü'), (200, 'Kola'), "
            "(201, 'Patates')");
    }
    // The limit counts units per bundle sold; nullopt is stored as NULL and lifts the limit.
    void bundle(std::int64_t bundle_id, std::int64_t included, std::optional<std::int64_t> limit,
                bool deleted = false) {
        sql("INSERT INTO menu_item_bundles (bundle_item_id, included_item_id, qty_limit, deleted, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, '2026-03-01T09:00:00+00:00')",
            bundle_id, included, limit, deleted);
    }
    std::vector<bundle_usage_row> usage(std::int64_t session) {
        auto rows = bundle_included_usage(conn(), session);
        EXPECT_TRUE(rows) << rows.error().full();
        return rows ? *rows : std::vector<bundle_usage_row>{};
    }
    // A failed read gives -1, which no credit expected here equals.
    double credit(std::int64_t session) {
        auto c = session_item_totals(conn(), session);
        EXPECT_TRUE(c) << c.error().full();
        return c ? *c : -1;
    }
};

TEST_F(BundleUsage, AllowanceExtraAndCredit) {
    // Two bundles at one drink each cover 2 of the 3 sold and leave 1 extra. The drinks cost 90 /
    // 3 = 30 on average, so the credit is 2 x 30 = 60.
    bundle(100, 200, 1);
    bundle(100, 201, 2);  // allowed but not ordered: no row
    const auto s = add_session(add_table(1));
    const auto o = add_order(s, 90, 90);
    add_line(o, 100, 2, 0, 0);
    add_line(o, 200, 3, 30, 90);
    EXPECT_EQ(usage(s), (std::vector<bundle_usage_row>{{2, "Kola", 200, 3, 2, 1}}));
    EXPECT_DOUBLE_EQ(credit(s), 60.0);

    // A second bundle whose row has no limit makes the drink unlimited.
    bundle(101, 200, std::nullopt);
    add_line(o, 101, 1, 0, 0);
    EXPECT_EQ(usage(s), (std::vector<bundle_usage_row>{{std::nullopt, "Kola", 200, 3, 3, 0}}));
    EXPECT_DOUBLE_EQ(credit(s), 90.0);
}

// Counting the deleted row would add 5 to the allowance and counting the void order would add 3,
// so either would show in the result. Without them one of the two drinks is covered, at (30 + 20)
// / 2 = 25.
TEST_F(BundleUsage, AveragePriceRemovedRowsAndVoidOrders) {
    bundle(100, 200, 1);
    bundle(101, 200, 5, true);  // removed: grants nothing and is no bundle
    const auto s = add_session(add_table(2));
    const auto o = add_order(s, 50, 50);
    add_line(o, 100, 1, 0, 0);
    add_line(o, 101, 1, 0, 0);
    add_line(o, 200, 1, 30, 30);
    add_line(o, 200, 1, 20, 20);
    const auto voided = add_order(s, 90, 90, "void");
    add_line(voided, 100, 3, 0, 0);
    add_line(voided, 200, 3, 30, 90);
    EXPECT_EQ(usage(s), (std::vector<bundle_usage_row>{{1, "Kola", 200, 2, 1, 1}}));
    EXPECT_DOUBLE_EQ(credit(s), 25.0);

    // A drink sold in a session without a bundle yields no row, although bundle rows for it exist.
    const auto plain = add_session(add_table(3));
    add_line(add_order(plain, 30, 30), 200, 1, 30, 30);
    EXPECT_TRUE(usage(plain).empty());
    EXPECT_DOUBLE_EQ(credit(plain), 0.0);
}

TEST_F(BundleUsage, TwoBundlesAddTheirAllowances) {
    bundle(100, 200, 1);
    bundle(101, 200, 2);
    const auto s = add_session(add_table(4));
    const auto o = add_order(s, 130, 130);
    add_line(o, 100, 2, 0, 0);
    add_line(o, 101, 1, 0, 0);
    add_line(o, 200, 3, 30, 90);
    add_line(o, 200, 2, 20, 40);
    // Allowance 2 x 1 + 1 x 2 = 4 of 5 drinks; credited at the average paid, 130 / 5 = 26.
    EXPECT_EQ(usage(s), (std::vector<bundle_usage_row>{{4, "Kola", 200, 5, 4, 1}}));
    EXPECT_DOUBLE_EQ(credit(s), 104.0);

    // Fewer drinks than the allowance: all are covered.
    const auto few = add_session(add_table(5));
    const auto o2 = add_order(few, 30, 30);
    add_line(o2, 100, 2, 0, 0);
    add_line(o2, 101, 1, 0, 0);
    add_line(o2, 200, 1, 30, 30);
    EXPECT_EQ(usage(few), (std::vector<bundle_usage_row>{{4, "Kola", 200, 1, 1, 0}}));
    EXPECT_DOUBLE_EQ(credit(few), 30.0);
}

TEST_F(BundleUsage, RowsAsTheBillScreenReadsThem) {
    // The initialiser order is limit, name, item id, sold, included, extra, while the JSON puts
    // the item id first. A missing limit must be written as null, not left out.
    const std::vector<bundle_usage_row> rows = {{4, "Kola", 200, 5, 4, 1}, {std::nullopt, "", 201, 2, 2, 0}};
    EXPECT_EQ(nlohmann::ordered_json(rows).dump(),
              R"([{"included_item_id":200,"name":"Kola","limit":4,"sold_qty":5,"included_qty":4,"extra_qty":1},)"
              R"({"included_item_id":201,"name":"","limit":null,"sold_qty":2,"included_qty":2,"extra_qty":0}])");
}

}  // namespace
}  // namespace tavolin::orders
