/*
 * Moves an unpaid counter order onto a table as a new bill. plan_conversion does the checking and
 * reading without writing; its plan describes either a fresh conversion or the repeat of an
 * earlier one. Inside one transaction, a fresh plan goes through write_conversion, which opens the
 * bill, voids the counter order and adds its lines as a new order, while a repeat only reads the
 * existing bill back. Both paths end in enqueue_conversion, so a call repeated after a lost answer
 * returns the same bill and opens no second one.
 */
#include "core/pos/counter/to_table.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/pos/bills/add_order.hpp"
#include "core/pos/bills/order_payload.hpp"
#include "core/pos/bills/void_order.hpp"
#include "core/pos/counter/line_changes.hpp"
#include "core/pos/counter/order_lines.hpp"
#include "core/pos/orders/amend_rules.hpp"
#include "core/pos/orders/numbering.hpp"
#include "core/pos/orders/totals.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/pos/store/day_records.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/tables/tables.hpp"
#include "core/util/ids.hpp"
#include "core/util/json.hpp"

namespace tavolin::counter {
namespace {

using store::Connection;

// The lines carried onto the bill: the live ones, without the counter's payment split.
constexpr LineCarry kCarryToBill = [] {
    LineCarry c;
    // A bill is settled as a whole later, so a payment method noted per line at the counter does
    // not go along.
    c.pay_method = false;
    c.void_lines = false;
    return c;
}();

// Filled in one of two ways: a repeat sets only the two repeat fields, a fresh conversion only the
// ones after them. repeat_bill tells which, so the other fields must not be used before looking at
// it.
struct ConversionPlan {
    // An earlier conversion to this table: its bill and that bill's first order.
    std::optional<std::int64_t> repeat_bill;
    std::optional<std::int64_t> repeat_order;

