#pragma once

// The one split of whole cents over businesses: in proportion to integer weights by the largest-remainder method,
// so that the shares always add up to the amount and ties go to the lower business id.

#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

namespace tavolin::orders {

// (business id, weight)
using BusinessWeight = std::pair<std::int64_t, std::int64_t>;

// One entry per distinct business id of `weights`, ascending. Weights of 0 or below count as nothing, but their
// business still gets an entry; with no positive weight at all the lowest id takes the whole amount. A negative
// amount is the exact mirror of the positive one. Exact for all 64-bit inputs; never fails.
std::map<std::int64_t, std::int64_t> alloc_cents_by_weight(std::int64_t amount_cents,
                                                           std::span<const BusinessWeight> weights);

// The legs of a card total: the allocation's shares of 1 cent or more, ascending by business id. Nothing for a
// total of 0 or below or for no weights.
std::vector<std::pair<std::int64_t, std::int64_t>> split_card_total_by_business(
    std::int64_t card_total_cents, std::span<const BusinessWeight> weights);

}  // namespace tavolin::orders
