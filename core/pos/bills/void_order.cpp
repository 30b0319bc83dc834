/*
 * Takes back a whole order in three stages: a chain of checks, one immediate transaction holding
 * the writes, then an alert once the commit has succeeded. An order without a bill row that is not
 * void yet goes through the fiscal event and the counter cancellation; other orders are marked
 * void here, with stock and bill totals brought in line. One time, read after the checks, is
 * handed to the writes, the queue row and the alert. The helpers open no transaction themselves,
 * so when one fails its caller has to leave without committing.
 */
#include "core/pos/bills/void_order.hpp"

#include <utility>

#include "core/pos/fiscal/events.hpp"
#include "core/pos/orders/amend_rules.hpp"
#include "core/pos/orders/totals.hpp"
#include "core/pos/orders/void_guards.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/staff/audit.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/stock/stock.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/util/ids.hpp"
#include "core/util/json.hpp"

namespace tavolin::bills {
namespace {

// What the approval and the alert read of the order before anything else: a missing or unreadable order counts 0.
struct OrderAmount {
    double total = 0;
    std::string ref;
    // Empty for a missing or unreadable order, which therefore does not count as void and still
    // goes through the approval, with a total of 0.
    std::string status;
};

// Swallows a read error on purpose of the flow in void_order: order_place reads the same row after
// the approval and reports the failure or the missing order there.
OrderAmount order_amount(Connection& conn, std::int64_t order_local_id) {
    auto rows = conn.query_rows<double, std::string, std::string>(
        "SELECT total, COALESCE(local_order_ref, ''), status FROM orders WHERE local_id = ?1", order_local_id);
    if (!rows || rows->empty()) return {};
    auto [total, ref, status] = std::move(rows->front());
    return {total, std::move(ref), std::move(status)};
}

// Read before anything is written, so already_void tells the state the order had before this call.
// Without a uid the order has no stock movements to look up, and the stock step is skipped.
struct OrderPlace {
    std::int64_t session_local_id = 0;
    std::optional<std::string> uid;
    bool already_void = false;
};

Result<OrderPlace> order_place(Connection& conn, std::int64_t order_local_id) {
    auto rows = conn.query_rows<std::int64_t, std::optional<std::string>, std::string>(
        "SELECT session_local_id, uid, status FROM orders WHERE local_id = ?1", order_local_id);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return fail(orders::order_not_found(order_local_id));
    auto [session, uid, status] = std::move(rows->front());
    return OrderPlace{session, std::move(uid), status == "void"};
}

// The writes of a void of a table order, or of a counter order voided before.
Status void_bill_order(Connection& conn, const VoidOrderRequest& request, const OrderPlace& place, bool has_bill,
                       bool bill_open, std::optional<std::int64_t> staff_id, std::optional<std::int64_t> approver,
                       SysTime now) {
    const std::int64_t id = request.order_local_id;
    // COALESCE keeps the approver already stored when this call brings none, as happens when a
    // void order is voided again and the approval is skipped. The reason and the voiding staff
    // member are overwritten either way.
    if (auto s = conn.execute("UPDATE orders SET status = 'void', voided_by_staff_id = ?2, void_reason = ?3, "
                              "approved_by_staff_id = COALESCE(?4, approved_by_staff_id) WHERE local_id = ?1",
                              id, staff_id, request.reason, approver);
        !s) {
        return s;
    }
    if (auto s = conn.execute("UPDATE order_items SET status = 'void' WHERE order_local_id = ?1", id); !s) return s;
    // Tests the state from before the UPDATE above; reading the status now would give "void" for a
    // first void too, and its stock would not come back. The waste reason is passed on as a flag
    // with the uid.
    if (!place.already_void && place.uid) {
        if (auto s = stock::return_voided_order_stock(conn, *place.uid, request.reason == orders::kWasteReason, now);
            !s) {
            return s;
        }
    }
    // The totals are recalculated after the order and its lines went void, and the floor check
    // follows so that it judges the reduced bill. A refusal here comes after the writes, and they
    // are undone because void_order returns without committing.
    if (has_bill) {
        if (auto s = orders::recalc_session_totals(conn, place.session_local_id); !s) return s;
    }
    if (bill_open) return orders::check_collected_payments_floor(conn, place.session_local_id, orders::kFloorVoidLead);
    return {};
}

}  // namespace

// A fresh key per call means that two calls for the same order queue two rows. Use the keyed form
// where a repeat must not.
Status enqueue_order_status(Connection& conn, std::int64_t order_local_id, std::string_view queue_status,
                            std::string_view status, SysTime now) {
    return enqueue_order_status_keyed(conn, order_local_id, queue_status, status, new_uid(), now);
}

Status enqueue_order_status_keyed(Connection& conn, std::int64_t order_local_id, std::string_view queue_status,
                                  std::string_view status, std::string_view key, SysTime now) {
    // The key goes both into the body and to the outbox as the row's own key, so the two must stay
    // the same value.
    const json::Json payload{{"idempotency_key", key},
                             {"order_local_id", order_local_id},
                             {"queue_status", queue_status},
                             {"status", status}};
    return outbox::outbox_enqueue(conn, "order", order_local_id, "order.status", json::write_compact_sorted(payload),
                                  key, now);
}

Status record_void_sale(Connection& conn, std::int64_t order_local_id, const std::optional<std::string>& reason,
                        std::optional<std::int64_t> voided_by_staff_id, SysTime now,
                        std::optional<std::int64_t> converted_to_session_id) {
    // The reference, total and payment method come from the stored order, not from the caller. A
    // missing order is an error here, so no event is written for it.
    auto rows = conn.query_rows<std::string, double, std::optional<std::string>>(
        "SELECT local_order_ref, total, payment_method FROM orders WHERE local_id = ?1", order_local_id);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return fail(orders::order_not_found(order_local_id));
    const auto& [ref, total, method] = rows->front();
    json::Json event{{"kind", "void_sale"},
                     {"source", "counter"},
                     {"order_local_id", order_local_id},
                     {"order_ref", ref},
                     {"total", total},
                     {"payment_method", store::or_null<json::Json>(method)},
                     {"reason", store::or_null<json::Json>(reason)},
                     {"staff_id", store::or_null<json::Json>(voided_by_staff_id)},
                     {"voided_at", format_rfc3339(now)}};
    // This member is left out entirely for a plain void, unlike the payment method, reason and
    // staff id, which are present in the event even when there is no value.
    if (converted_to_session_id) event["converted_to_session_id"] = *converted_to_session_id;
    if (auto s = fiscal::record_fiscal_sale_events(conn, "void_sale", true, order_local_id, event, now); !s) {
        return fail(std::move(s.error()));
    }
    return {};
}

Status void_counter_sale(Connection& conn, std::int64_t order_local_id, const std::optional<std::string>& reason,
                         std::optional<std::int64_t> voided_by_staff_id,
                         std::optional<std::int64_t> approved_by_staff_id, SysTime now,
                         std::optional<std::int64_t> converted_to_session_id) {
    if (auto s = record_void_sale(conn, order_local_id, reason, voided_by_staff_id, now, converted_to_session_id); !s) {
        return s;
    }
    return orders::void_counter_order(conn, order_local_id, reason, voided_by_staff_id, approved_by_staff_id, now);
}

Result<orders::SessionView> void_order(Connection& conn, const VoidOrderRequest& request, const Clock& clock) {
    const std::int64_t id = request.order_local_id;
    if (auto s = orders::require_void_permission(conn); !s) return fail(std::move(s.error()));
    if (auto s = staff::require_cashier_login(conn); !s) return fail(std::move(s.error()));
    if (auto s = orders::is_void_reason(request.reason); !s) return fail(std::move(s.error()));

    // The approval comes before the order is known to exist: a wrong PIN counts even for a void refused later.
    const OrderAmount amount = order_amount(conn, id);
    std::optional<std::int64_t> approver;
    // An order that is already void asks for no approval, and approver stays empty for the
    // COALESCE in void_bill_order.
    if (amount.status != "void") {
        auto approved = orders::require_approval_over_void_threshold(conn, amount.total, request.approver_pin, clock);
        if (!approved) return fail(std::move(approved.error()));
        approver = *approved;
    }

    auto place = order_place(conn, id);
    if (!place) return fail(std::move(place.error()));
    if (auto s = orders::guard_order_not_in_closed_day(conn, id); !s) return fail(std::move(s.error()));
    // The result has three layers: the read may fail, the session row may be missing, and the
    // row's status may be NULL. A missing row is not an error; it marks a counter order.
    auto bill = conn.query_value<std::optional<std::string>>("SELECT status FROM sessions WHERE local_id = ?1",
                                                             place->session_local_id);
    if (!bill) return fail(std::move(bill.error()));
    // These flags steer the rest. No row and not yet void leads to void_counter_sale; no row but
    // already void leads to void_bill_order, which then touches just the order and its lines, with
    // no second fiscal event. A row with a NULL status has a bill that is not open: it passes the
    // next check, gets its totals recalculated and skips the floor check.
    const bool has_bill = bill->has_value();
    const bool bill_open = has_bill && **bill == "open";
    if (has_bill && **bill && !bill_open) {
        return fail("Kapatılmış adisyonun siparişi iptal edilemez — gerekiyorsa iade kullanın");
    }
    if (auto s = orders::guard_order_not_refunded(conn, id); !s) return fail(std::move(s.error()));

    const SysTime now = clock.now();
    const std::optional<std::int64_t> staff_id = store::load_active_staff_id(conn);
    orders::SessionView view;
    {
        // The block bounds the transaction's life. Each return inside it before the commit drops
        // tx and rolls back the void together with its fiscal event, stock and queue row.
        auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
        if (!tx) return fail(std::move(tx.error()));
        // A counter order is voided as the counter cancellation voids it: with its fiscal event and its account
        // charge taken back.
        const Status written =
            !has_bill && !place->already_void
                ? void_counter_sale(conn, id, request.reason, staff_id, approver, now)
                : void_bill_order(conn, request, *place, has_bill, bill_open, staff_id, approver, now);
        if (!written) return fail(std::move(written.error()));
        // Read inside the transaction, after the writes, so the view shows the totals without this
        // order while a failed read can still undo the void.
        if (has_bill) {
            auto read = orders::session_view(conn, place->session_local_id, now);
            if (!read) return fail(std::move(read.error()));
            view = std::move(*read);
        } else {
            view.local_id = place->session_local_id;
        }
        if (auto s = enqueue_order_status(conn, id, "void", "void", now); !s) return fail(std::move(s.error()));
        if (auto s = tx->commit(); !s) return fail(std::move(s.error()));
    }

    // Runs after the commit, so a void that was rolled back raises no alert. The amount is the
    // total read at the start, before the void changed anything. An order without a reference is
    // named by its table: table "12" gives "Masa 12".
    if (!place->already_void) {
        const std::string ref = amount.ref.empty() ? "Masa " + view.table_no : amount.ref;
        staff::emit_audit_alert(conn, request.reason == orders::kWasteReason ? "waste" : "void", amount.total, ref,
                                staff_id, now);
    }
    return view;
}

}  // namespace tavolin::bills
