/*
 * Rounds lira amounts held as doubles, converts them to whole kuruş, prints them, and splits
 * whole-cent amounts over businesses. round2 nudges a value before rounding while to_cents and
 * round_cents_plain do not, so they can differ on the same input and are not interchangeable. The
 * split runs in alloc_cents_by_weight on integers alone, and split_card_total_by_business only
 * filters its result. Nothing here keeps state between calls.
 */
#include "core/util/money.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>

namespace tavolin {

double round2(double lira) {
    double y = lira * 100.0;
    // NaN fails the comparison, takes the subtraction and stays NaN.
    y = y >= 0.0 ? y + 1e-9 : y - 1e-9;
    return std::round(y) / 100.0;
}

std::int64_t to_cents(double lira) {
    const double r = std::round(lira * 100.0);
    // Must come before the range checks: NaN compares false with both limits and would reach the
    // cast, which is undefined for it.
    if (std::isnan(r)) {
        return 0;
    }
    // 2^63 is exact as a double; converting anything at or past it would be undefined.
    constexpr double limit = 9223372036854775808.0;
    if (r >= limit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    // Strictly below, because -2^63 is itself a valid int64 and converts exactly.
    if (r < -limit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(r);
}

double round_cents_plain(double lira) { return std::round(lira * 100.0) / 100.0; }

std::string money_text(double lira) {
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%.2f", lira);
    std::string out(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    // printf keeps the sign of a value that rounds to zero, so -0.004 prints as "-0.00".
    if (out == "-0.00") out = "0.00";
    return out;
}

namespace {

// A 64-bit amount times a sum of 64-bit weights needs more than 64 bits; 128 hold every case exactly.
__extension__ typedef __int128 Wide;

}  // namespace

// Each business first gets its share rounded down, then the cents still missing go out one by one,
// largest remainder first. 100 cents over ids 1, 2 and 3 with weight 1 each: every base is 33 with
// remainder 1, one cent is left, and the tie gives 34, 33, 33.
std::map<std::int64_t, std::int64_t> alloc_cents_by_weight(std::int64_t amount_cents,
                                                           std::span<const BusinessWeight> weights) {
    // Summed as wide integers: repeated ids may add up past 64 bits.
    std::map<std::int64_t, Wide> folded;
    for (const auto& [business, weight] : weights) {
        // The entry is made before the weight is tested, so a business with no positive weight
        // still appears in the result.
        Wide& entry = folded[business];
        if (weight >= 1) entry += weight;
    }
    std::map<std::int64_t, std::int64_t> shares;
    if (folded.empty()) return shares;
    for (const auto& [business, weight] : folded) shares[business] = 0;
    if (amount_cents == 0) return shares;

    Wide total = 0;
    for (const auto& [business, weight] : folded) total += weight;
    // Also keeps the division by total below from dividing by zero.
    if (total == 0) {
        shares.begin()->second = amount_cents;
        return shares;
    }

    // |INT64_MIN| does not fit 64 bits, so the magnitude is wide too.
    const Wide magnitude = amount_cents < 0 ? -static_cast<Wide>(amount_cents) : static_cast<Wide>(amount_cents);
    struct Part {
        std::int64_t business;
        std::size_t index;
        Wide base;
        Wide remainder;
    };
    std::vector<Part> parts;
    parts.reserve(folded.size());
    Wide handed_out = 0;
    for (const auto& [business, weight] : folded) {
        const Wide product = magnitude * weight;
        const Wide base = product / total;
        parts.push_back(Part{business, parts.size(), base, product - base * total});
        handed_out += base;
    }
    // Every remainder is below total, so the leftover is smaller than the number of parts and the
    // loop below stays in range. A part of weight 0 has remainder 0 and never receives a cent.
    const auto leftover = static_cast<std::size_t>(magnitude - handed_out);
    // Sorting pointers leaves parts in id order, and the extra cents are still added to the parts
    // themselves.
    std::vector<Part*> by_remainder;
    by_remainder.reserve(parts.size());
    for (auto& p : parts) by_remainder.push_back(&p);
    std::sort(by_remainder.begin(), by_remainder.end(), [](const Part* a, const Part* b) {
        if (a->remainder != b->remainder) return a->remainder > b->remainder;
        return a->index < b->index;
    });
    for (std::size_t i = 0; i < leftover; ++i) by_remainder[i]->base += 1;
    for (const auto& p : parts) {
        const Wide share = amount_cents < 0 ? -p.base : p.base;
        shares[p.business] = static_cast<std::int64_t>(share);
    }
    return shares;
}

std::vector<std::pair<std::int64_t, std::int64_t>> split_card_total_by_business(
    std::int64_t card_total_cents, std::span<const BusinessWeight> weights) {
    std::vector<std::pair<std::int64_t, std::int64_t>> legs;
    if (card_total_cents <= 0 || weights.empty()) return legs;
    for (const auto& [business, cents] : alloc_cents_by_weight(card_total_cents, weights)) {
        // Only zero shares are dropped, so the legs still add up to the total: 1 cent over two
        // equal weights gives a single leg.
        if (cents >= 1) legs.emplace_back(business, cents);
    }
    return legs;
}

}  // namespace tavolin
