#pragma once

// Stored order lines turned back into the lines a new order is written from, for the operations that make an
// order out of another one (a counter order moved onto a table bill, its payload read back, and the like).

#include <cstdint>
#include <span>
#include <vector>

#include "core/pos/bills/order_input.hpp"
#include "core/pos/orders/records.hpp"

namespace tavolin::counter {

// What a caller carries from a stored line beyond its menu item, name, quantity and unit price, which always
// come. A field not carried keeps the value a new line has when the screen sends none.
struct LineCarry {
    bool modifiers = true;
    bool line_note = true;
    bool station = true;
    bool pay_method = true;
    bool allergy_note = true;
    bool course = true;
    bool service_type = true;
    bool business = true;
    bool void_lines = true;  // false leaves out the lines whose status is "void"

    friend bool operator==(const LineCarry&, const LineCarry&) = default;
};

// Every stored value of every line.
inline constexpr LineCarry kCarryAll{};

// The lines in stored order, each with the fields `carry` names.
std::vector<bills::NewOrderItemInput> order_lines_as_inputs(std::span<const orders::OrderItemRecord> lines,
                                                            const LineCarry& carry = kCarryAll);

}  // namespace tavolin::counter
