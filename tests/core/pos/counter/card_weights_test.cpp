/*
 * Checks the two steps that share a counter sale's card payment among businesses.
 * counter_card_weights turns a basket into one (business, cents) pair per line, reading the
 * businesses table for lines that name no usable business. split_card_total_by_business then
 * merges those pairs and divides a card total into legs in ascending order of business.
 * Hand-worked baskets pin exact figures, and a random run checks the properties that must hold for
 * whatever basket comes up.
 */
#include "core/pos/counter/card_weights.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "tests/core/pos/counter/counter_fixture.hpp"

namespace tavolin::counter {
namespace {

using Weights = std::vector<BusinessWeight>;

class CardWeightsTest : public testing::CounterFixture {
protected:
    // Replaces a row that already has this id, which lets a case switch business 1 to inactive
    // without deleting it first.
    void add_business(std::int64_t id, bool active, std::int64_t sort_order) {
        sql("INSERT OR REPLACE INTO businesses (id, name, short_code, color, is_active, sort_order, updated_at) "
            "VALUES (?1, ?2, 'X', '#000000', ?3, ?4, '2026-01-01T00:00:00+00:00')",
            id, "İşletme " + std::to_string(id), active ? 1 : 0, sort_order);
    }

    // The line has no menu item id, so its business can come only from the argument or, when that
    // is unusable, from the default.
    static NewOrderItemInput on(std::optional<std::int64_t> business, std::int64_t qty, double unit_price) {
        NewOrderItemInput l = line(std::nullopt, "Serbest", qty, unit_price);
        l.business_id = business;
        return l;
    }
};

TEST_F(CardWeightsTest, EachLineWeighsItsTotalInCentsOnItsBusiness) {
    add_business(2, true, 1);
    // The extra's price is added per unit before multiplying: 2 × (4.50 + 0.50) = 10.00, hence a
    // weight of 1000.
    NewOrderItemInput with_extra = on(1, 2, 4.5);
    with_extra.modifiers.push_back(orders::SelectedModifier{"Kaymak", 0.5, std::nullopt, std::nullopt, 1});
    NewOrderItemInput food = line(1, "Çay", 1, 20);  // the menu item's own business: 1 by default
    const std::vector<NewOrderItemInput> lines = {on(1, 1, 30),           with_extra,  on(2, 1, 60),
                                                  on(std::nullopt, 1, 5), on(0, 1, 5), food};
    // Weights stay in basket order and are not merged, so business 1 appears five times. A missing
    // business and a business of 0 both fall to 1.
    EXPECT_EQ(counter_card_weights(conn(), lines),
              (Weights{{1, 3000}, {1, 1000}, {2, 6000}, {1, 500}, {1, 500}, {1, 2000}}));
    // Only the first three lines are passed: 3000 + 1000 for business 1 and 6000 for business 2.
    // The total equals the weight sum, so the legs match the weights exactly.
    const auto legs = split_card_total_by_business(10000, counter_card_weights(conn(), {lines.data(), 3}));
    EXPECT_EQ(legs, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 4000}, {2, 6000}}));
}

TEST_F(CardWeightsTest, WithFewerThanTwoActiveBusinessesALineKeepsItsOwnBusinessElseTheDefault) {
    struct Case {
        const char* what;
        std::map<std::int64_t, std::pair<bool, std::int64_t>> businesses;  // id → (active, sort order)
        Weights expected;
    };
    const Case cases[] = {
        {"only business 1", {}, {{2, 100}, {1, 100}, {1, 100}}},
        {"business 3 first by sort order, 1 inactive",
         {{1, {false, 0}}, {3, {true, -1}}},
         {{2, 100}, {3, 100}, {3, 100}}},
        {"none active: business 1", {{1, {false, 0}}}, {{2, 100}, {1, 100}, {1, 100}}},
    };
    for (const auto& c : cases) {
        // Each case starts again from business 1 alone and active, otherwise the rows of the case
        // before would decide the default.
        sql("DELETE FROM businesses WHERE id != 1");
        sql("UPDATE businesses SET is_active = 1, sort_order = 0 WHERE id = 1");
        for (const auto& [id, state] : c.businesses) add_business(id, state.first, state.second);
        EXPECT_EQ(counter_card_weights(conn(), std::vector{on(2, 1, 1), on(std::nullopt, 1, 1), on(-4, 1, 1)}),
                  c.expected)
            << c.what;
    }
}

