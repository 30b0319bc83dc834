#include "core/pos/bills/send_order.hpp"

#include <fmt/format.h>

#include "core/pos/bills/order_payload.hpp"
#include "core/pos/orders/numbering.hpp"
#include "core/pos/orders/totals.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/staff/audit.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/pos/store/meta.hpp"
#include "core/util/json.hpp"

namespace tavolin::bills {
namespace {

Status record_approval(Connection& conn, std::int64_t order_id, const NewOrderItemInput& line,
                       const FreeItemApproval& approval, SysTime now) {
    const std::optional<std::int64_t> approver =
        approval.approved_by ? approval.approved_by : store::load_active_staff_id(conn);
    if (auto s = conn.execute("UPDATE orders SET approved_by_staff_id = ?1 WHERE local_id = ?2", approver, order_id);
        !s) {
        return s;
    }
    auto ref = conn.query_value<std::string>("SELECT local_order_ref FROM orders WHERE local_id = ?1", order_id);
    if (!ref) return fail(std::move(ref.error()));
    auto row = staff::insert_audit_log(
        conn, "quick_item_free", *ref, order_id, std::nullopt,
        fmt::format("{} x{} {}", line.name, line.qty, json::format_double_plain(line.unit_price)), std::nullopt,
        approver, now);
    if (!row) return fail(std::move(row.error()));
    return {};
}

// Everything after the order is recorded: the bill's totals, the order read back, its outbox row and key. Each
// step is a statement or a read, so a failing step leaves the steps before it (and the order) in place.
Result<RecordedTableOrder> complete_order(Connection& conn, const SendOrderInput& input,
                                          const std::optional<std::string>& client_request_id,
                                          const AddOrderOutcome& outcome, SysTime now) {
    if (auto s = orders::recalc_session_totals(conn, input.session_id); !s) return fail(std::move(s.error()));
    // The order is read back as the bill lists it; the payload and the tickets need only the bill's own row, not
    // its other orders.
    auto found = orders::session_order(conn, input.session_id, outcome.order_local_id);
    if (!found) return fail(std::move(found.error()));
    if (!*found) return fail("siparis okunamadi");
    orders::OrderRecord order = std::move(**found);
    auto bill = orders::session_row(conn, input.session_id);
    if (!bill) return fail(std::move(bill.error()));

    const std::string key = orders::order_uid_for_request(client_request_id);
    const auto item_ids = collect_line_menu_item_ids(input.items);
    const auto modifier_ids = collect_line_modifier_ids(input.items);
    auto item_uids = menu_item_uids(conn, item_ids);
    if (!item_uids) return fail(std::move(item_uids.error()));
    auto mod_uids = modifier_uids(conn, modifier_ids);
    if (!mod_uids) return fail(std::move(mod_uids.error()));
    const std::string day = store::business_day(conn, now);
    auto businesses = menu_item_businesses(conn, item_ids);
    if (!businesses) return fail(std::move(businesses.error()));

    std::string payload;
    try {
        payload = json::write_compact_sorted(
            table_order_sync_payload(*bill, order, input.items, key, *item_uids, *mod_uids, *businesses, day));
    } catch (const std::exception& e) {
        return fail(fmt::format("siparis verisi yazilamadi: {}", e.what()));
    }
    if (auto s = outbox::outbox_enqueue(conn, "order", order.local_id, "order.create", payload, key, now); !s) {
        return fail(std::move(s.error()));
    }
    if (auto s = orders::set_order_create_idem_key(conn, order.local_id, key); !s) {
        return fail(std::move(s.error()));
    }
    return RecordedTableOrder{outcome, std::move(order), std::move(*bill)};
}

}  // namespace

Result<RecordedTableOrder> record_table_order(Connection& conn, const SendOrderInput& input,
                                              const std::optional<std::string>& client_request_id,
                                              const std::optional<FreeItemApproval>& approval, SysTime now) {
    if (auto s = check_price_override_permission(conn, input.items); !s) return fail(std::move(s.error()));
    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    auto outcome = add_order(conn, input, client_request_id, now);
    if (!outcome) return fail(std::move(outcome.error()));  // rolled back: nothing of it stays
    if (approval && outcome->kind == AddOrderOutcome::Kind::created && !input.items.empty()) {
        if (auto s = record_approval(conn, outcome->order_local_id, input.items.front(), *approval, now); !s) {
            return fail(std::move(s.error()));
        }
    }
    // From here on the order is recorded whatever follows: a later failure commits what was done and is returned,
    // and a repeat with the same client request id does the rest. One commit, so one disk sync per send.
    auto completed = complete_order(conn, input, client_request_id, *outcome, now);
    auto committed = tx->commit();
    if (!completed) return completed;
    if (!committed) return fail(std::move(committed.error()));
    return completed;
}

NewOrderItemInput quick_item_line(std::optional<std::int64_t> menu_item_id, std::string name, double unit_price,
                                  std::int64_t qty) {
    NewOrderItemInput line;
    line.menu_item_id = menu_item_id;
    line.name = std::move(name);
    line.qty = qty;
    line.unit_price = unit_price;
    line.station = "kitchen";
    line.service_type = "dinein";
    return line;
}

bool is_free_quick_item(std::optional<std::int64_t> menu_item_id, double unit_price) {
    return !menu_item_id && unit_price <= 0.01;
}

}  // namespace tavolin::bills
