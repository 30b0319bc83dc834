/*
 * Checks how an amount in whole cents is divided among businesses in proportion to their weights,
 * and how a card total becomes one leg per paying business. Fixed examples pin the rounding and
 * tie rules, a second test goes to the limits of 64-bit integers, and a third checks general
 * properties on random input against a separately computed exact share. The last test covers the
 * card split, whose results follow the same shares but leave out those of zero cents.
 */
#include "core/pos/orders/alloc.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

namespace tavolin::orders {
namespace {

using Shares = std::map<std::int64_t, std::int64_t>;
using Weights = std::vector<BusinessWeight>;

TEST(AllocCentsByWeight, WorkedExamples) {
    struct Case {
        const char* what;
        std::int64_t amount;
        Weights weights;
        Shares expected;
    };
    // Third case, 10 cents over weights 1, 2 and 4: the exact shares are 1 3/7, 2 6/7 and 5 5/7.
    // Rounding down gives 1, 2 and 5, which leaves two cents; they go to the remainders 6/7 and
    // 5/7, hence 1, 3 and 6.
    const Case cases[] = {
        {"equal remainders: the leftover cent goes to the lowest id",
         100,
         {{1, 1}, {2, 1}, {3, 1}},
         {{1, 34}, {2, 33}, {3, 33}}},
        {"negative mirror", -100, {{1, 1}, {2, 1}, {3, 1}}, {{1, -34}, {2, -33}, {3, -33}}},
        {"largest remainders first", 10, {{1, 1}, {2, 2}, {3, 4}}, {{1, 1}, {2, 3}, {3, 6}}},
        {"input order does not matter", 7, {{9, 1}, {4, 1}}, {{4, 4}, {9, 3}}},
        {"zero weight keeps its entry", 10, {{2, 3}, {1, 0}}, {{1, 0}, {2, 10}}},
        {"no positive weight: lowest id takes all", 500, {{5, 0}, {3, -2}}, {{3, 500}, {5, 0}}},
        {"repeated ids sum their weights", 100, {{1, 2}, {1, 3}, {2, 5}}, {{1, 50}, {2, 50}}},
        {"a negative weight adds nothing", 100, {{1, 5}, {1, -5}, {2, 5}}, {{1, 50}, {2, 50}}},
        {"negative weight beside positive ones", 99, {{1, 1}, {2, -7}, {3, 2}}, {{1, 33}, {2, 0}, {3, 66}}},
        {"one cent over three", 1, {{1, 1}, {2, 1}, {3, 1}}, {{1, 1}, {2, 0}, {3, 0}}},
        {"amount 0", 0, {{1, 5}, {2, 0}, {3, -1}}, {{1, 0}, {2, 0}, {3, 0}}},
        {"all zero, negative amount", -42, {{8, 0}, {6, 0}}, {{6, -42}, {8, 0}}},
        {"empty list", 1000, {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(alloc_cents_by_weight(c.amount, c.weights), c.expected) << c.what;
    }
}

TEST(AllocCentsByWeight, ExtremeValuesStayExact) {
    // The minimum has no positive counterpart in 64 bits, so an implementation that simply negated
    // the amount would overflow on the cases below.
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // The products exceed 64 bits; 2^63-1 over two equal weights is an odd split.
    EXPECT_EQ(alloc_cents_by_weight(max, Weights{{1, max}, {2, max}}), (Shares{{1, max / 2 + 1}, {2, max / 2}}));
    EXPECT_EQ(alloc_cents_by_weight(min, Weights{{1, max}}), (Shares{{1, min}}));
    EXPECT_EQ(alloc_cents_by_weight(min, Weights{{1, 1}, {2, 1}}), (Shares{{1, min / 2}, {2, min / 2}}));
    EXPECT_EQ(alloc_cents_by_weight(min, Weights{{1, 0}}), (Shares{{1, min}}));
    // The weights add up to 2^63. Business 1's exact share is just under one cent and business 2's
    // just over max - 1, so the leftover cent belongs to business 1.
    EXPECT_EQ(alloc_cents_by_weight(max, Weights{{1, 1}, {2, max}}), (Shares{{1, 1}, {2, max - 1}}));
}

TEST(AllocCentsByWeight, InvariantsHoldOverRandomInputs) {
    // The fixed seed repeats the same inputs on each run of a build, so a failing round can be
    // reproduced.
    std::mt19937_64 rng(20261215);
    std::uniform_int_distribution<std::int64_t> amount_of(-1'000'000, 1'000'000);
    std::uniform_int_distribution<std::int64_t> weight_of(-50, 5000);
    // Six ids for up to eight entries make repeated ids common, and certain with seven or eight
    // entries.
    std::uniform_int_distribution<std::int64_t> id_of(1, 6);
    std::uniform_int_distribution<int> count_of(1, 8);
    for (int round = 0; round < 500; ++round) {
        const std::int64_t amount = amount_of(rng);
        Weights weights;
        for (int i = count_of(rng); i > 0; --i) weights.emplace_back(id_of(rng), weight_of(rng));
        const Shares shares = alloc_cents_by_weight(amount, weights);

        std::map<std::int64_t, std::int64_t> folded;
        // Negative weights are cut to zero before they are added, so 5 and -5 for one id fold to
        // 5, not 0. Indexing also creates an entry for ids whose weight is zero, which the size
        // check below relies on.
        for (const auto& [id, w] : weights) folded[id] += std::max<std::int64_t>(w, 0);
        const std::int64_t total = std::accumulate(folded.begin(), folded.end(), std::int64_t{0},
                                                   [](std::int64_t s, const auto& e) { return s + e.second; });
        std::int64_t sum = 0;
        ASSERT_EQ(shares.size(), folded.size());
        for (const auto& [id, share] : shares) {
            sum += share;
            EXPECT_TRUE(share == 0 || (share > 0) == (amount > 0)) << "sign of business " << id;
            // With a total of zero there is no proportion to compare with; the lowest id then
            // takes the whole amount, and only the sign and sum checks apply.
            if (total > 0) {
                // Within one cent of the exact share, and exact when that is whole.
                const double exact = static_cast<double>(amount) * static_cast<double>(folded[id]) / total;
                EXPECT_LT(std::abs(static_cast<double>(share) - exact), 1.0);
                // These products fit easily in 64 bits: at most 1,000,000 times 40,000, the latter
                // being eight entries of 5000 on one id.
                if ((amount * folded[id]) % total == 0) {
                    EXPECT_EQ(share, amount * folded[id] / total);
                }
                if (folded[id] == 0) {
                    EXPECT_EQ(share, 0);
                }
            }
        }
        // No cent may be lost or invented by rounding.
        EXPECT_EQ(sum, amount);

        Weights shuffled = weights;
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        EXPECT_EQ(alloc_cents_by_weight(amount, shuffled), shares);
        Shares mirrored;
        // Splitting the negated amount must give the same shares with the sign turned, so leftover
        // cents go to the same businesses in both directions.
        for (const auto& [id, share] : alloc_cents_by_weight(-amount, weights)) mirrored[id] = -share;
        EXPECT_EQ(mirrored, shares);
    }
}

TEST(SplitCardTotalByBusiness, LegsOfOneCentOrMore) {
    using Legs = std::vector<std::pair<std::int64_t, std::int64_t>>;
    // The exact shares are 666.67 and 333.33, so the spare cent goes to business 1. Business 2 has
    // weight 0 and gets no leg at all, unlike the zero entry that alloc_cents_by_weight keeps.
    EXPECT_EQ(split_card_total_by_business(1000, Weights{{1, 3000}, {2, 0}, {3, 1500}}), (Legs{{1, 667}, {3, 333}}));
    // Without a positive weight the lowest id takes everything, here business 2 even though its
    // weight is negative.
    EXPECT_EQ(split_card_total_by_business(250, Weights{{4, 0}, {2, -1}}), (Legs{{2, 250}}));
    EXPECT_EQ(split_card_total_by_business(1, Weights{{1, 1}, {2, 1}}), (Legs{{1, 1}}));
    // A zero or negative total and an empty weight list yield no legs rather than an error.
    EXPECT_TRUE(split_card_total_by_business(0, Weights{{1, 1}}).empty());
    EXPECT_TRUE(split_card_total_by_business(-5, Weights{{1, 1}}).empty());
    EXPECT_TRUE(split_card_total_by_business(100, Weights{}).empty());
}

}  // namespace
}  // namespace tavolin::orders
