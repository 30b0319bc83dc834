/*
 * Takes order numbers, queue numbers and creation keys from the order_sequence and orders tables.
 * The order number is a stored counter that is read and then advanced, so both steps belong in one
 * transaction: next_order_no leaves that to its caller, next_order_no_committed opens its own
 * around the same call. The queue number has no counter and is worked out from the orders already
 * written, so it counts as taken only once an order row carries it.
 */
#include "core/pos/orders/numbering.hpp"

#include <fmt/format.h>

#include "core/pos/store/business_day.hpp"
#include "core/util/ids.hpp"

namespace tavolin::orders {

Result<std::int64_t> next_order_no(Connection& conn, std::int64_t tenant_id) {
    // Seeds a new tenant's counter; OR IGNORE leaves an existing row as it is, which relies on
    // tenant_id being unique.
    if (auto s =
            conn.execute("INSERT OR IGNORE INTO order_sequence (tenant_id, next_order_no) VALUES (?1, 1)", tenant_id);
        !s) {
        return fail(std::move(s.error()));
    }
    auto current =
        conn.query_value<std::int64_t>("SELECT next_order_no FROM order_sequence WHERE tenant_id = ?1", tenant_id);
    if (!current) return fail(std::move(current.error()));
    if (!*current) return fail(fmt::format("order_sequence row missing for tenant {}", tenant_id));
    // The row holds the number to give next: a row at 7 returns 7 and is left at 8.
    if (auto s =
            conn.execute("UPDATE order_sequence SET next_order_no = next_order_no + 1 WHERE tenant_id = ?1", tenant_id);
        !s) {
        return fail(std::move(s.error()));
    }
    return **current;
}

Result<std::int64_t> next_order_no_committed(Connection& conn, std::int64_t tenant_id) {
    // Immediate takes the write lock at the start, so no other connection can write between the
    // read and the update.
    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    auto number = next_order_no(conn, tenant_id);
    if (!number) return number;  // the transaction rolls back as it goes
    if (auto s = tx->commit(); !s) return fail(std::move(s.error()));
    return number;
}

std::string format_order_ref(std::string_view prefix, std::int64_t order_no) {
    return fmt::format("{}-{:04d}", prefix, order_no);
}

Result<std::int64_t> next_queue_no(Connection& conn, std::string_view day) {
    // The higher of two maxima, plus one: 12 for the day and 15 since the opening time give 16,
    // and no numbered order in either gives 1.
    auto opened_at = store::open_day_opened_at(conn);
    if (!opened_at) return fail(std::move(opened_at.error()));
    // A pay-later order settled on a later date is left out, so it does not lift that date's numbering. The day
    // and the open session are looked up apart: one OR over both walks every numbered order ever made.
    auto next = conn.query_value<std::int64_t>(
        "SELECT MAX(COALESCE((SELECT queue_no FROM orders "
        "WHERE day = ?1 AND queue_no IS NOT NULL "
        "AND NOT (paid_at IS NOT NULL AND date(paid_at) > date(created_at)) ORDER BY queue_no DESC LIMIT 1), 0), "
        "(SELECT COALESCE(MAX(queue_no), 0) FROM orders "
        "WHERE created_at >= ?2 AND queue_no IS NOT NULL "
        "AND NOT (paid_at IS NOT NULL AND date(paid_at) > date(created_at)))) + 1",
        day, *opened_at);
    if (!next) return fail(std::move(next.error()));
    return next->value_or(1);
}

std::string order_uid_for_request(const std::optional<std::string>& client_request_id) {
    // An empty id counts as none; otherwise every request sending "" would share one key.
    if (client_request_id && !client_request_id->empty()) {
        return uuid_v5(order_request_namespace, *client_request_id);
    }
    return new_uuid();
}

Status set_order_create_idem_key(Connection& conn, std::int64_t order_local_id, std::string_view key) {
    return conn.execute("UPDATE orders SET create_idem_key = ?2 WHERE local_id = ?1", order_local_id, key);
}

Result<std::optional<std::string>> order_create_idem_key(Connection& conn, std::int64_t order_local_id) {
    auto key = conn.query_value<std::optional<std::string>>("SELECT create_idem_key FROM orders WHERE local_id = ?1",
                                                            order_local_id);
    if (!key) return fail(std::move(key.error()));
    // The outer optional is empty when no row matched, the inner one when the column is NULL.
    if (!*key) return std::optional<std::string>{};
    return **key;
}

}  // namespace tavolin::orders
