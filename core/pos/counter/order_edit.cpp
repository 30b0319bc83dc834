/*
 * Replaces a stored counter order's contents in two phases. edit_counter_order first checks
 * rights, lines and the stored order's state, then gathers the new figures in an EditPlan while no
 * transaction is open. The figures depend on each other in one direction: the lines give the
 * subtotal, the subtotal the discount, and both feed the charge. write_edit then applies the plan
 * inside a single transaction and reads the order back, so that the cloud row is built from what
 * was stored and not from the request.
 */
#include "core/pos/counter/order_edit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string_view>
#include <utility>

#include "core/pos/accounts/ledger.hpp"
#include "core/pos/bills/add_order.hpp"
#include "core/pos/bills/order_payload.hpp"
#include "core/pos/closing/payments.hpp"
#include "core/pos/counter/counter_sale.hpp"
#include "core/pos/counter/input_forms.hpp"
#include "core/pos/counter/line_checks.hpp"
#include "core/pos/counter/order_changes.hpp"
#include "core/pos/orders/amend_rules.hpp"
#include "core/pos/orders/stock_deduction.hpp"
#include "core/pos/orders/totals.hpp"
#include "core/pos/orders/void_guards.hpp"
#include "core/pos/stock/stock.hpp"
#include "core/pos/store/meta.hpp"
#include "core/util/json.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"

