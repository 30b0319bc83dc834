/*
 * Changes the payment method of a queued counter order or cancels it, both in the same shape:
 * checks and plain reads first, then one immediate transaction whose writes sit in a helper of the
 * unnamed namespace. The helpers never commit; when one fails, its caller returns before the
 * commit and the transaction is rolled back as it goes out of scope. The order is read back after
 * the writes, and that record is what the caller gets. The two exported writers open no
 * transaction and count on the caller's.
 */
#include "core/pos/counter/order_changes.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/pos/accounts/ledger.hpp"
#include "core/pos/bills/order_payload.hpp"
#include "core/pos/bills/void_order.hpp"
#include "core/pos/closing/payments.hpp"
#include "core/pos/counter/counter_sale.hpp"
#include "core/pos/fiscal/events.hpp"
#include "core/pos/orders/amend_rules.hpp"
#include "core/pos/orders/void_guards.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/staff/audit.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/util/ids.hpp"
#include "core/util/json.hpp"
#include "core/util/time.hpp"

namespace tavolin::counter {
namespace {

using Json = nlohmann::json;
using store::Connection;

// A counter order that may still change: a queue number and not void.
constexpr std::string_view kLiveCounterOrder = "local_id = ?1 AND queue_no IS NOT NULL AND status != 'void'";

// What the checks worked out, handed to the write step in one piece. `given` is the method as
// asked for and goes to the audit log; `stored` is the normalized one for the order row and the
// fiscal event. Either cash or card holds the whole total and the other stays 0.
struct MethodChange {
    std::string given;
    std::string stored;
    double total = 0;
    double cash = 0;
    double card = 0;
    std::optional<std::string> old_method;
    std::string ref;
    double subtotal = 0;
    double discount = 0;
};

Result<orders::OrderRecord> write_method_change(Connection& conn, std::int64_t id, const MethodChange& change,
                                                SysTime now) {
    // An order with no stored method compares unequal here and skips the reversal. `old_method`
    // was read before the update below overwrites the column.
    if (change.old_method == "account") {
        if (auto r = accounts::ar_reverse_order_debit(conn, id, "cari→peşin ödeme yöntemi değişimi (cari geri)", now);
            !r) {
            return fail(std::move(r.error()));
        }
    }
    // The shared condition takes ?1 for the order id, so the id must stay the first bound value
    // and the new ones start at ?2. COALESCE lets a first change store revision 1, since NULL + 1
    // would stay NULL in SQL.
    if (auto s = conn.execute(fmt::format("UPDATE orders SET payment_method = ?2, cash_amount = ?3, card_amount = ?4, "
                                          "total = ?5, meal_card_amount = NULL, meal_card_provider = NULL, "
                                          "updated_rev = COALESCE(updated_rev, 0) + 1 WHERE {}",
                                          kLiveCounterOrder),
                              id, change.stored, change.cash, change.card, change.total);
        !s) {
        return fail(std::move(s.error()));
    }
    if (auto s = conn.execute("UPDATE order_items SET pay_method = NULL WHERE order_local_id = ?1", id); !s) {
        return fail(std::move(s.error()));
    }
    if (auto a = staff::insert_audit_log(conn, "change_payment_method", change.ref, id, change.old_method, change.given,
                                         std::nullopt, std::nullopt, now);
        !a) {
        return fail(std::move(a.error()));
    }
    if (auto s = record_sale_amend(conn, id, change.stored, change.discount, change.subtotal, change.total, now); !s) {
        return fail(std::move(s.error()));
    }
    // Must follow the update, so that the queued payload and the returned record show the new
    // method and amounts.
    auto order = orders::order_by_id(conn, id);
    if (!order) return fail(std::move(order.error()));
    if (auto s = enqueue_order_update(conn, *order, std::nullopt, now); !s) return fail(std::move(s.error()));
    return order;
}

// Voids first and reads the order afterwards, so the returned record shows the order as the void
// left it. Any failure, the read included, reaches the caller before its commit and undoes the
// void.
Result<orders::OrderRecord> write_cancel(Connection& conn, std::int64_t id, const std::optional<std::string>& reason,
                                         std::optional<std::int64_t> staff_id, std::optional<std::int64_t> approver,
                                         SysTime now) {
    if (auto s = bills::void_counter_sale(conn, id, reason, staff_id, approver, now); !s) {
        return fail(std::move(s.error()));
    }
    auto order = orders::order_by_id(conn, id);
    if (!order) return order;
    if (auto s = bills::enqueue_order_status(conn, id, "void", "void", now); !s) return fail(std::move(s.error()));
    return order;
}

}  // namespace

Status record_sale_amend(Connection& conn, std::int64_t order_local_id, std::string_view payment_method,
                         double discount_applied, double subtotal, double total, SysTime now) {
    const Json fiscal{{"amended_at", format_rfc3339(now)},
                      {"discount_applied", store::finite_or_null<Json>(discount_applied)},
                      {"kind", "sale_amend"},
                      {"order_local_id", order_local_id},
                      {"payment_method", payment_method},
                      {"staff_id", store::or_null<Json>(store::load_active_staff_id(conn))},
                      {"subtotal", store::finite_or_null<Json>(subtotal)},
                      {"total", store::finite_or_null<Json>(total)}};
    auto s = fiscal::record_fiscal_sale_events(conn, "sale_amend", true, order_local_id, fiscal, now);
    if (!s) return fail(std::move(s.error()));
    return {};
}

// The revision is read from the database and not from `order`, so a caller raises it first: a
// change made at revision 4 is reported as 5. One new uid serves as both the row's key and the key
// inside the payload.
Status enqueue_order_update(Connection& conn, const orders::OrderRecord& order, std::optional<nlohmann::json> items,
                            SysTime now) {
    auto rev = orders::order_updated_rev(conn, order.local_id);
    if (!rev) return fail(std::move(rev.error()));
    const std::string key = new_uid();
    std::string payload;
    // Building or writing the JSON may throw; the catch turns that into a failed Status, so the
    // callers' usual path out before the commit covers it too.
    try {
        payload = json::write_compact_sorted(bills::order_update_payload(order, key, *rev, std::move(items)));
    } catch (const std::exception& e) {
        return fail(fmt::format("siparis verisi yazilamadi: {}", e.what()));
    }
    return outbox::outbox_enqueue(conn, "order", order.local_id, "order.update", payload, key, now);
}

Result<orders::OrderRecord> change_payment_method(Connection& conn, std::int64_t order_local_id,
                                                  std::string_view payment_method, const Clock& clock) {
    if (auto s = orders::require_void_permission(conn); !s) return fail(std::move(s.error()));
    if (auto s = staff::require_cashier_login(conn); !s) return fail(std::move(s.error()));
    // Only these exact spellings pass. "account" is refused, so an order can leave a customer
    // account this way but not be put on one.
    if (payment_method != "kart" && payment_method != "nakit" && payment_method != "parcali") {
        return fail(fmt::format("gecersiz odeme yontemi: {}", payment_method));
    }
    if (auto s = orders::guard_order_not_in_closed_day(conn, order_local_id); !s) return fail(std::move(s.error()));
    auto rows = conn.query_rows<double, double, std::optional<std::string>, std::string>(
        fmt::format("SELECT subtotal, COALESCE(discount_applied, 0), payment_method, COALESCE(local_order_ref, '') "
                    "FROM orders WHERE {}",
                    kLiveCounterOrder),
        order_local_id);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return fail(fmt::format("tezgah siparisi bulunamadi veya zaten iptal: {}", order_local_id));

    MethodChange change;
    std::tie(change.subtotal, change.discount, change.old_method, change.ref) = std::move(rows->front());
    change.given = std::string(payment_method);
    // With a total of 120, "kart" leaves card 120 and cash 0, while "nakit" and "parcali" both
    // leave cash 120 and card 0. The normalization takes these amounts, so it has to come after
    // them.
    change.total = counter_total(conn, change.subtotal, change.discount, payment_method);
    (payment_method == "kart" ? change.card : change.cash) = change.total;
    change.stored = closing::normalize_pay_method(payment_method, change.cash, change.card, 0);

    const SysTime now = clock.now();
    // Immediate mode takes SQLite's write lock at the start, so a busy database refuses here and
    // not halfway through the writes.
    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    auto order = write_method_change(conn, order_local_id, change, now);
    if (!order) return order;  // rolled back
    if (auto s = tx->commit(); !s) return fail(std::move(s.error()));
    return order;
}

Result<orders::OrderRecord> cancel_counter_order(Connection& conn, const CancelCounterRequest& request,
                                                 const Clock& clock) {
    const std::int64_t id = request.order_local_id;
    if (auto s = orders::require_void_permission(conn); !s) return fail(std::move(s.error()));
    if (request.reason) {
        if (auto s = orders::is_void_reason(*request.reason); !s) return fail(std::move(s.error()));
    }
    if (auto s = staff::require_cashier_login(conn); !s) return fail(std::move(s.error()));
    auto rows = conn.query_rows<double, std::string>(
        fmt::format("SELECT total, COALESCE(local_order_ref, '') FROM orders WHERE {}", kLiveCounterOrder), id);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return fail(fmt::format("iptal edilebilir tezgah siparisi bulunamadi: {}", id));
    const auto [total, ref] = rows->front();
    // Comes after the lookup, so an unknown or already void order is answered as not found before
    // its day or refunds are looked at.
    if (auto s = orders::guard_order_not_in_closed_day(conn, id); !s) return fail(std::move(s.error()));
    if (auto s = orders::guard_order_not_refunded(conn, id); !s) return fail(std::move(s.error()));
    auto approver = orders::require_approval_over_void_threshold(conn, total, request.approver_pin, clock);
    if (!approver) return fail(std::move(approver.error()));
    // Read once, so the void and the alert name the same staff member; the approver is kept apart
    // from it.
    const std::optional<std::int64_t> staff_id = store::load_active_staff_id(conn);

    const SysTime now = clock.now();
    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    auto order = write_cancel(conn, id, request.reason, staff_id, *approver, now);
    if (!order) return order;  // rolled back
    if (auto s = tx->commit(); !s) return fail(std::move(s.error()));
    const bool waste = request.reason && *request.reason == orders::kWasteReason;
    // Raised only once the commit has held, so a cancellation that was rolled back alerts nobody.
    // `ref` comes from the row read before the void.
    staff::emit_audit_alert(conn, waste ? "waste" : "void", order->total, ref, staff_id, now);
    return order;
}

}  // namespace tavolin::counter
