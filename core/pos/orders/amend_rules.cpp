/*
 * Decides whether a sent order may still change and brings its stored amounts in line afterwards.
 * guard_order_amendable loads the order and chains the closed-day and refund guards with its own
 * checks on the order and its bill. After a change, recalc_order_after_amend derives the order's
 * money from its remaining lines, and check_collected_payments_floor compares the bill's total
 * with the payments taken. All state lives in the database, so the functions share only the
 * connection and see whatever the caller's transaction has written so far. Errors go back to the
 * caller, except in the audit function, which returns nothing.
 */
#include "core/pos/orders/amend_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/config/logging.hpp"
#include "core/pos/accounts/ledger.hpp"
#include "core/pos/business/business.hpp"
#include "core/pos/orders/records.hpp"
#include "core/pos/orders/totals.hpp"
#include "core/pos/staff/audit.hpp"
#include "core/pos/stock/stock.hpp"
#include "core/util/money.hpp"

namespace tavolin::orders {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::orders";

}  // namespace

Status is_void_reason(std::string_view reason) {
    // The whole string is compared, case included, so an empty reason or one with a stray space is
    // refused.
    if (std::ranges::find(kVoidReasons, reason) != kVoidReasons.end()) return {};
    return fail(fmt::format("gecersiz gerekce: '{}' (izinli: {})", reason, fmt::join(kVoidReasons, ", ")));
}

Status guard_order_not_in_closed_day(Connection& conn, std::int64_t order_local_id) {
    auto created = conn.query_value<std::optional<std::string>>("SELECT created_at FROM orders WHERE local_id = ?1",
                                                                order_local_id);
    if (!created) return fail(std::move(created.error()));
    // Two layers of optional lie under the result: the outer one is empty when no order row was
    // found, the inner one when created_at is NULL. Either way there is no time to compare, so the
    // order passes.
    if (!*created || !**created) return {};
    // The range is half-open: for a day from 10:00 to 22:00, an order at 10:00 is inside and one
    // at 22:00 is not. Text comparison follows time only while all three columns share one
    // timestamp format. Days still open have no closed_at and are left out.
    auto closed = conn.query_value<std::int64_t>(
        "SELECT 1 FROM day_sessions WHERE closed_at IS NOT NULL AND opened_at <= ?1 AND ?1 < closed_at LIMIT 1",
        ***created);
    if (!closed) return fail(std::move(closed.error()));
    if (*closed) return fail("Kapalı güne ait sipariş değiştirilemez — gerekiyorsa iade kullanın");
    return {};
}

Status guard_order_not_refunded(Connection& conn, std::int64_t order_local_id) {
    auto refunded = order_refunded_total(conn, order_local_id);
    if (!refunded) return fail(std::move(refunded.error()));
    // Only a total above zero blocks; an order with nothing refunded passes.
    if (*refunded > 0)
        return fail("İade uygulanmış sipariş iptal edilemez (önce iade kayıtları muhasebeyle çözülmeli)");
    return {};
}

Result<AmendableOrder> guard_order_amendable(Connection& conn, std::int64_t order_local_id) {
    auto rows = conn.query_rows<std::int64_t, std::optional<std::string>, std::string, std::optional<std::string>>(
        "SELECT session_local_id, uid, status, payment_status FROM orders WHERE local_id = ?1", order_local_id);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return fail(order_not_found(order_local_id));
    // Taking the front row is valid only after the empty check above. The strings are moved out,
    // so rows must not be read again.
    auto [session_id, uid, status, payment_status] = std::move(rows->front());
    if (status == "void") return fail("iptal edilmis siparis duzeltilemez");
    if (auto s = guard_order_not_in_closed_day(conn, order_local_id); !s) return fail(std::move(s.error()));

    // As with created_at, a missing bill row and a NULL status are separate layers. Both are
    // treated below as having no bill.
    auto bill =
        conn.query_value<std::optional<std::string>>("SELECT status FROM sessions WHERE local_id = ?1", session_id);
    if (!bill) return fail(std::move(bill.error()));
    // With a bill, its status alone decides and payment_status is not looked at. Without one,
    // payment_status must equal "unpaid"; a NULL there compares unequal, so such an order is
    // refused as well.
    if (*bill && **bill) {
        if (***bill != "open") return fail("Kapatılmış adisyonun siparişi düzeltilemez — gerekiyorsa iade kullanın");
    } else if (payment_status != "unpaid") {
        // Without a bill the order is a counter sale: only one still waiting to be paid may change.
        return fail("Ödenmiş tezgah siparişi düzeltilemez — gerekiyorsa iade kullanın");
    }
    if (auto s = guard_order_not_refunded(conn, order_local_id); !s) return fail(std::move(s.error()));
    // Hands back what was read on the way, so the caller needs no second query. The uid can be
    // empty.
    return AmendableOrder{session_id, std::move(uid)};
}

