/*
 * Rebuilds order input from stored lines, one output line per stored line kept and in the same
 * order, with the LineCarry flags deciding which optional fields are copied.
 */
#include "core/pos/counter/order_lines.hpp"

namespace tavolin::counter {

std::vector<bills::NewOrderItemInput> order_lines_as_inputs(std::span<const orders::OrderItemRecord> lines,
                                                            const LineCarry& carry) {
    std::vector<bills::NewOrderItemInput> out;
    out.reserve(lines.size());
    for (const auto& stored : lines) {
        // Skipped before emplace_back, so a left-out line leaves no blank entry behind.
        if (!carry.void_lines && stored.status == "void") continue;
        bills::NewOrderItemInput& line = out.emplace_back();
        line.menu_item_id = stored.menu_item_id;
        line.name = stored.name_snapshot;
        line.qty = stored.qty;
        line.unit_price = stored.unit_price;
        if (carry.modifiers) line.modifiers = stored.modifiers;
        if (carry.line_note) line.line_note = stored.line_note;
        // An empty stored station counts as not set: assigning it would overwrite the default a
        // new line starts with. service_type below follows the same rule.
        if (carry.station && !stored.station.empty()) line.station = stored.station;
        if (carry.pay_method) line.pay_method = stored.pay_method;
        if (carry.allergy_note) line.allergy_note = stored.allergy_note;
        if (carry.course) line.course = stored.course;
        if (carry.service_type && !stored.service_type.empty()) line.service_type = stored.service_type;
        if (carry.business) line.business_id = stored.business_id;
    }
    return out;
}

}  // namespace tavolin::counter
