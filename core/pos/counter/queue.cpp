/*
 * Reads and moves the counter queue. list_queue runs kQueueQuery and turns each row into a
 * QueueEntry, unpacking the line count and business ids that the query joins into one text column,
 * and to_json writes the entry for the screen. set_order_status changes one order and queues the
 * matching cloud row in the same transaction. Orders without a queue number and void orders are
 * left out by all the statements here.
 */
#include "core/pos/counter/queue.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "core/pos/bills/void_order.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/util/text.hpp"

namespace tavolin::counter {

// Two branches without a dedup: the second leaves out the asked day's orders, which the first has.
const std::string_view kQueueQuery =
    "SELECT * FROM ("
    "SELECT o.queue_no, o.local_id, o.customer_name, COALESCE(o.payment_method, ''), o.queue_status, o.total, "
    "o.created_at, o.served_at, o.source IS 'paket', o.payment_status, "
    "(SELECT COUNT(*) || ':' || COALESCE(group_concat(i.business_id), '') FROM order_items i "
    " WHERE i.order_local_id = o.local_id AND i.status != 'void') "
    "FROM orders o WHERE o.day = ?1 AND o.queue_no IS NOT NULL AND o.status != 'void' "
    "UNION ALL "
    "SELECT o.queue_no, o.local_id, o.customer_name, COALESCE(o.payment_method, ''), o.queue_status, o.total, "
    "o.created_at, o.served_at, o.source IS 'paket', o.payment_status, "
    "(SELECT COUNT(*) || ':' || COALESCE(group_concat(i.business_id), '') FROM order_items i "
    " WHERE i.order_local_id = o.local_id AND i.status != 'void') "
    "FROM orders o WHERE ?2 IS NOT NULL AND o.created_at >= ?2 AND o.queue_no IS NOT NULL "
    "AND o.queue_status != 'teslim' AND o.status != 'void' AND o.day IS NOT ?1"
    ") ORDER BY CASE queue_status WHEN 'beklemede' THEN 0 WHEN 'hazir' THEN 1 WHEN 'teslim' THEN 2 ELSE 3 END, "
    "queue_no";

namespace {

using Json = nlohmann::ordered_json;

// Accepts a piece only if the whole of it is a 64-bit integer: "7" and "+7" give 7, while "7a",
// "+-7", an empty text and an out-of-range number give nothing.
std::optional<std::int64_t> read_i64(std::string_view text) {
    // from_chars takes '-' but not '+'.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

}  // namespace

// Member by member: the queue is polled every few seconds, and an initializer list copies every value twice.
void to_json(nlohmann::ordered_json& j, const QueueEntry& e) {
    // ordered_json keeps the order of insertion, so the sequence of the emplace calls is the
    // sequence of keys in the output.
    j = Json::object();
    j.emplace("queue_no", e.queue_no);
    j.emplace("order_local_id", e.order_local_id);
    // An absent name is written as null, so the key is there for every entry.
    j.emplace("customer_name", store::or_null(e.customer_name));
    j.emplace("payment_method", e.payment_method);
    j.emplace("queue_status", e.queue_status);
    j.emplace("total", e.total);
    j.emplace("created_at", e.created_at);
    j.emplace("served_at", store::or_null(e.served_at));
    j.emplace("item_count", e.item_count);
    j.emplace("is_paket", e.is_paket);
    j.emplace("payment_status", store::or_null(e.payment_status));
    Json ids = Json::array();
    for (const std::int64_t id : e.business_ids) ids.push_back(id);
    j.emplace("business_ids", std::move(ids));
}

// For "3, 1,x,3" the pieces 3, 1 and 3 are read, x is dropped, and the result is 1, 3.
std::vector<std::int64_t> parse_business_ids(std::string_view joined) {
    std::vector<std::int64_t> out;
    while (!joined.empty()) {
        const auto comma = joined.find(',');
        // For the last piece `comma` is npos, and substr then takes all that remains.
        const std::string piece = trim(joined.substr(0, comma));
        if (auto v = read_i64(piece)) out.push_back(*v);
        if (comma == std::string_view::npos) break;
        joined.remove_prefix(comma + 1);
    }
    // std::unique removes only equal neighbours, so the sort has to come first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

Result<std::vector<QueueEntry>> list_queue(store::Connection& conn, std::string_view day) {
    // With no day open this is empty and binds as NULL, which switches off the query's second
    // branch and leaves only the orders of `day`.
    auto opened = store::open_day_opened_at(conn);
    if (!opened) return fail(std::move(opened.error()));
    auto rows =
        conn.query_rows<std::int64_t, std::int64_t, std::optional<std::string>, std::string, std::string, double,
                        std::string, std::optional<std::string>, bool, std::optional<std::string>, std::string>(
            kQueueQuery, day, *opened);
    if (!rows) return fail(std::move(rows.error()));
    std::vector<QueueEntry> out;
    out.reserve(rows->size());
    for (auto& [queue_no, id, customer, method, queue_status, total, created_at, served_at, paket, payment_status,
                lines] : *rows) {
        // "<live line count>:<their business ids>": one look at the lines per order.
        const std::string_view text = lines;
        // "3:2,1,2" gives a count of 3 and the ids 1 and 2; "0:" is an order whose lines are all
        // void. group_concat passes over NULL ids, so the count can be higher than the number of
        // ids joined.
        const auto colon = text.find(':');
        out.push_back(QueueEntry{queue_no, id, std::move(customer), std::move(method), std::move(queue_status), total,
                                 std::move(created_at), std::move(served_at),
                                 read_i64(text.substr(0, colon)).value_or(0), paket, std::move(payment_status),
                                 parse_business_ids(colon == std::string_view::npos ? "" : text.substr(colon + 1))});
    }
    return out;
}

bool is_queue_status(std::string_view status) {
    return status == "beklemede" || status == "hazir" || status == "teslim";
}

Result<orders::OrderRecord> set_order_status(store::Connection& conn, std::int64_t order_local_id,
                                             std::string_view status, SysTime now) {
    if (!is_queue_status(status)) return fail(fmt::format("gecersiz sira durumu: {}", status));
    // Empty for the other two statuses, so moving an order back from "teslim" also clears its
    // earlier hand-over time.
    const std::optional<std::string> served_at =
        status == "teslim" ? std::optional<std::string>(format_rfc3339(now)) : std::nullopt;
    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    // The WHERE keeps table orders and void orders out, so no separate read is needed before the
    // write.
    if (auto s = conn.execute("UPDATE orders SET queue_status = ?2, served_at = ?3 "
                              "WHERE local_id = ?1 AND queue_no IS NOT NULL AND status != 'void'",
                              order_local_id, status, served_at);
        !s) {
        return fail(std::move(s.error()));
    }
    // SQLite counts matched rows even when the values stay the same. Setting the current status
    // again therefore succeeds and queues another row; zero means the order is missing, void or
    // not a counter order.
    if (conn.changes() == 0) return fail(fmt::format("tezgah siparisi bulunamadi ya da void: {}", order_local_id));
    auto order = orders::order_by_id(conn, order_local_id);
    if (!order) return fail(std::move(order.error()));
    // Taken from the row read back, so the cloud is told what was stored.
    const std::string queue_status = order->queue_status.value_or("");
    if (auto s = bills::enqueue_order_status(conn, order_local_id, queue_status, queue_status, now); !s) {
        return fail(std::move(s.error()));
    }
    if (auto s = tx->commit(); !s) return fail(std::move(s.error()));
    return order;
}

Result<std::vector<orders::OrderRecord>> counter_orders_for_reprint(store::Connection& conn, std::string_view day) {
    auto ids = conn.query_rows<std::int64_t>(
        "SELECT local_id FROM orders WHERE day = ?1 AND queue_no IS NOT NULL AND status != 'void' ORDER BY queue_no",
        day);
    if (!ids) return fail(std::move(ids.error()));
    std::vector<orders::OrderRecord> out;
    out.reserve(ids->size());
    // The ids are collected first and each order is then read in full. One failed read fails the
    // whole call, so a partial set is never returned as complete.
    for (const auto& [id] : *ids) {
        auto order = orders::order_by_id(conn, id);
        if (!order) return fail(std::move(order.error()));
        out.push_back(std::move(*order));
    }
    return out;
}

}  // namespace tavolin::counter