Status recalc_order_after_amend(Connection& conn, std::int64_t order_local_id) {
    // An aggregate without GROUP BY yields exactly one row even when no line matches, which is why
    // front() needs no check. COALESCE turns the NULL sum of that case into 0.
    auto live = conn.query_rows<double, std::int64_t>(
        "SELECT COALESCE(SUM(line_total), 0), COUNT(*) FROM order_items WHERE order_local_id = ?1 AND status != "
        "'void'",
        order_local_id);
    if (!live) return fail(std::move(live.error()));
    const auto [sum, count] = live->front();
    // The count decides, not the sum: an order whose remaining lines are all free has a sum of 0
    // but stays live. discount_applied keeps its old value when the order goes void.
    if (count == 0) {
        return conn.execute("UPDATE orders SET status = 'void', subtotal = 0, total = 0 WHERE local_id = ?1",
                            order_local_id);
    }
    const double subtotal = round2(sum);
    auto discount = conn.query_value<std::optional<double>>("SELECT discount_applied FROM orders WHERE local_id = ?1",
                                                            order_local_id);
    if (!discount) return fail(std::move(discount.error()));
    // A missing row and a NULL discount both count as 0. The discount is capped at the subtotal:
    // with 25.00 off and 20.00 left, 20.00 is applied and the total is 0. The capped value is
    // stored, so a later rise of the subtotal does not bring back the original discount.
    const double applied = std::min(discount->value_or(std::nullopt).value_or(0.0), subtotal);
    // Rounded like every other stored amount, so that 10.30 − 0.10 is stored as 10.20.
    const double total = std::max(0.0, round2(subtotal - applied));
    return conn.execute("UPDATE orders SET subtotal = ?2, discount_applied = ?3, total = ?4 WHERE local_id = ?1",
                        order_local_id, subtotal, applied, total);
}

Result<std::vector<OrderItemQty>> order_item_qtys(Connection& conn, std::int64_t order_local_id) {
    auto rows = conn.query_rows<std::optional<std::int64_t>, std::int64_t>(
        "SELECT menu_item_id, qty FROM order_items WHERE order_local_id = ?1 AND status != 'void'", order_local_id);
    if (!rows) return fail(std::move(rows.error()));
    std::vector<OrderItemQty> out;
    out.reserve(rows->size());
    // Lines without a menu item stay in the list with an empty id, so callers must expect it.
    for (const auto& [item, qty] : *rows) out.push_back({item, qty});
    return out;
}

Result<std::optional<std::int64_t>> order_item_menu_item_id(Connection& conn, std::int64_t order_item_local_id) {
    auto item = conn.query_value<std::optional<std::int64_t>>(
        "SELECT menu_item_id FROM order_items WHERE local_id = ?1", order_item_local_id);
    if (!item) return fail(std::move(item.error()));
    // Only the outer optional is tested, for the missing row. A line whose menu_item_id is NULL
    // goes through and is returned as an empty optional.
    if (!*item) return fail(fmt::format("siparis kalemi bulunamadi: {}", order_item_local_id));
    return std::move(**item);
}

Result<bool> session_exists(Connection& conn, std::int64_t session_local_id) {
    auto row = conn.query_value<std::int64_t>("SELECT 1 FROM sessions WHERE local_id = ?1", session_local_id);
    if (!row) return fail(std::move(row.error()));
    return row->has_value();
}

Result<SessionTotalAndPaid> session_total_and_paid(Connection& conn, std::int64_t session_local_id) {
    // A SELECT made of two subqueries always returns one row, so a missing bill shows up as a NULL
    // total and not as an empty result. Payments default to 0 when there are none.
    auto row = conn.query_rows<std::optional<double>, double>(
        "SELECT (SELECT total FROM sessions WHERE local_id = ?1), "
        "(SELECT COALESCE(SUM(amount), 0) FROM session_payments WHERE session_local_id = ?1)",
        session_local_id);
    if (!row) return fail(std::move(row.error()));
    const auto [total, paid] = row->front();
    if (!total) return fail(session_not_found(session_local_id));
    return SessionTotalAndPaid{*total, paid};
}