namespace tavolin::counter {
namespace {

using Json = nlohmann::json;
using store::Connection;

// Same order as the fields of EditOrderInput, because the array form carries no names and is
// matched by position. A key moved here would pair values with the wrong fields.
constexpr std::array<std::string_view, 10> kEditKeys = {
    "customer_name",      "payment_method", "cash_amount",   "card_amount",    "meal_card_amount",
    "meal_card_provider", "items",          "discount_type", "discount_value", "approver_pin"};

constexpr double kCouponSubtotalTolerance = 0.005;

// "account" is refused here, so an edit can take an order off an account but never put it on one.
// write_edit relies on this when it reverses the debit by looking at the old method alone.
bool is_edit_method(std::string_view m) { return m == "nakit" || m == "kart" || m == "parcali" || m == "meal_card"; }

// What the edit reads of the order before it.
struct StoredOrder {
    std::string status;
    // Empty for an order that did not come through the counter queue; such an order cannot be
    // edited here.
    std::optional<std::int64_t> queue_no;
    std::optional<std::string> payment_method;
    std::optional<std::string> discount_type;
    double discount_applied = 0;
    std::optional<std::int64_t> campaign_id;
    std::optional<std::string> campaign_name;
    // The subtotal before the edit, kept to tell whether a coupon still applies to the same
    // amount.
    double subtotal = 0;
};

Result<StoredOrder> read_stored(Connection& conn, std::int64_t id) {
    auto rows = conn.query_rows<std::string, std::optional<std::int64_t>, std::optional<std::string>,
                                std::optional<std::string>, double, std::optional<std::int64_t>,
                                std::optional<std::string>, double>(
        "SELECT status, queue_no, payment_method, discount_type, COALESCE(discount_applied, 0), campaign_id, "
        "campaign_name, subtotal FROM orders WHERE local_id = ?1",
        id);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return fail(orders::order_not_found(id));
    StoredOrder o;
    // The tie follows the SELECT's column order. Several neighbours share a type (payment_method
    // and discount_type are both optional strings), so a swapped pair would compile and mix up the
    // values.
    std::tie(o.status, o.queue_no, o.payment_method, o.discount_type, o.discount_applied, o.campaign_id,
             o.campaign_name, o.subtotal) = std::move(rows->front());
    return o;
}

// The first rule that matches wins: the coupon kept on an unchanged amount, the manual discount, the campaigns.
Result<bills::OrderDiscount> choose_discount(Connection& conn, const EditOrderInput& input, const StoredOrder& stored,
                                             double subtotal, SysTime now) {
    const double manual = orders::discount_amount(input.discount_type, input.discount_value, subtotal);
    bills::OrderDiscount d;
    // A stored coupon survives only while no manual discount is given and the amount stays the
    // same. With a stored subtotal of 120 and a coupon of 30, new lines worth 120 keep the 30,
    // while lines worth 135 drop the coupon and go on to the campaigns.
    if (!(manual > 0) && stored.discount_type == "coupon" &&
        std::abs(subtotal - stored.subtotal) < kCouponSubtotalTolerance) {
        d.type = "coupon";
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // requires. The kept coupon can therefore never exceed the new subtotal.
        d.amount = std::clamp(stored.discount_applied, 0.0, std::max(0.0, subtotal));
        d.value = d.amount;
        d.campaign_id = stored.campaign_id;
        d.campaign_name = stored.campaign_name;
        return d;
    }
    // Campaigns are looked up only without a manual discount, so the two never add up. An empty
    // answer falls through to the lines below.
    if (!(manual > 0)) {
        auto found = campaign_discount(conn, input.items, now);
        if (!found) return fail(std::move(found.error()));
        if (*found) return std::move(**found);
    }
    // Reached with a manual discount, or when no rule gave one. In the second case the type and
    // value sent are still recorded, beside an amount that is not above zero.
    d.type = input.discount_type;
    d.value = input.discount_value.value_or(0);
    d.amount = manual;
    return d;
}

// Everything the transaction writes, worked out before it begins.
struct EditPlan {
    // Taken before the UPDATE overwrites payment_method; afterwards nothing in the order row would
    // show that an account had been charged.
    std::optional<std::string> old_method;
    // Stock movements are booked under this id. When it is empty, both stock steps are skipped
    // together, so nothing is given back without being taken again.
    std::optional<std::string> uid;
    double subtotal = 0;
    bills::OrderDiscount discount;
    OrderCharge charge;
    std::optional<std::string> customer;
};

// Must run inside the caller's open transaction. Each failing step returns at once and leaves the
// undoing of the earlier ones to the rollback.
Result<orders::OrderRecord> write_edit(Connection& conn, std::int64_t id, const EditOrderInput& input,
                                       const EditPlan& plan, SysTime now) {
    // The old order's stock goes back in full before the new lines take theirs, which spares
    // comparing old and new lines: a dish going from 2 to 3 returns 2 and takes 3.
    if (plan.uid) {
        if (auto s = stock::restock_voided_order(conn, *plan.uid, now); !s) return fail(std::move(s.error()));
    }
    // Lines are replaced, not merged; without the delete the new ones would stand beside the old.
    if (auto s = conn.execute("DELETE FROM order_items WHERE order_local_id = ?1", id); !s) {
        return fail(std::move(s.error()));
    }
    const std::span<const bills::NewOrderItemInput> lines(input.items);
    if (auto s = bills::insert_order_items(conn, id, lines, plan.discount.line_cents); !s) {
        return fail(std::move(s.error()));
    }
    if (plan.uid) {
        std::vector<orders::StockLine> stock;
        stock.reserve(lines.size());
        for (const auto& line : lines) stock.push_back({line.menu_item_id, line.qty});
        if (auto s = orders::deduct_recipe_stock(conn, *plan.uid, stock, "sale", -1.0, now); !s) {
            return fail(std::move(s.error()));
        }
    }
    // The CASE has no ELSE, so a meal card amount of zero is stored as NULL. COALESCE on ?15 keeps
    // the earlier approver when this edit brought none, and a NULL revision counts as 0, making
    // the first edit revision 1.
    if (auto s = conn.execute(
            "UPDATE orders SET subtotal = ?2, total = ?3, customer_name = ?4, payment_method = ?5, "
            "cash_amount = ?6, card_amount = ?7, meal_card_amount = CASE WHEN ?8 > 0 THEN ?8 END, "
            "meal_card_provider = ?9, discount_type = ?10, discount_value = ?11, discount_applied = ?12, "
            "campaign_id = ?13, campaign_name = ?14, approved_by_staff_id = COALESCE(?15, approved_by_staff_id), "
            "updated_rev = COALESCE(updated_rev, 0) + 1 WHERE local_id = ?1",
            id, plan.subtotal, plan.charge.total, plan.customer, plan.charge.stored_method, plan.charge.split.cash,
            plan.charge.split.card, plan.charge.split.meal_card, plan.charge.provider, plan.discount.type,
            plan.discount.value, plan.discount.amount, plan.discount.campaign_id, plan.discount.campaign_name,
            plan.charge.approved_by);
        !s) {
        return fail(std::move(s.error()));
    }
    // The new method is never "account", so an old account charge has to be taken back whatever
    // was chosen instead.
    if (plan.old_method == "account") {
        if (auto r = accounts::ar_reverse_order_debit(conn, id, "sipariş düzenleme: cari→peşin (cari geri)", now); !r) {
            return fail(std::move(r.error()));
        }
    }
    if (auto s = record_sale_amend(conn, id, plan.charge.stored_method, plan.discount.amount, plan.subtotal,
                                   plan.charge.total, now);
        !s) {
        return fail(std::move(s.error()));
    }
    // Read after the UPDATE, so the record and the cloud row built from it hold the new lines,
    // amounts and revision.
    auto order = orders::order_by_id(conn, id);
    if (!order) return fail(std::move(order.error()));
    auto item_uids = bills::menu_item_uids(conn, bills::collect_line_menu_item_ids(lines));
    if (!item_uids) return fail(std::move(item_uids.error()));
    auto mod_uids = bills::modifier_uids(conn, bills::collect_line_modifier_ids(lines));
    if (!mod_uids) return fail(std::move(mod_uids.error()));
    if (auto s =
            enqueue_order_update(conn, *order, bills::order_update_items(order->items, *item_uids, *mod_uids), now);
        !s) {
        return fail(std::move(s.error()));
    }
    return order;
}

}  // namespace

// Fields are parsed into a local value that is moved to `out` only at the end; a failure halfway
// leaves the caller's object as it was.
Status from_json_strict(const nlohmann::json& value, EditOrderInput& out) {
    auto obj = input_object(value, kEditKeys, "siparis");
    if (!obj) return fail(std::move(obj.error()));
    const Json& o = *obj;
    EditOrderInput in;
    Status s;
    if (!(s = take(json::get_opt_string(o, "customer_name"), in.customer_name))) return s;
    if (!(s = read_payment_fields(o, in))) return s;
    if (!(s = read_line_fields(o, in))) return s;
    if (!(s = take(json::get_opt_string(o, "approver_pin"), in.approver_pin))) return s;
    out = std::move(in);
    return {};
}

Result<orders::OrderRecord> edit_counter_order(Connection& conn, std::int64_t order_local_id,
                                               const EditOrderInput& input, const Clock& clock) {
    const std::int64_t id = order_local_id;
    const std::span<const bills::NewOrderItemInput> lines(input.items);
    if (auto s = check_order_rights(conn, input.discount_type, input.discount_value, lines); !s) {
        return fail(std::move(s.error()));
    }
    // An edit can remove lines already sold, so it asks for the same permission as a void.
    if (auto s = orders::require_void_permission(conn); !s) return fail(std::move(s.error()));
    if (lines.empty()) return fail("bos siparis kaydedilemez");
    if (auto s = check_order_lines(conn, lines, UnknownItems::pass); !s) return fail(std::move(s.error()));
    if (!is_edit_method(input.payment_method)) {
        return fail(fmt::format("gecersiz odeme yontemi: {}", input.payment_method));
    }
    auto stored = read_stored(conn, id);
    if (!stored) return fail(std::move(stored.error()));
    if (stored->status == "void") return fail("iptal edilmis siparis duzenlenemez");
    if (!stored->queue_no) return fail(fmt::format("yalniz tezgah (sira) siparisi duzenlenebilir: {}", id));
    if (auto s = orders::guard_order_not_in_closed_day(conn, id); !s) return fail(std::move(s.error()));
    if (auto s = orders::guard_order_not_refunded(conn, id); !s) return fail(std::move(s.error()));

    // One instant serves the campaign lookup and the rows written later, so they cannot fall on
    // different sides of a time limit.
    const SysTime now = clock.now();
    EditPlan plan;
    plan.old_method = stored->payment_method;
    plan.subtotal = counter_subtotal(lines);
    auto discount = choose_discount(conn, input, *stored, plan.subtotal, now);
    if (!discount) return fail(std::move(discount.error()));
    plan.discount = std::move(*discount);
    auto charge = charge_order(conn, payment_asked(input), plan.discount, plan.subtotal, lines, clock);
    if (!charge) return fail(std::move(charge.error()));
    plan.charge = std::move(*charge);
    plan.customer = trimmed_or_none(input.customer_name);
    auto uid = conn.query_value<std::optional<std::string>>("SELECT uid FROM orders WHERE local_id = ?1", id);
    if (!uid) return fail(std::move(uid.error()));
    if (*uid) plan.uid = **uid;

    // Immediate mode takes SQLite's write lock at the start. The checks above ran before it, so
    // they hold only because the caller keeps the store lock throughout.
    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    auto order = write_edit(conn, id, input, plan, now);
    if (!order) return order;  // rolled back
    if (auto s = tx->commit(); !s) return fail(std::move(s.error()));
    return order;
}

}  // namespace tavolin::counter
