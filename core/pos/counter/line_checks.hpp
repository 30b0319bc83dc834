#pragma once

// The checks a counter order's lines pass before they are written, one for the sale and the edit of a queued
// order alike. Each of the two runs its own checks between these, in its own order.

#include <optional>
#include <span>
#include <string>

#include "core/pos/bills/order_input.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::counter {

// Who may write the order: a manual discount (a type that is not blank and a value above 0) needs the discount
// capability, asked first; a line priced otherwise than the menu needs it too.
Status check_order_rights(store::Connection& conn, const std::optional<std::string>& discount_type,
                          std::optional<double> discount_value, std::span<const bills::NewOrderItemInput> lines);

// What a line naming a menu item the local menu does not have meets: the sale refuses it ("urun bulunamadi"),
// the edit lets it through.
enum class UnknownItems { refuse, pass };

// Each line's quantities and prices, then the menu items known (when refused), then none switched off; the first
// refusal is returned.
Status check_order_lines(store::Connection& conn, std::span<const bills::NewOrderItemInput> lines,
                         UnknownItems unknown);

}  // namespace tavolin::counter