Status check_collected_payments_floor(Connection& conn, std::int64_t session_local_id, std::string_view lead) {
    auto bill = session_total_and_paid(conn, session_local_id);
    if (!bill) return fail(std::move(bill.error()));
    // Half a cent of tolerance absorbs floating-point noise in the summed payments. With 50.00
    // paid, a total of 50.00 passes and 49.99 is refused.
    if (bill->paid - bill->total > 0.005) {
        return fail(fmt::format("{} zaten alınmış ara tahsilatın ({}) altına düşürür — önce fazla tahsilatı iade edin",
                                lead, money_text(round2(bill->paid))));
    }
    return {};
}

Result<std::int64_t> order_updated_rev(Connection& conn, std::int64_t order_local_id) {
    auto rev = conn.query_value<std::int64_t>("SELECT COALESCE(updated_rev, 0) FROM orders WHERE local_id = ?1",
                                              order_local_id);
    if (!rev) return fail(std::move(rev.error()));
    return rev->value_or(0);
}

void audit_cross_business_amend(Connection& conn, std::int64_t order_local_id, std::int64_t line_business_id,
                                std::int64_t amount_cents, std::string_view reason,
                                const std::optional<std::string>& ref, SysTime now) {
    // Amounts below one cent and single-business setups leave here, before the order's lines are
    // queried.
    if (amount_cents < 1 || business::active_business_count(conn) < 2) return;
    auto rows = conn.query_rows<std::int64_t>(
        "SELECT DISTINCT business_id FROM order_items WHERE order_local_id = ?1 AND status != 'void' "
        "ORDER BY business_id",
        order_local_id);
    // The function has no status to return, so a failed read just ends it without an audit entry.
    if (!rows) return;
    std::vector<std::int64_t> others;
    for (const auto& [id] : *rows) {
        // The line's own business comes from the argument and need not be among the rows: a line
        // that is already void is not counted by the query.
        if (id != line_business_id) others.push_back(id);
    }
    if (others.empty()) return;
    const std::string old_value = fmt::format("{}:{}", business::business_label(conn, line_business_id), amount_cents);
    // Both values have the form label:cents. For 250 cents moved between A and B the entry reads
    // "A:250" and "B:250"; with two other businesses left, the new value is "?:250".
    const std::string new_value =
        fmt::format("{}:{}", others.size() == 1 ? business::business_label(conn, others.front()) : "?", amount_cents);
    auto written = staff::insert_audit_log(conn, "cross_business_amend", ref, order_local_id, old_value, new_value,
                                           std::string(reason), std::nullopt, now);
    // Logged only, so a failed audit entry does not hold up the amendment itself.
    if (!written) log::warn(kLogTarget, "cross_business_amend audit_log yazılamadı: {:#}", written.error());
}

Status void_counter_order(Connection& conn, std::int64_t order_local_id, const std::optional<std::string>& reason,
                          std::optional<std::int64_t> voided_by_staff_id,
                          std::optional<std::int64_t> approved_by_staff_id, SysTime now) {
    auto uid =
        conn.query_value<std::optional<std::string>>("SELECT uid FROM orders WHERE local_id = ?1", order_local_id);
    if (!uid) return fail(std::move(uid.error()));
    // COALESCE keeps an approver already on the order when none is given now. The voiding staff
    // member and the reason are overwritten in any case, with NULL if absent.
    if (auto s = conn.execute("UPDATE orders SET status = 'void', voided_by_staff_id = ?2, void_reason = ?3, "
                              "approved_by_staff_id = COALESCE(?4, approved_by_staff_id) WHERE local_id = ?1",
                              order_local_id, voided_by_staff_id, reason, approved_by_staff_id);
        !s) {
        return s;
    }
    if (auto s = conn.execute("UPDATE order_items SET status = 'void' WHERE order_local_id = ?1", order_local_id); !s) {
        return s;
    }
    if (*uid && **uid) {
        // An absent reason compares unequal to kWasteReason, so the goods are then given back
        // without being booked as waste.
        if (auto s = stock::return_voided_order_stock(conn, ***uid, reason == kWasteReason, now); !s) return s;
    }
    // Runs whether or not the order has a uid, as it goes by the local id. An error here comes
    // after the order, its lines and its stock have changed, so the caller must roll back.
    auto reversed = accounts::ar_reverse_order_debit(conn, order_local_id, "tezgah satış iptali (cari geri)", now);
    if (!reversed) return fail(std::move(reversed.error()));
    return {};
}

}  // namespace tavolin::orders
