/*
 * Gates a counter order's lines twice, first on who may write them and then on whether they can be
 * sold, by chaining the staff and bill checks and handing the first refusal back as it came.
 */
#include "core/pos/counter/line_checks.hpp"

#include "core/pos/bills/add_order.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/util/text.hpp"

namespace tavolin::counter {

Status check_order_rights(store::Connection& conn, const std::optional<std::string>& discount_type,
                          std::optional<double> discount_value, std::span<const bills::NewOrderItemInput> lines) {
    // A missing value counts as 0, so a discount type sent alone asks for no capability here; the
    // price check below still runs.
    if (discount_type && !trim(*discount_type).empty() && discount_value.value_or(0) > 0) {
        if (auto s = staff::require_capability(conn, staff::CapabilityKind::discount); !s) return s;
    }
    return bills::check_price_override_permission(conn, lines);
}

Status check_order_lines(store::Connection& conn, std::span<const bills::NewOrderItemInput> lines,
                         UnknownItems unknown) {
    if (auto s = bills::validate_order_lines(lines); !s) return s;
    if (unknown == UnknownItems::refuse) {
        if (auto s = bills::check_items_exist(conn, lines); !s) return s;
    }
    return bills::check_items_available(conn, lines);
}

}  // namespace tavolin::counter