// Random baskets over one to four businesses, zero and negative lines among them, and random card totals: the legs
// are the largest-remainder shares of the card total.
TEST_F(CardWeightsTest, LegsAddUpToTheCardTotal) {
    // The fixed seed repeats the same baskets on each run, so the round number printed by a
    // failure can be found again.
    std::mt19937_64 rng(20260301);
    std::uniform_int_distribution<int> business_count(1, 4);
    std::uniform_int_distribution<int> line_count(1, 6);
    std::uniform_int_distribution<int> qty(-2, 4);
    std::uniform_int_distribution<int> price_cents(-500, 5000);
    std::uniform_int_distribution<std::int64_t> card_total(-100, 2'000'000);
    for (int round = 0; round < 400; ++round) {
        const int businesses = business_count(rng);
        std::vector<NewOrderItemInput> lines;
        const int n = line_count(rng);
        for (int i = 0; i < n; ++i) {
            const std::int64_t business = std::uniform_int_distribution<std::int64_t>(1, businesses)(rng);
            lines.push_back(on(business, qty(rng), price_cents(rng) / 100.0));
        }
        const std::int64_t total = card_total(rng);
        const Weights weights = counter_card_weights(conn(), lines);
        const auto legs = split_card_total_by_business(total, weights);

        // A business with only zero or negative lines keeps an entry of 0, so the first key is
        // still the lowest listed id when no weight is positive.
        std::map<std::int64_t, std::int64_t> positive;  // every listed business, with its positive weight
        for (const auto& [business, w] : weights) positive[business] += w > 0 ? w : 0;
        std::int64_t weight_sum = 0;
        for (const auto& [business, w] : positive) weight_sum += w;

        if (total <= 0) {
            EXPECT_TRUE(legs.empty()) << round;
            continue;
        }
        std::int64_t sum = 0;
        std::int64_t previous = 0;
        for (const auto& [business, cents] : legs) {
            EXPECT_GE(cents, 1) << round;
            EXPECT_GT(business, previous) << round << ": ascending by business";
            previous = business;
            sum += cents;
            // With no positive weight there is no proportional share to compare with; that case is
            // checked after the loop.
            if (weight_sum == 0) continue;
            EXPECT_GT(positive.at(business), 0) << round << ": a business without positive weight has no leg";
            // Within a cent of the exact share: |cents × W − total × w| < W (the sizes here keep it in 64 bits).
            const std::int64_t diff = cents * weight_sum - total * positive.at(business);
            EXPECT_LT(diff < 0 ? -diff : diff, weight_sum) << round;
        }
        EXPECT_EQ(sum, total) << round;
        if (weight_sum == 0) {
            ASSERT_EQ(legs.size(), 1u) << round;
            EXPECT_EQ(legs[0].first, positive.begin()->first) << round << ": the lowest id takes it all";
            continue;
        }
        // On a tie of weights the lower id never gets less.
        std::map<std::int64_t, std::int64_t> share;
        // Reading share[] below gives 0 for a business without a leg, so a tie where only one side
        // got a cent is compared correctly.
        for (const auto& [business, cents] : legs) share[business] = cents;
        for (const auto& [a, wa] : positive) {
            for (const auto& [b, wb] : positive) {
                if (a < b && wa == wb && wa > 0) {
                    EXPECT_GE(share[a], share[b]) << round;
                }
            }
        }
    }
}

TEST_F(CardWeightsTest, TiesGiveTheLeftoverCentToTheLowestId) {
    add_business(2, true, 1);
    add_business(3, true, 2);
    // Each exact share is 33.33 cents. Rounding down hands out 99, and the last cent goes to
    // business 1 although its line comes last.
    const auto weights = counter_card_weights(conn(), std::vector{on(3, 1, 10), on(2, 1, 10), on(1, 1, 10)});
    EXPECT_EQ(split_card_total_by_business(100, weights),
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 34}, {2, 33}, {3, 33}}));
    // A business with only negative or empty lines gets no leg unless none has a positive one.
    const auto skewed = counter_card_weights(conn(), std::vector{on(3, 1, -10), on(2, 0, 10), on(1, 1, 10)});
    // The weights are -1000, 0 and 1000. The negative one counts as zero and does not shrink the
    // sum, so business 1 takes all 100.
    EXPECT_EQ(split_card_total_by_business(100, skewed),
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 100}}));
    // With no positive weight, the whole total goes to the lowest id in the basket, here 2, and
    // not to the default business 1.
    const auto none = counter_card_weights(conn(), std::vector{on(3, 1, -10), on(2, 0, 10)});
    EXPECT_EQ(split_card_total_by_business(100, none), (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 100}}));
}

}  // namespace
}  // namespace tavolin::counter
