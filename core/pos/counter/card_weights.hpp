#pragma once

// The weights that split a counter sale's card total over businesses, before the sale exists: one per line.

#include <span>
#include <vector>

#include "core/pos/bills/order_input.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/money.hpp"

namespace tavolin::counter {

// Per line, in order: its assigned business, else its own business id above 0, else the default business; weighed
// by the line total in cents. Never fails.
std::vector<BusinessWeight> counter_card_weights(store::Connection& conn,
                                                 std::span<const bills::NewOrderItemInput> lines);

}  // namespace tavolin::counter
