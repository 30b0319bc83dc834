/*
 * Gives each line of a sale that is not stored yet a business and a weight in cents, in the order
 * of the lines, so that a card total can be split over businesses.
 */
#include "core/pos/counter/card_weights.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/pos/business/business.hpp"
#include "core/pos/orders/totals.hpp"
#include "core/util/money.hpp"

namespace tavolin::counter {

std::vector<BusinessWeight> counter_card_weights(store::Connection& conn,
                                                 std::span<const bills::NewOrderItemInput> lines) {
    const auto assigned = bills::assign_order_line_businesses(conn, lines);
    const std::int64_t fallback = business::default_business(conn);
    std::vector<BusinessWeight> weights;
    weights.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& line = lines[i];
        std::int64_t business = fallback;
        // The size check covers an assignment list shorter than the lines: such a line falls
        // through to its own id. An id of 0 or below counts as none and leaves the default.
        if (i < assigned.size() && assigned[i]) {
            business = *assigned[i];
        } else if (line.business_id && *line.business_id > 0) {
            business = *line.business_id;
        }
        weights.emplace_back(business, to_cents(orders::line_total(line.unit_price, line.modifiers, line.qty)));
    }
    return weights;
}

}  // namespace tavolin::counter
