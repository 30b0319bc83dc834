/*
 * Builds and queues the message that reports a settled bill. The totals come from a view of the
 * bill, the payments and the order count are read from the database, and the business day is added
 * from the bill's row in a second step, before the finished text goes to the outbox. The bill's
 * changes must already be written on this connection when it runs, because it reports what it
 * reads.
 */
#include "core/pos/closing/close_outbox.hpp"

#include "core/pos/closing/payments.hpp"
#include "core/pos/orders/totals.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/ids.hpp"
#include "core/util/json.hpp"

namespace tavolin::closing {

// The view and the database are both sources here, so the view has to be read after the last
// change to the bill; an older one would send totals that do not belong to the payments beside
// them.
Result<std::string> session_close_sync_payload(Connection& conn, const orders::SessionView& view,
                                               std::string_view idempotency_key) {
    auto live = orders::count_live_orders(conn, view.local_id);
    if (!live) return fail(std::move(live.error()));
    auto breakdown = session_payment_breakdown(conn, view.local_id);
    if (!breakdown) return fail(std::move(breakdown.error()));
    json::Json payments = json::Json::array();
    for (const auto& b : *breakdown) {
        payments.push_back({{"method", b.method},
                            {"amount", b.amount},
                            {"meal_card_provider", store::or_null<json::Json>(b.meal_card_provider)}});
    }
    json::Json payload = json::Json::object();
    payload["idempotency_key"] = idempotency_key;
    payload["local_session_id"] = view.local_id;
    payload["session_ref"] = {{"local", view.local_id}, {"server", store::or_null<json::Json>(view.server_id)}};
    payload["service_charge"] = view.service_charge;
    payload["subtotal"] = view.subtotal;
    payload["total"] = view.total;
    payload["closed_at"] = store::or_null<json::Json>(view.closed_at);
    payload["order_count"] = *live;
    payload["payment_breakdown"] = std::move(payments);
    return json::write_compact_sorted(payload);
}

// closed_at is set again from the row and replaces the value taken from the view. A payload that
// is valid JSON but not an object gains no fields and is only rewritten; a bill id without a row
// is an error.
Result<std::string> attach_settled_day(Connection& conn, std::int64_t session_local_id, std::string_view payload_json) {
    auto value = json::parse_strict(payload_json);
    if (!value) return fail(std::move(value.error()));
    auto rows = conn.query_rows<std::optional<std::string>, std::optional<std::string>>(
        "SELECT settled_day, closed_at FROM sessions WHERE local_id = ?1", session_local_id);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return store::no_row_error();
    if (value->is_object()) {
        const auto& [settled_day, closed_at] = rows->front();
        (*value)["settled_day"] = store::or_null<json::Json>(settled_day);
        (*value)["closed_at"] = store::or_null<json::Json>(closed_at);
    }
    return json::write_compact_sorted(*value);
}

// The same key goes into the payload and onto the outbox row, so the two can be matched. run_close
// calls this before its commit, so an error here stops the close.
Status enqueue_session_close(Connection& conn, const orders::SessionView& closed, SysTime now) {
    const std::string key = new_uid();
    auto payload = session_close_sync_payload(conn, closed, key);
    if (!payload) return fail(std::move(payload.error()));
    auto settled = attach_settled_day(conn, closed.local_id, *payload);
    if (!settled) return fail(std::move(settled.error()));
    return outbox::outbox_enqueue(conn, "session", closed.local_id, "session.close", *settled, key, now);
}

Status enqueue_session_close(Connection& conn, std::int64_t session_local_id, SysTime now) {
    auto view = orders::session_view(conn, session_local_id, now);
    if (!view) return fail(std::move(view.error()));
    return enqueue_session_close(conn, *view, now);
}

}  // namespace tavolin::closing
