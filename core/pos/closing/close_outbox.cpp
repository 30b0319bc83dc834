#include "core/pos/closing/close_outbox.hpp"

#include "core/pos/closing/payments.hpp"
#include "core/pos/orders/totals.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/ids.hpp"
#include "core/util/json.hpp"

namespace tavolin::closing {

namespace {

json::Json text_or_null(const std::optional<std::string>& text) {
    return text ? json::Json(*text) : json::Json(nullptr);
}

}  // namespace

Result<std::string> session_close_sync_payload(Connection& conn, const orders::SessionView& view,
                                               std::string_view idempotency_key) {
    auto live = orders::count_live_orders(conn, view.local_id);
    if (!live) return fail(std::move(live.error()));
    auto breakdown = session_payment_breakdown(conn, view.local_id);
    if (!breakdown) return fail(std::move(breakdown.error()));
    json::Json payments = json::Json::array();
    for (const auto& b : *breakdown) {
        payments.push_back(
            {{"method", b.method}, {"amount", b.amount}, {"meal_card_provider", text_or_null(b.meal_card_provider)}});
    }
    json::Json payload = json::Json::object();
    payload["idempotency_key"] = idempotency_key;
    payload["local_session_id"] = view.local_id;
    payload["session_ref"] = {{"local", view.local_id},
                              {"server", view.server_id ? json::Json(*view.server_id) : json::Json(nullptr)}};
    payload["service_charge"] = view.service_charge;
    payload["subtotal"] = view.subtotal;
    payload["total"] = view.total;
    payload["closed_at"] = text_or_null(view.closed_at);
    payload["order_count"] = *live;
    payload["payment_breakdown"] = std::move(payments);
    return json::write_compact_sorted(payload);
}

Result<std::string> attach_settled_day(Connection& conn, std::int64_t session_local_id, std::string_view payload_json) {
    auto value = json::parse_strict(payload_json);
    if (!value) return fail(std::move(value.error()));
    auto rows = conn.query_rows<std::optional<std::string>, std::optional<std::string>>(
        "SELECT settled_day, closed_at FROM sessions WHERE local_id = ?1", session_local_id);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return store::no_row_error();
    if (value->is_object()) {
        const auto& [settled_day, closed_at] = rows->front();
        (*value)["settled_day"] = text_or_null(settled_day);
        (*value)["closed_at"] = text_or_null(closed_at);
    }
    return json::write_compact_sorted(*value);
}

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
