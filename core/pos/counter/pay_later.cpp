/*
 * Lists the unpaid counter orders of a business day and marks one of them paid. mark_counter_paid
 * checks the day and the cashier, opens the transaction and commits it, while mark_in_transaction
 * does the writes: the order row, the audit entry and the outbox row. A mark that changes no row
 * ends early with false and leaves no audit or outbox trace.
 */
#include "core/pos/counter/pay_later.hpp"

#include <nlohmann/json.hpp>

#include "core/pos/outbox/outbox.hpp"
#include "core/pos/staff/audit.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/pos/store/day_records.hpp"
#include "core/util/ids.hpp"
#include "core/util/json.hpp"
#include "core/util/money.hpp"

namespace tavolin::counter {

Result<std::vector<UnpaidCounterOrder>> unpaid_counter_orders(store::Connection& conn, std::string_view day) {
    auto window = store::business_day_window(day);
    if (!window) return fail(std::move(window.error()));
    // The window is half open, so an order created exactly at the boundary belongs to the later
    // day and to no other.
    auto rows = conn.query_rows<std::optional<std::string>, std::int64_t, std::string, double>(
        "SELECT customer_name, local_id, local_order_ref, total FROM orders "
        "WHERE payment_status = 'unpaid' AND status != 'void' AND created_at >= ?1 AND created_at < ?2 "
        "ORDER BY local_order_no ASC",
        window->first, window->second);
    if (!rows) return fail(std::move(rows.error()));
    std::vector<UnpaidCounterOrder> out;
    out.reserve(rows->size());
    for (auto& [name, id, ref, total] : *rows) {
        // One order without a reference fails the whole list instead of being passed over, since a
        // skipped order would look as if nothing were owed.
        if (ref.empty()) return fail("siparis referansi bos: " + std::to_string(id));
        out.push_back({std::move(name), id, std::move(ref), round2(total)});
    }
    return out;
}

namespace {

Result<bool> mark_in_transaction(store::Connection& conn, std::int64_t order_local_id, SysTime now) {
    const std::string day = store::business_day(conn, now);
    // The conditions in the WHERE decide, not an earlier read: a second call for the same order
    // matches no row, so paid_at keeps the first payment's time. The day column moves to the day
    // of payment.
    if (auto s = conn.execute("UPDATE orders SET payment_status = 'paid', paid_at = ?1, day = ?2 "
                              "WHERE local_id = ?3 AND payment_status = 'unpaid' AND status != 'void'",
                              format_rfc3339(now), day, order_local_id);
        !s) {
        return fail(std::move(s.error()));
    }
    if (conn.changes() == 0) return false;
    auto ref = conn.query_value<std::string>("SELECT local_order_ref FROM orders WHERE local_id = ?1", order_local_id);
    if (!ref) return fail(std::move(ref.error()));
    auto audit = staff::insert_audit_log(conn, "mark_counter_paid", *ref, order_local_id, std::string("unpaid"),
                                         std::string("paid"), std::nullopt, std::nullopt, now);
    if (!audit) return fail(std::move(audit.error()));
    // The same key goes into the payload and onto the outbox row, so both identify one payment.
    const std::string key = new_uid();
    const nlohmann::json payload{
        {"day", store::business_day(conn, now)}, {"idempotency_key", key}, {"order_local_id", order_local_id}};
    if (auto s = outbox::outbox_enqueue(conn, "order", order_local_id, "order.mark_paid",
                                        json::write_compact_sorted(payload), key, now);
        !s) {
        return fail(std::move(s.error()));
    }
    return true;
}

}  // namespace

Result<bool> mark_counter_paid(store::Connection& conn, std::int64_t order_local_id, SysTime now) {
    if (auto s = store::require_day_open(conn); !s) return fail(std::move(s.error()));
    if (auto s = staff::require_cashier_login(conn); !s) return fail(std::move(s.error()));
    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    auto marked = mark_in_transaction(conn, order_local_id, now);
    if (!marked) return marked;  // rolled back: the order stays unpaid and a retry can succeed
    // Nothing was changed, so the transaction is left to end without a commit.
    if (!*marked) return false;
    if (auto s = tx->commit(); !s) return fail(std::move(s.error()));
    return true;
}

}  // namespace tavolin::counter
