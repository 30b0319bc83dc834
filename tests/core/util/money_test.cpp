#include "core/util/money.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavolin {
namespace {

struct Round2Case {
    double in;
    double want;
};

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
        EXPECT_EQ(round2(c.in), c.want) << "round2(" << c.in << ")";
    }
}

TEST(Round2, KeepsNonFiniteValues) {
    EXPECT_TRUE(std::isnan(round2(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_EQ(round2(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
    EXPECT_EQ(round2(-std::numeric_limits<double>::infinity()), -std::numeric_limits<double>::infinity());
}

struct CentsCase {
    double lira;
    std::int64_t cents;
};

TEST(ToCents, RoundsHalfAwayFromZeroWithoutTheNudge) {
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
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(to_cents(1e300), max);
    EXPECT_EQ(to_cents(-1e300), min);
    EXPECT_EQ(to_cents(std::numeric_limits<double>::infinity()), max);
    EXPECT_EQ(to_cents(-std::numeric_limits<double>::infinity()), min);
    EXPECT_EQ(to_cents(std::numeric_limits<double>::quiet_NaN()), 0);
    // 2^63 hundredths is the first value past the range; just below it still converts.
    EXPECT_EQ(to_cents(9223372036854775808.0 / 100.0), max);
    EXPECT_EQ(to_cents(-9223372036854775808.0 / 100.0), min);
}

TEST(CentsToLira, IsTheInverseForTwoDecimals) {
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
        EXPECT_EQ(round_cents_plain(c.in), cents_to_lira(to_cents(c.in)));
    }
    EXPECT_TRUE(std::isnan(round_cents_plain(std::numeric_limits<double>::quiet_NaN())));
    // A sum of kuruş read as a real converts like a whole number of kuruş.
    EXPECT_EQ(cents_to_lira(1999.0), cents_to_lira(std::int64_t{1999}));
}

}  // namespace
}  // namespace tavolin
