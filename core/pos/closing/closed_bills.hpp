#pragma once

// The day screen's closed table bills: what each collected, how much of it went back in refunds and how many of
// its orders can still be refunded, and the orders a refund can be started from. Reads only.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/pos/orders/records.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::closing {

using store::Connection;

struct ClosedSessionRow {
    std::int64_t session_local_id = 0;
    std::string table_no;
    std::optional<std::string> table_label;
    double total = 0;
    std::optional<std::string> closed_at;
    std::optional<std::string> payment_method;
    double refunded_total = 0;
    std::int64_t refundable_order_count = 0;

    friend bool operator==(const ClosedSessionRow&, const ClosedSessionRow&) = default;
};

// Members in the order of the fields above.
void to_json(nlohmann::ordered_json& j, const ClosedSessionRow& row);

// The "closed" bills settled on `day` ("%Y-%m-%d"), latest close first, then the higher id. An order counts as
// refundable while its refunds stay below what the refund would let it give back, staff and complimentary orders
// never.
Result<std::vector<ClosedSessionRow>> closed_sessions(Connection& conn, const std::string& day);

// The bill's orders a refund can start from: neither void nor staff nor complimentary, by id. A bill without
// orders, or an id without a bill, gives none.
Result<std::vector<orders::OrderRecord>> closed_session_orders(Connection& conn, std::int64_t session_local_id);

}  // namespace tavolin::closing
