#pragma once

// The counter queue of a business day: waiting, ready and handed-over orders, and the move of one order between
// them with the "order.status" row that tells the cloud. Both run on the caller's connection under the caller's
// hold of the store lock.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/orders/records.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::counter {

// One queue card; the business ids and the item count come from the order's live lines.
struct QueueEntry {
    std::int64_t queue_no = 0;
    std::int64_t order_local_id = 0;
    std::optional<std::string> customer_name;
    std::string payment_method;  // empty when the order has none
    std::string queue_status;
    double total = 0;
    std::string created_at;
    std::optional<std::string> served_at;
    std::int64_t item_count = 0;
    bool is_paket = false;
    std::optional<std::string> payment_status;
    std::vector<std::int64_t> business_ids;  // ascending, distinct

    friend bool operator==(const QueueEntry&, const QueueEntry&) = default;
};

// Every member present, in the order of the fields.
void to_json(nlohmann::ordered_json& j, const QueueEntry& entry);

// The distinct business ids of a comma-joined list, ascending; pieces that are not integers are dropped.
std::vector<std::int64_t> parse_business_ids(std::string_view joined);

// The statement list_queue runs: ?1 the day, ?2 the open day's opening (NULL with no day open). Each branch
// reads through its own index (day, created_at), so the queue screen's poll never scans the orders.
extern const std::string_view kQueueQuery;

// The live counter orders of `day`, and, while a day is open, every one created since its opening that is not yet
// handed over, whatever its day: waiting first, then ready, handed over, any other status, each by queue number.
Result<std::vector<QueueEntry>> list_queue(store::Connection& conn, std::string_view day);

// Every counter order of `day` that is not void, read in full, in queue-number order (for printing the tickets
// again). A malformed day finds nothing.
Result<std::vector<orders::OrderRecord>> counter_orders_for_reprint(store::Connection& conn, std::string_view day);

// The three queue statuses, compared exactly.
bool is_queue_status(std::string_view status);

// Sets a live counter order's queue status (the hand-over time with "teslim", none otherwise) and queues its
// "order.status" row, in one transaction: a failing outbox write leaves the order as it was. No day or cashier is
// needed. Answers the order as stored.
Result<orders::OrderRecord> set_order_status(store::Connection& conn, std::int64_t order_local_id,
                                             std::string_view status, SysTime now);

}  // namespace tavolin::counter
