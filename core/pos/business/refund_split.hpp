#pragma once

// How one refund's money falls on the businesses whose lines its order carried. The refund payload and the
// per-business reports read it.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::business {

// (business id or none, cents), ascending by business id with the entry without a business first.
using BusinessShare = std::pair<std::optional<std::int64_t>, std::int64_t>;

// A partial refund whose every line names an item falls on the business of the order's first line of that item
// (none when the order has no such line), line by line; the sum may then differ from amount_cents. Any other refund
// is split by the order's live line totals with alloc_cents_by_weight and adds up exactly. An unknown refund gives
// an empty list.
Result<std::vector<BusinessShare>> split_by_business(store::Connection& conn, std::int64_t refund_local_id);

}  // namespace tavolin::business
