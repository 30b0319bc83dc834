/*
 * Pins how split_by_business divides one refund's cents between businesses. Each case stores a
 * refund on the same order from SetUp and compares the returned shares, order included. When the
 * refund's lines all name an item, their amounts decide; otherwise the whole sum is divided by the
 * order's 60:40 weights.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "core/pos/business/split.hpp"
#include "tests/core/pos/orders/orders_fixture.hpp"

namespace tavolin::business {
namespace {

// An order of 60.00 of business 1 (items 1 and 3) and 40.00 of business 2 (item 2), and a void line of item 3
// booked to business 2.
class RefundSplit : public orders::testing::OrdersFixture {
protected:
    void SetUp() override {
        OrdersFixture::SetUp();
        // Must come first: line and refund both bind order_.
        order_ = add_order(0, 100, 100);
        line(1, 50, 1);
        line(2, 40, 2);
        line(3, 10, 1);
        // Added after the live line of item 3, so the first line found for that item belongs to
        // business 1. Its 25.00 must stay out of the weights, or they would be 60:65.
        const auto gone = line(3, 25, 2);
        sql("UPDATE order_items SET status = 'void' WHERE local_id = ?1", gone);
    }
    std::int64_t line(std::optional<std::int64_t> item, double total, std::int64_t business) {
        const auto id = add_line(order_, item, 1, total, total);
        sql("UPDATE order_items SET business_id = ?2 WHERE local_id = ?1", id, business);
        return id;
    }
    std::int64_t refund(std::int64_t cents, std::string_view scope, std::string_view lines) {
        sql("INSERT INTO refunds (order_local_id, day, created_at, amount_cents, method, scope, lines_json) VALUES "
            "(?1, '2026-03-01', 'x', ?2, 'nakit', ?3, ?4)",
            order_, cents, scope, lines);
        return conn().last_insert_rowid();
    }
    std::int64_t order_ = 0;
};

TEST_F(RefundSplit, ByLinesWhenEveryLineNamesAnItemElseByWeight) {
    struct Case {
        std::string_view name;
        std::int64_t cents;
        std::string_view scope;
        std::string_view lines;
        std::vector<RefundShare> expected;
    };
    // Lines come as objects or as arrays of name, quantity, amount and item. One line without an
    // item sends the whole refund to the weights: 1001 cents give 600.6 and 400.4, expected as 601
    // and 400, which still add up to 1001. An item missing from the order keeps its amount under
    // nullopt, listed first.
    const std::vector<Case> cases = {
        {"lines of both businesses",
         3001,
         "partial",
         R"([{"name":"a","qty":1,"amount":20.01,"menu_item_id":1},{"name":"b","qty":1,"amount":10,"menu_item_id":2}])",
         {{1, 2001}, {2, 1000}}},
        {"the first line of an item decides, void or not", 500, "partial", R"([["c",1,5,3]])", {{1, 500}}},
        {"an item the order does not have",
         700,
         "partial",
         R"([["x",1,2,99],["a",1,5,1]])",
         {{std::nullopt, 200}, {1, 500}}},
        {"a line without an item weighs",
         1001,
         "partial",
         R"([["a",1,5,1],["free",1,5.01,null]])",
         {{1, 601}, {2, 400}}},
        {"a full refund weighs", 5000, "full", "[]", {{1, 3000}, {2, 2000}}},
        {"a partial refund without lines weighs", 100, "partial", "[]", {{1, 60}, {2, 40}}},
        {"unreadable lines weigh", 100, "partial", "{", {{1, 60}, {2, 40}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto split = split_by_business(conn(), refund(c.cents, c.scope, c.lines));
        ASSERT_TRUE(split) << split.error().full();
        EXPECT_EQ(*split, c.expected);
    }
    // A refund id that does not exist is a success with no shares, not an error.
    auto unknown = split_by_business(conn(), 9999);
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(unknown->empty());
}

}  // namespace
}  // namespace tavolin::business
