/*
 * Checks the arithmetic on money: conversion between lira as a double and hundredths as a 64-bit
 * integer, rounding to two decimals, and sharing an amount out by weight. Two ways of rounding
 * live side by side and disagree on purpose: round2 turns 1.005 into 1.01, while to_cents gives
 * 100. Sharing works in whole cents, and for a non-empty list the shares must add up to the amount
 * exactly. The fixed tables show the rules, and a randomised test checks that they hold together.
 */
#include "core/util/money.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

namespace tavolin {
namespace {

// Shared by the tests of round2 and round_cents_plain, which expect different results for inputs
// such as 1.005.
struct Round2Case {
    double in;
    double want;
};

// Times 100, 1.005 is 100.49999999999999, which would round to 100; the nudge lifts it past the
// half, to 1.01. It works away from zero, so -1.005 gives -1.01, and it is too small to carry
// 12.3449 up to 12.35.
TEST(Round2, RoundsTheWayTheDecimalTextReads) {
    // Each of these sits just below the half in binary; the 1e-9 nudge carries it over.
    const Round2Case cases[] = {
        {1.005, 1.01},
        {0.285, 0.29},
        {2.675, 2.68},
        {-1.005, -1.01},
        {-2.675, -2.68},
        {0.1 + 0.2, 0.3},
        {1.115, 1.12},
        {10.075, 10.08},
        {0.0, 0.0},
        {0.004, 0.0},
        {0.005, 0.01},
        {-0.005, -0.01},
        {12.344, 12.34},
        {12.3449, 12.34},
        {99.999, 100.0},
        {1e9 + 0.125, 1e9 + 0.13},
        {123456789.995, 123456790.0},
        {-5.5, -5.5},
    };
    for (const auto& c : cases) {
        // Compared without a tolerance: the result must be the very double that the two-decimal
        // literal stands for.
        EXPECT_EQ(round2(c.in), c.want) << "round2(" << c.in << ")";
    }
}

TEST(Round2, KeepsNonFiniteValues) {
    // NaN is unequal to itself, so it needs isnan where the infinities can be compared directly.
    EXPECT_TRUE(std::isnan(round2(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_EQ(round2(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
    EXPECT_EQ(round2(-std::numeric_limits<double>::infinity()), -std::numeric_limits<double>::infinity());
}

struct CentsCase {
    double lira;
    std::int64_t cents;
};

TEST(ToCents, RoundsHalfAwayFromZeroWithoutTheNudge) {
    // 0.125 lira is exactly 12.5 hundredths, a true half, and goes away from zero: 13, or -13 when
    // negative.
    const CentsCase cases[] = {
        {1.005, 100},  // 100.49999999999999 hundredths: no nudge, so down
        {0.285, 28},   // 28.499999999999996
        {1.015, 101},  // 101.49999999999999
        {0.125, 13},     {-0.125, -13},           {12.5, 1250}, {0.0, 0}, {-0.0, 0}, {0.1 + 0.2, 30}, {19.99, 1999},
        {-19.99, -1999}, {1e12, 100000000000000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_cents(c.lira), c.cents) << "to_cents(" << c.lira << ")";
        EXPECT_EQ(lira_to_cents(c.lira), c.cents);
    }
}

TEST(ToCents, SaturatesAndMapsNaNToZero) {
    // Casting a double that is out of range to an integer is undefined in C++, so the limits have
    // to be handled before the conversion. NaN has no nearest limit and becomes 0.
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(to_cents(1e300), max);
    EXPECT_EQ(to_cents(-1e300), min);
    EXPECT_EQ(to_cents(std::numeric_limits<double>::infinity()), max);
    EXPECT_EQ(to_cents(-std::numeric_limits<double>::infinity()), min);
    EXPECT_EQ(to_cents(std::numeric_limits<double>::quiet_NaN()), 0);
    // 2^63 hundredths is the first value past the range; just below it still converts.
    EXPECT_EQ(to_cents(9223372036854775808.0 / 100.0), max);
    // -2^63 is itself the smallest 64-bit value, so the limit and the exact result coincide on
    // this side.
    EXPECT_EQ(to_cents(-9223372036854775808.0 / 100.0), min);
}

TEST(CentsToLira, IsTheInverseForTwoDecimals) {
    // Many hundredths have no exact double, so the way back depends on to_cents rounding and not
    // cutting off.
    for (const std::int64_t c : {0L, 1L, 99L, 100L, 101L, -250L, 123456789L}) {
        EXPECT_EQ(to_cents(cents_to_lira(c)), c);
    }
    EXPECT_EQ(cents_to_lira(1999), 19.99);
    EXPECT_EQ(cents_to_lira(-5), -0.05);
}

TEST(RoundCentsPlain, RoundsLikeToCentsAndKeepsTheLiraForm) {
    // Unlike round2, no nudge: the binary value just below the half rounds down.
    const Round2Case cases[] = {
        {1.005, 1.0}, {0.285, 0.28}, {0.125, 0.13}, {-0.125, -0.13}, {19.994, 19.99}, {0.1 + 0.2, 0.3}, {-5.5, -5.5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(round_cents_plain(c.in), c.want) << "round_cents_plain(" << c.in << ")";
        // For finite amounts this is the same as going to cents and back: 1.005 becomes 100 cents
        // and then 1.0. NaN is the exception tested below: it stays NaN here, whereas to_cents
        // would make it 0.
        EXPECT_EQ(round_cents_plain(c.in), cents_to_lira(to_cents(c.in)));
    }
    EXPECT_TRUE(std::isnan(round_cents_plain(std::numeric_limits<double>::quiet_NaN())));
    // A sum of kuruş read as a real converts like a whole number of kuruş.
    EXPECT_EQ(cents_to_lira(1999.0), cents_to_lira(std::int64_t{1999}));
}

using Shares = std::map<std::int64_t, std::int64_t>;
using Weights = std::vector<BusinessWeight>;

// Each share is first cut down to whole cents, and the cents left over go to the largest
// remainders. For 10 over the weights 1, 2 and 4 the exact shares are 1 3/7, 2 6/7 and 5 5/7; cut
// down they make 8, and the two cents left go to ids 2 and 3, giving 1, 3 and 6. Equal remainders
// are settled by the lowest id.
TEST(AllocCentsByWeight, WorkedExamples) {
    struct Case {
        const char* what;
        std::int64_t amount;
        Weights weights;
        Shares expected;
    };
    // Every id in the list keeps an entry, even with a share of 0. Negative weights count as 0
    // before repeated ids are summed, so 5 and -5 make 5. Without a positive weight the lowest id
    // takes the whole amount, so that none of it is lost; with an empty list there is nobody to
    // take it and the result is empty.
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
    // The sum of the weights can pass 64 bits as well: two of 2^63 - 1 make 2^64 - 2. The smallest
    // amount, -2^63, has no positive counterpart in 64 bits, so it can't simply be negated.
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // The products exceed 64 bits; 2^63-1 over two equal weights is an odd split.
    EXPECT_EQ(alloc_cents_by_weight(max, Weights{{1, max}, {2, max}}), (Shares{{1, max / 2 + 1}, {2, max / 2}}));
    EXPECT_EQ(alloc_cents_by_weight(min, Weights{{1, max}}), (Shares{{1, min}}));
    EXPECT_EQ(alloc_cents_by_weight(min, Weights{{1, 1}, {2, 1}}), (Shares{{1, min / 2}, {2, min / 2}}));
    EXPECT_EQ(alloc_cents_by_weight(min, Weights{{1, 0}}), (Shares{{1, min}}));
    // The exact shares are just under 1 for id 1 and a hair over max - 1 for id 2. Cut down they
    // are 0 and max - 1, and the cent left over goes to id 1, which has the larger remainder.
    EXPECT_EQ(alloc_cents_by_weight(max, Weights{{1, 1}, {2, max}}), (Shares{{1, 1}, {2, max - 1}}));
}

TEST(AllocCentsByWeight, InvariantsHoldOverRandomInputs) {
    // The seed is fixed, so a failing round comes back on the next run with the same standard
    // library.
    std::mt19937_64 rng(20261215);
    std::uniform_int_distribution<std::int64_t> amount_of(-1'000'000, 1'000'000);
    std::uniform_int_distribution<std::int64_t> weight_of(-50, 5000);
    // Up to eight entries draw from six ids, so repeated ids come up often, and weights from -50
    // bring in negative ones.
    std::uniform_int_distribution<std::int64_t> id_of(1, 6);
    std::uniform_int_distribution<int> count_of(1, 8);
    for (int round = 0; round < 500; ++round) {
        const std::int64_t amount = amount_of(rng);
        Weights weights;
        for (int i = count_of(rng); i > 0; --i) weights.emplace_back(id_of(rng), weight_of(rng));
        const Shares shares = alloc_cents_by_weight(amount, weights);

        // The weights as the function should see them: negatives raised to 0 first, then summed by
        // id. There must be one share for each id found here.
        std::map<std::int64_t, std::int64_t> folded;
        for (const auto& [id, w] : weights) folded[id] += std::max<std::int64_t>(w, 0);
        const std::int64_t total = std::accumulate(folded.begin(), folded.end(), std::int64_t{0},
                                                   [](std::int64_t s, const auto& e) { return s + e.second; });
        std::int64_t sum = 0;
        ASSERT_EQ(shares.size(), folded.size());
        for (const auto& [id, share] : shares) {
            sum += share;
            EXPECT_TRUE(share == 0 || (share > 0) == (amount > 0)) << "sign of business " << id;
            // With a total of 0 there is no proportional share to compare with, and the division
            // would have no meaning.
            if (total > 0) {
                // Within one cent of the exact share, and exact when that is whole.
                const double exact = static_cast<double>(amount) * static_cast<double>(folded[id]) / total;
                EXPECT_LT(std::abs(static_cast<double>(share) - exact), 1.0);
                // The product stays small enough for 64 bits: at most 1,000,000 times 8 * 5000, or
                // 4 * 10^10.
                if ((amount * folded[id]) % total == 0) {
                    EXPECT_EQ(share, amount * folded[id] / total);
                }
                if (folded[id] == 0) {
                    EXPECT_EQ(share, 0);
                }
            }
        }
        // Being within a cent of each exact share is not enough; together the shares must give the
        // amount to the cent.
        EXPECT_EQ(sum, amount);

        Weights shuffled = weights;
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        EXPECT_EQ(alloc_cents_by_weight(amount, shuffled), shares);
        Shares mirrored;
        // Negating the amount must flip the signs and nothing else, so leftover cents go to the
        // same ids for a refund as for a charge.
        for (const auto& [id, share] : alloc_cents_by_weight(-amount, weights)) mirrored[id] = -share;
        EXPECT_EQ(mirrored, shares);
    }
}

TEST(SplitCardTotalByBusiness, LegsOfOneCentOrMore) {
    using Legs = std::vector<std::pair<std::int64_t, std::int64_t>>;
    // 1000 splits into 666.67 and 333.33; the cent left over goes to the larger remainder, giving
    // 667 and 333. Id 2 has no weight and gets no leg, whereas alloc_cents_by_weight would keep it
    // with 0.
    EXPECT_EQ(split_card_total_by_business(1000, Weights{{1, 3000}, {2, 0}, {3, 1500}}), (Legs{{1, 667}, {3, 333}}));
    EXPECT_EQ(split_card_total_by_business(250, Weights{{4, 0}, {2, -1}}), (Legs{{2, 250}}));
    // One cent can't be divided, so id 1 takes it and id 2 is left out.
    EXPECT_EQ(split_card_total_by_business(1, Weights{{1, 1}, {2, 1}}), (Legs{{1, 1}}));
    // A total of zero or less gives no legs, even when there are positive weights.
    EXPECT_TRUE(split_card_total_by_business(0, Weights{{1, 1}}).empty());
    EXPECT_TRUE(split_card_total_by_business(-5, Weights{{1, 1}}).empty());
    EXPECT_TRUE(split_card_total_by_business(100, Weights{}).empty());
}

}  // namespace
}  // namespace tavolin
