#pragma once

// Counter orders recorded to be paid when the customer collects them: the day's list and the mark that they are
// paid. Both run on the caller's connection under the caller's hold of the store lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::counter {

struct UnpaidCounterOrder {
    std::optional<std::string> customer_name;
    std::int64_t order_local_id = 0;
    std::string order_ref;
    double total = 0;  // rounded to kuruş

    friend bool operator==(const UnpaidCounterOrder&, const UnpaidCounterOrder&) = default;
};

// Orders still unpaid and not void that were created within the business day `day` ("%Y-%m-%d"), by order number.
// The window goes by creation time, not by the order's day column.
Result<std::vector<UnpaidCounterOrder>> unpaid_counter_orders(store::Connection& conn, std::string_view day);

// Marks an unpaid, live order paid in the business day of the payment, with its audit row and its
// "order.mark_paid" outbox row, in one transaction: a failing step leaves the order unpaid. False when there was
// nothing to mark. Needs an open day and, while cashiers exist, a logged-in one.
Result<bool> mark_counter_paid(store::Connection& conn, std::int64_t order_local_id, SysTime now);

}  // namespace tavolin::counter