    std::string table_no;
    std::optional<std::string> table_label;
    std::int64_t tenant_id = 0;
    // The full counter order, from which write_conversion takes the customer note and the manual
    // discount.
    orders::OrderRecord counter;
    std::vector<bills::NewOrderItemInput> lines;
};

// Writes nothing, so conversion_opens_bill can use it to ask in advance. All refusals based on the
// order or the table happen here, before a transaction exists.
Result<ConversionPlan> plan_conversion(Connection& conn, const CounterToTableRequest& request, SysTime now) {
    const std::int64_t id = request.order_local_id;
    if (auto s = staff::require_capability(conn, staff::CapabilityKind::void_); !s) return fail(std::move(s.error()));
    auto rows = conn.query_rows<std::string, std::optional<std::string>, std::optional<std::int64_t>,
                                std::optional<std::int64_t>>(
        "SELECT status, payment_status, queue_no, converted_to_session_id FROM orders WHERE local_id = ?1", id);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return fail(fmt::format("sipariş bulunamadı: {}", id));
    const auto [status, payment_status, queue_no, converted_to] = std::move(rows->front());

    ConversionPlan plan;
    // Comes before the state checks because a converted order has been voided: the void check
    // below would otherwise refuse a legitimate repeat.
    if (converted_to) {
        auto bill = orders::session_view(conn, *converted_to, now);
        if (!bill) return fail(std::move(bill.error()));
        // A repeat is accepted only for the same table; an order that went to one table cannot be
        // sent on to another from here.
        if (bill->table_id != request.table_id) {
            return fail(
                fmt::format("bu sipariş zaten {} masasına taşınmış — başka masaya yeniden taşınamaz", bill->table_no));
        }
        // A bill without orders has nothing to hand back, so the call goes on to the ordinary
        // checks.
        if (!bill->orders.empty()) {
            plan.repeat_bill = bill->local_id;
            plan.repeat_order = bill->orders.front().local_id;
            return plan;
        }
    }
    if (!queue_no) return fail("yalnız tezgah siparişleri masaya taşınabilir");
    if (status == "void") return fail("iptal edilmiş sipariş taşınamaz");
    // A missing payment status differs from "unpaid" as well, so it is refused along with paid
    // orders.
    if (payment_status != "unpaid") {
        return fail("yalnız öde-sonra (henüz tahsil edilmemiş) tezgah siparişleri masaya taşınabilir");
    }
    if (auto s = orders::guard_order_not_in_closed_day(conn, id); !s) return fail(std::move(s.error()));
    if (auto s = orders::guard_order_not_refunded(conn, id); !s) return fail(std::move(s.error()));
    // A conversion opens a bill of its own and never joins one, so an open bill on the table ends
    // it.
    auto occupied = conn.query_value<std::int64_t>(
        "SELECT 1 FROM sessions WHERE table_id = ?1 AND status = 'open' LIMIT 1", request.table_id);
    if (!occupied) return fail(std::move(occupied.error()));
    if (*occupied) return fail("hedef masa zaten dolu — taşınacak adisyon açılamaz");
    if (auto s = store::require_day_open(conn); !s) return fail(std::move(s.error()));
    auto table = conn.query_rows<std::string, std::optional<std::string>, std::int64_t>(
        "SELECT table_no, label, tenant_id FROM tables WHERE id = ?1", request.table_id);
    if (!table) return fail(std::move(table.error()));
    if (table->empty()) return fail(orders::table_not_found(request.table_id));
    std::tie(plan.table_no, plan.table_label, plan.tenant_id) = std::move(table->front());

    auto counter = orders::order_by_id(conn, id);
    if (!counter) return fail(std::move(counter.error()));
    plan.counter = std::move(*counter);
    plan.lines = order_lines_as_inputs(plan.counter.items, kCarryToBill);
    // Void lines were left out above, so an order whose lines are all void arrives here empty and
    // would open a bill with nothing on it.
    if (plan.lines.empty()) return fail("taşınacak kalem yok (tümü iptal edilmiş)");
    return plan;
}

// The three outbox rows of a conversion, each under a key of its own that a repeat finds again.
Status enqueue_conversion(Connection& conn, std::int64_t counter_id, const orders::SessionView& bill,
                          const orders::OrderRecord& order, SysTime now) {
    // The key is derived from the order id, for example "order.status.void:42", so a repeat
    // arrives at the same one without having stored it.
    if (auto s = bills::enqueue_order_status_keyed(conn, counter_id, "void", "void",
                                                   fmt::format("order.status.void:{}", counter_id), now);
        !s) {
        return s;
    }
    // Queued ahead of the order's row, since that order belongs to this bill.
    if (auto s = tables::enqueue_session_create(conn, bill, now); !s) return s;
    // The first run finds no key, makes one and stores it on the order in the last step; a repeat
    // reads it back and uses it again.
    auto stored_key = orders::order_create_idem_key(conn, order.local_id);
    if (!stored_key) return fail(std::move(stored_key.error()));
    const std::string key = *stored_key ? **stored_key : new_uid();

    auto payload = table_order_create_payload(conn, bill, order, order_lines_as_inputs(order.items), key, now);
    if (!payload) return fail(std::move(payload.error()));
    if (auto s = outbox::outbox_enqueue(conn, "order", order.local_id, "order.create", *payload, key, now); !s)
        return s;
    return orders::set_order_create_idem_key(conn, order.local_id, key);
}

// The bill read back with the order made from the counter order.
Result<std::pair<orders::SessionView, orders::OrderRecord>> bill_with_order(Connection& conn, std::int64_t bill_id,
                                                                            std::int64_t order_id, SysTime now) {
    auto bill = orders::session_view(conn, bill_id, now);
    if (!bill) return fail(std::move(bill.error()));
    for (const auto& order : bill->orders) {
        if (order.local_id == order_id) {
            // Copied before the bill is moved, because `order` refers to an element inside it.
            orders::OrderRecord found = order;
            return std::pair{std::move(*bill), std::move(found)};
        }
    }
    return fail("taşınan sipariş okunamadı");
}

// Runs inside the caller's transaction, so a failure at any step also takes back the opened bill
// and the void.
Result<orders::SessionView> write_conversion(Connection& conn, const CounterToTableRequest& request,
                                             const ConversionPlan& plan, SysTime now) {
    const std::int64_t counter_id = request.order_local_id;
    // First, because the void, the link and the new order all need the bill's id.
    auto bill_id = tables::open_session_row(conn, request.table_id, request.guest_count, plan.table_no,
                                            plan.table_label, plan.tenant_id, now);
    if (!bill_id) return fail(std::move(bill_id.error()));
    if (auto s = bills::void_counter_sale(conn, counter_id, std::nullopt, store::load_active_staff_id(conn),
                                          std::nullopt, now, *bill_id);
        !s) {
        return fail(std::move(s.error()));
    }
    // This link is what plan_conversion looks for when the same request comes again.
    if (auto s =
            conn.execute("UPDATE orders SET converted_to_session_id = ?2 WHERE local_id = ?1", counter_id, *bill_id);
        !s) {
        return fail(std::move(s.error()));
    }
    // The lines enter through add_order as a new order with its own local id; the counter order
    // stays behind as a void record.
    bills::SendOrderInput send;
    send.session_id = *bill_id;
    send.items = plan.lines;
    send.customer_note = plan.counter.customer_note;
    auto added = bills::add_order(conn, send, std::nullopt, now);
    if (!added) return fail(std::move(added.error()));
    const std::int64_t order_id = added->order_local_id;

    // A manual discount goes with the order, taken again of the new subtotal; a fixed amount is capped at it.
    const auto& type = plan.counter.discount_type;
    // Other discount types, such as a coupon, stay with the voided counter order.
    if (type == "tutar" || type == "yuzde") {
        if (auto s = orders::apply_order_discount(conn, order_id, *type, plan.counter.discount_value); !s) {
            return fail(std::move(s.error()));
        }
    }
    // Needed after the discount, which changed the order's amounts once add_order was done.
    if (auto s = orders::recalc_session_totals(conn, *bill_id); !s) return fail(std::move(s.error()));
    // The new bill counts the orders that already wait on its table in the cloud, before its rows are written.
    if (auto s = tables::refresh_remote_totals(conn); !s) return fail(std::move(s.error()));

    // Read only after the totals are final, since both the cloud rows and the answer are made from
    // this view.
    auto read = bill_with_order(conn, *bill_id, order_id, now);
    if (!read) return fail(std::move(read.error()));
    if (auto s = enqueue_conversion(conn, counter_id, read->first, read->second, now); !s) {
        return fail(std::move(s.error()));
    }
    return std::move(read->first);
}

}  // namespace

// False means the request repeats an earlier conversion and would return its bill. A request that
// cannot be carried out fails with the error of the same check the conversion runs.
Result<bool> conversion_opens_bill(Connection& conn, const CounterToTableRequest& request, const Clock& clock) {
    auto plan = plan_conversion(conn, request, clock.now());
    if (!plan) return fail(std::move(plan.error()));
    return !plan->repeat_bill;
}

Result<orders::SessionView> convert_counter_to_session(Connection& conn, const CounterToTableRequest& request,
                                                       const Clock& clock) {
    const SysTime now = clock.now();
    auto plan = plan_conversion(conn, request, now);
    if (!plan) return fail(std::move(plan.error()));

    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    // The lambda gives both paths a single result, so one rollback point and one commit serve
    // them.
    Result<orders::SessionView> bill = [&]() -> Result<orders::SessionView> {
        if (!plan->repeat_bill) return write_conversion(conn, request, *plan, now);
        // The bill and order already exist here; only the cloud rows are queued again, under the
        // keys of the first run.
        auto read = bill_with_order(conn, *plan->repeat_bill, *plan->repeat_order, now);
        if (!read) return fail(std::move(read.error()));
        if (auto s = enqueue_conversion(conn, request.order_local_id, read->first, read->second, now); !s) {
            return fail(std::move(s.error()));
        }
        return std::move(read->first);
    }();
    if (!bill) return bill;  // rolled back
    if (auto s = tx->commit(); !s) return fail(std::move(s.error()));
    return bill;
}

}  // namespace tavolin::counter
