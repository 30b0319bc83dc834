/*
 * Lowers or voids one line of a stored order, and moves lines of one order into a new order on an
 * open bill. Each command first builds a plan, which does the checks and reads what the change
 * needs, and then writes everything in one immediate transaction that a refusal rolls back. The
 * write step trusts the plan's quantities and flags without reading them again, so nothing may
 * change the order between the two. Both steps branch on whether the order's session exists: an
 * order with a bill gets its session totals worked out again and its "order.create" row queued
 * again, while a counter order gets its payment derived again and is reported as a void or an
 * update.
 */
#include "core/pos/counter/line_changes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <tuple>
#include <utility>

#include "core/pos/bills/order_payload.hpp"
#include "core/pos/bills/void_order.hpp"
#include "core/pos/closing/payments.hpp"
#include "core/pos/counter/counter_sale.hpp"
#include "core/pos/counter/order_changes.hpp"
#include "core/pos/counter/order_lines.hpp"
#include "core/pos/orders/amend_rules.hpp"
#include "core/pos/orders/numbering.hpp"
#include "core/pos/orders/stock_deduction.hpp"
#include "core/pos/orders/totals.hpp"
#include "core/pos/orders/void_guards.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/stock/stock.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/pos/store/identity.hpp"
#include "core/pos/store/meta.hpp"
#include "core/util/ids.hpp"
#include "core/util/json.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace tavolin::counter {
namespace {

using store::Connection;

// The lines a new order is written from: as stored, without course and allergy note, void ones left out.
constexpr LineCarry kCarryLive = [] {
    LineCarry c;
    c.allergy_note = false;
    c.course = false;
    c.void_lines = false;
    return c;
}();

// Both plans compare this count with the lines about to leave, to know before any write whether
// the order ends up empty.
Result<std::int64_t> live_line_count(Connection& conn, std::int64_t order_local_id) {
    auto n = conn.query_value<std::int64_t>(
        "SELECT COUNT(*) FROM order_items WHERE order_local_id = ?1 AND status != 'void'", order_local_id);
    if (!n) return fail(std::move(n.error()));
    return n->value_or(0);
}

// Gives back what the order's sales hold and books its live lines again, so its stock use is what is left on it.
Status rebook_order_stock(Connection& conn, std::int64_t order_local_id, const std::string& uid, SysTime now) {
    // Giving back comes first, so that the sale booked below replaces the earlier booking instead
    // of adding to it. For an order of 3 portions cut to 2, 3 go back and 2 are booked under the
    // same uid.
    if (auto s = stock::restock_voided_order(conn, uid, now); !s) return s;
    auto live = orders::order_item_qtys(conn, order_local_id);
    if (!live) return fail(std::move(live.error()));
    std::vector<orders::StockLine> lines;
    lines.reserve(live->size());
    for (const auto& l : *live) lines.push_back({l.menu_item_id, l.qty});
    return orders::deduct_recipe_stock(conn, uid, lines, "sale", -1.0, now);
}

struct LiveShare {
    double line_total = 0;
    std::optional<std::string> pay_method;
};

// A counter order's money worked out again after its lines changed: a percentage discount taken again of the new
// subtotal (after a move it keeps the share the move left it), a cash total rounded again, the split derived again
// from the new total, and the update revision raised. The method, discount and totals as stored afterwards.
struct CounterMoney {
    // As closing::normalize_pay_method returns it for the new split, so it may differ from the
    // method the order had before.
    std::string method;
    double subtotal = 0;
    double discount = 0;
    double total = 0;
};

// Spreads the new total over cash, card and meal card. A single method takes the whole total.
// "parcali" follows the pay methods of the live lines as soon as one line has one, and otherwise
// keeps as much of the earlier parts as fits. Any other method, such as "account", gets no part
// here.
Result<closing::PaymentSplit> split_again(Connection& conn, std::int64_t id, std::string_view method, double total,
                                          const closing::PaymentSplit& before) {
    closing::PaymentSplit split;
    if (method == "nakit") {
        split.cash = total;
    } else if (method == "kart") {
        split.card = total;
    } else if (method == "meal_card") {
        split.meal_card = total;
    } else if (method == "parcali") {
        auto rows = conn.query_rows<double, std::optional<std::string>>(
            "SELECT line_total, pay_method FROM order_items WHERE order_local_id = ?1 AND status != 'void' "
            "ORDER BY local_id",
            id);
        if (!rows) return fail(std::move(rows.error()));
        const bool by_lines =
            std::any_of(rows->begin(), rows->end(), [](const auto& r) { return std::get<1>(r).has_value(); });
        if (by_lines) {
            double cash = 0;
            double card = 0;
            double meal = 0;
            for (const auto& [amount, pay] : *rows) {
                // An empty optional equals neither literal and fails the last test as well, so a
                // line without a pay method is added to no part. Any method other than these two
                // counts as card.
                if (pay == "nakit") {
                    cash += amount;
                } else if (pay == "meal_card") {
                    meal += amount;
                } else if (pay) {
                    card += amount;
                }
            }
            split = {round2(cash), round2(card), round2(meal)};
        } else {
            // The meal-card part is kept first, then cash, and card takes what remains, so a lower
            // total eats into card first, then cash, then meal card. With 40 meal card, 30 cash
            // and 30 card, a new total of 60 gives 40, 20 and 0. The inner max keeps the upper
            // bound from dropping below 0, where std::clamp is undefined.
            split.meal_card = round2(std::clamp(before.meal_card, 0.0, std::max(0.0, total)));
            split.cash = round2(std::clamp(before.cash, 0.0, std::max(0.0, total - split.meal_card)));
            split.card = round2(total - split.meal_card - split.cash);
        }
    }
    return split;
}

// An amendment uses percentage_again, because the percentage has to follow the smaller subtotal. A
// move uses as_left, because split_moved_discount has already written the share the source keeps.
enum class Discount { percentage_again, as_left };

// Works from the subtotal the row holds at this moment, so the order's totals must have been
// recalculated before this is called. Both write steps do that first.
Result<CounterMoney> recharge_counter_order(Connection& conn, std::int64_t id, Discount discount) {
    auto rows = conn.query_rows<double, std::optional<std::string>, std::optional<double>, double,
                                std::optional<std::string>, double, double, double>(
        "SELECT subtotal, discount_type, discount_value, COALESCE(discount_applied, 0), payment_method, "
        "COALESCE(cash_amount, 0), COALESCE(card_amount, 0), COALESCE(meal_card_amount, 0) FROM orders "
        "WHERE local_id = ?1",
        id);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return fail(orders::order_not_found(id));
    const auto& [subtotal, type, value, applied, method, cash, card, meal] = rows->front();
    CounterMoney money;
    money.subtotal = subtotal;
    // A discount that is not taken again is capped at the subtotal, so the total cannot fall below
    // zero: 50 off an order cut down to 30 becomes 30 and leaves 0 to pay.
    money.discount = type == "yuzde" && discount == Discount::percentage_again
                         ? orders::discount_amount(*type, value, subtotal)
                         : std::min(applied, subtotal);
    // An order stored without a payment method is charged as cash, and so its total goes through
    // the cash rounding too.
    const std::string asked = method.value_or("nakit");
    // The total comes before the split because cash rounding depends on the method and the parts
    // must be derived from the rounded amount, not from subtotal minus discount.
    money.total = counter_total(conn, subtotal, money.discount, asked);
    auto split = split_again(conn, id, asked, money.total, {cash, card, meal});
    if (!split) return fail(std::move(split.error()));
    money.method = closing::normalize_pay_method(asked, split->cash, split->card, split->meal_card);
    // A meal-card part of zero is stored as NULL, whereas cash and card are stored as 0. The read
    // above turns NULL into 0 again, so the next change starts from the same numbers.
    if (auto s =
            conn.execute("UPDATE orders SET discount_applied = ?2, total = ?3, payment_method = ?4, "
                         "cash_amount = ?5, card_amount = ?6, meal_card_amount = CASE WHEN ?7 > 0 THEN ?7 END, "
                         "updated_rev = COALESCE(updated_rev, 0) + 1 WHERE local_id = ?1",
                         id, money.discount, money.total, money.method, split->cash, split->card, split->meal_card);
        !s) {
        return fail(std::move(s.error()));
    }
    return money;
}

// What the cloud and the fiscal ledger hear of a counter order whose lines changed, in the caller's transaction:
// its void when no live line is left (the "void_sale" event was written while the lines still stood), else its
// money again with a "sale_amend" event and an "order.update" row carrying the live lines.
Status tell_counter_change(Connection& conn, std::int64_t id, Discount discount, SysTime now) {
    // The status is read from the row rather than taken from the plan, so this reports what the
    // recalculation before it actually left. A void order returns early: its money is not derived
    // again and no "sale_amend" event is written.
    auto status = conn.query_value<std::string>("SELECT status FROM orders WHERE local_id = ?1", id);
    if (!status) return fail(std::move(status.error()));
    if (*status == "void") return bills::enqueue_order_status(conn, id, "void", "void", now);
    auto money = recharge_counter_order(conn, id, discount);
    if (!money) return fail(std::move(money.error()));
    if (auto s = record_sale_amend(conn, id, money->method, money->discount, money->subtotal, money->total, now); !s) {
        return s;
    }
    // Read only after the update above, so that the record handed to the outbox has the new total,
    // split and revision.
    auto order = orders::order_by_id(conn, id);
    if (!order) return fail(std::move(order.error()));
    // The same filtered list feeds both the uid lookups and the update items, so every uid the
    // payload needs has been looked up for exactly the lines it carries.
    std::vector<orders::OrderItemRecord> live;
    for (const auto& line : order->items) {
        if (line.status != "void") live.push_back(line);
    }
    const std::vector<bills::NewOrderItemInput> inputs = order_lines_as_inputs(live);
    auto item_uids = bills::menu_item_uids(conn, bills::collect_line_menu_item_ids(inputs));
    if (!item_uids) return fail(std::move(item_uids.error()));
    auto mod_uids = bills::modifier_uids(conn, bills::collect_line_modifier_ids(inputs));
    if (!mod_uids) return fail(std::move(mod_uids.error()));
    return enqueue_order_update(conn, *order, bills::order_update_items(live, *item_uids, *mod_uids), now);
}

// The order of the bill with all its lines, or `missing` as the refusal.
Result<orders::OrderRecord> read_back(Connection& conn, std::int64_t session_local_id, std::int64_t order_local_id,
                                      std::string_view missing) {
    // The lookup can fail or can succeed with nothing. An error is passed on as it is, and only an
    // empty answer turns into `missing`.
    auto order = orders::session_order(conn, session_local_id, order_local_id);
    if (!order) return fail(std::move(order.error()));
    if (!*order) return fail(std::string(missing));
    return std::move(**order);
}

// ---- amendment ----

struct StoredLine {
    // The quantity before the amendment. write_amend subtracts the new one from it to get the
    // removed part, so it must not be updated along the way.
    std::int64_t qty = 0;
    double unit_price = 0;
    std::vector<orders::SelectedModifier> modifiers;
    std::optional<std::int64_t> menu_item_id;
    std::int64_t business_id = 1;
};

struct AmendPlan {
    orders::AmendableOrder order;
    // False marks a counter order: its session id names no session, so there are no bill totals to
    // recalculate and no bill to queue again.
    bool has_bill = false;
    // True when this amendment voids the last live line. For a counter order it makes write_amend
    // record the void sale before it touches the line.
    bool leaves_void = false;
    StoredLine line;
    std::optional<std::int64_t> staff_id;
    // Value of the removed units in whole kuruş, modifiers included. It goes to the cross-business
    // audit and plays no part in the order's totals.
    std::int64_t removed_cents = 0;
};

// Makes every check that needs no write, so most refusals happen before a transaction is opened.
// The order of the checks decides which message the cashier sees when several would apply:
// permission, reason, quantity, login, state of the order, then the line itself.
Result<AmendPlan> plan_amend(Connection& conn, const AmendItemRequest& r) {
    if (auto s = orders::require_void_permission(conn); !s) return fail(std::move(s.error()));
    if (auto s = orders::is_void_reason(r.reason); !s) return fail(std::move(s.error()));
    if (r.new_qty < 0) return fail("adet negatif olamaz");
    if (auto s = staff::require_cashier_login(conn); !s) return fail(std::move(s.error()));
    AmendPlan plan;
    auto order = orders::guard_order_amendable(conn, r.order_local_id);
    if (!order) return fail(std::move(order.error()));
    plan.order = std::move(*order);

    // Matching on both ids means a line of another order yields no row, and is refused as not
    // belonging to this one instead of being amended there.
    auto rows = conn.query_rows<std::int64_t, double, std::optional<std::string>, std::string,
                                std::optional<std::int64_t>, std::int64_t>(
        "SELECT qty, unit_price, modifiers_json, status, menu_item_id, business_id FROM order_items "
        "WHERE local_id = ?1 AND order_local_id = ?2",
        r.item_local_id, r.order_local_id);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return fail(fmt::format("kalem bu siparise ait degil: {}", r.item_local_id));
    const auto& [qty, unit_price, modifiers_json, status, menu_item_id, business_id] = rows->front();
    if (status == "void") return fail("kalem zaten iptal edilmis");
    // Past these two checks the new quantity is at least 0 and below the stored one, so the
    // removed part is at least 1. The value, the audit and the waste booking all count on that.
    if (r.new_qty > qty) return fail("adet artırılamaz (mutfağa fiş gitmez) — ek adet için yeni sipariş gönderin");
    if (r.new_qty == qty) return fail("adet değişmedi");

    plan.line = {qty, unit_price, orders::read_selected_modifier(modifiers_json.value_or("")), menu_item_id,
                 business_id};
    plan.staff_id = store::load_active_staff_id(conn);
    // Priced by the same function that prices the line, so modifiers count. A line at 50.00
    // without modifiers going from 3 to 1 removes 2 units, or 10000 kuruş.
    plan.removed_cents = to_cents(orders::line_total(plan.line.unit_price, plan.line.modifiers, qty - r.new_qty));
    auto has_bill = orders::session_exists(conn, plan.order.session_local_id);
    if (!has_bill) return fail(std::move(has_bill.error()));
    plan.has_bill = *has_bill;
    auto live = live_line_count(conn, r.order_local_id);
    if (!live) return fail(std::move(live.error()));
    // The line was found live above, so a live count of 1 can only mean this line.
    plan.leaves_void = r.new_qty == 0 && *live == 1;
    return plan;
}

// Must run inside the caller's transaction: it returns at the first failure and leaves it to the
// rollback to undo the steps already made. Lines change first, then stock, then totals, and the
// outbox rows come after the totals because they carry them.
Result<ChangedOrder> write_amend(Connection& conn, const AmendItemRequest& r, const AmendPlan& plan, SysTime now) {
    const std::int64_t id = r.order_local_id;
    const std::string at = format_rfc3339(now);
    // Has to precede the update below, which sets the quantity and total of the last line to 0. An
    // order on a bill records no void sale here, even when its last line goes.
    if (!plan.has_bill && plan.leaves_void) {
        if (auto s = bills::record_void_sale(conn, id, r.reason, plan.staff_id, now); !s) {
            return fail(std::move(s.error()));
        }
    }
    // A voided line keeps its row, with quantity and total at 0, and is left out elsewhere by its
    // status. A lowered line stores reason, staff and time in the same columns, so a second
    // reduction replaces those of the first.
    const Status written =
        r.new_qty == 0
            ? conn.execute(
                  "UPDATE order_items SET status = 'void', qty = 0, line_total = 0, void_reason = ?2, "
                  "voided_by_staff_id = ?3, amended_at = ?4 WHERE local_id = ?1",
                  r.item_local_id, r.reason, plan.staff_id, at)
            : conn.execute(
                  "UPDATE order_items SET qty = ?2, line_total = ?3, void_reason = ?4, "
                  "voided_by_staff_id = ?5, amended_at = ?6 WHERE local_id = ?1",
                  r.item_local_id, r.new_qty, orders::line_total(plan.line.unit_price, plan.line.modifiers, r.new_qty),
                  r.reason, plan.staff_id, at);
    if (!written) return fail(std::move(written.error()));

    // Stock bookings are found by the order's uid, so an order without one keeps its stock as
    // first booked.
    if (plan.order.uid) {
        if (auto s = rebook_order_stock(conn, id, *plan.order.uid, now); !s) return fail(std::move(s.error()));
        // Only the removed part was prepared for nothing; what is left stays a sale.
        if (r.reason == orders::kWasteReason) {
            // The units come out of stock again, but as waste. For a line cut from 3 to 1, the
            // rebooking above leaves 1 as a sale and this adds 2 as waste, so stock use stays at 3
            // while the sale covers only what was kept.
            const orders::StockLine removed{plan.line.menu_item_id, plan.line.qty - r.new_qty};
            if (auto s = orders::deduct_recipe_stock(conn, *plan.order.uid, std::span(&removed, 1), "waste", -1.0, now);
                !s) {
                return fail(std::move(s.error()));
            }
        }
    }
    if (auto s = orders::recalc_order_after_amend(conn, id); !s) return fail(std::move(s.error()));
    const std::int64_t session = plan.order.session_local_id;
    if (plan.has_bill) {
        if (auto s = orders::recalc_session_totals(conn, session); !s) return fail(std::move(s.error()));
        // Checked after the session totals are recalculated, so it judges the bill as the
        // amendment would leave it. A refusal here undoes the line, stock and total changes with
        // the transaction.
        if (auto s = orders::check_collected_payments_floor(conn, session, orders::kFloorAmendLead); !s) {
            return fail(std::move(s.error()));
        }
    }
    orders::audit_cross_business_amend(conn, id, plan.line.business_id, plan.removed_cents, r.reason, plan.order.uid,
                                       now);

    ChangedOrder out;
    if (!plan.has_bill) {
        // Comes before the order is read back, because it may still change the discount, total and
        // split. The caller would otherwise be handed the old money.
        if (auto s = tell_counter_change(conn, id, Discount::percentage_again, now); !s) {
            return fail(std::move(s.error()));
        }
    }
    auto order = read_back(conn, session, id, "siparis okunamadi");
    if (!order) return fail(std::move(order.error()));
    out.order = std::move(*order);
    if (plan.has_bill) {
        auto bill = orders::session_view(conn, session, now);
        if (!bill) return fail(std::move(bill.error()));
        // The bill view is taken after all totals are final, since the payload is built from both
        // the bill and the order.
        if (auto s = requeue_order_create(conn, *bill, out.order, now); !s) return fail(std::move(s.error()));
        out.bill = std::move(*bill);
    }
    return out;
}

// ---- move ----

struct MovePlan {
    orders::AmendableOrder source;
    bool source_has_bill = false;
    // True when the move takes every live line. A counter order emptied this way is reported as
    // void.
    bool leaves_void = false;
    orders::SessionView target;
    std::int64_t tenant_id = 0;
    std::optional<std::int64_t> staff_id;
    // The new order's own uid, drawn before the transaction. Its stock is booked under it, so
    // later changes to either order give back only that order's goods.
    std::string uid;
    std::int64_t order_no = 0;
    std::string order_ref;
};

// Makes all its checks before the order number is drawn near the end, because that number is
// committed on its own and is not returned if the move is refused.
Result<MovePlan> plan_move(Connection& conn, const MoveItemsRequest& r, SysTime now) {
    const std::int64_t from = r.from_order_local_id;
    if (auto s = orders::require_void_permission(conn); !s) return fail(std::move(s.error()));
    // The session id itself is not used. This read refuses an unknown order ahead of the checks on
    // the selection and the login.
    auto stored = conn.query_value<std::int64_t>("SELECT session_local_id FROM orders WHERE local_id = ?1", from);
    if (!stored) return fail(std::move(stored.error()));
    if (!*stored) return store::no_row_error();
    if (r.item_local_ids.empty()) return fail("taşınacak kalem seçilmedi");
    if (auto s = staff::require_cashier_login(conn); !s) return fail(std::move(s.error()));
    MovePlan plan;
    auto source = orders::guard_order_amendable(conn, from);
    if (!source) return fail(std::move(source.error()));
    plan.source = std::move(*source);
    if (plan.source.session_local_id == r.target_session_local_id) return fail("kalem aynı adisyona taşınamaz");
    auto target = orders::session_view(conn, r.target_session_local_id, now);
    if (!target) return fail(std::move(target.error()));
    if (target->status != "open") return fail("hedef adisyon açık değil");
    plan.target = std::move(*target);
    // Each id must be a live line of this source order. The write step moves lines by id alone, so
    // this is the check that keeps lines of other orders out of the move.
    for (const std::int64_t item : r.item_local_ids) {
        auto live = conn.query_value<std::int64_t>(
            "SELECT 1 FROM order_items WHERE local_id = ?1 AND order_local_id = ?2 AND status != 'void'", item, from);
        if (!live) return fail(std::move(live.error()));
        if (!*live) return fail(fmt::format("kalem taşınamaz (bu siparişe ait değil veya iptal): {}", item));
    }
    auto tenant =
        conn.query_value<std::int64_t>("SELECT tenant_id FROM sessions WHERE local_id = ?1", r.target_session_local_id);
    if (!tenant) return fail(std::move(tenant.error()));
    plan.tenant_id = tenant->value_or(0);
    auto has_bill = orders::session_exists(conn, plan.source.session_local_id);
    if (!has_bill) return fail(std::move(has_bill.error()));
    plan.source_has_bill = *has_bill;
    auto live = live_line_count(conn, from);
    if (!live) return fail(std::move(live.error()));
    // A repeated id passes the loop above twice but moves one line, so ids are counted once. For 7
    // and 7 out of two live lines the set has size 1, and the order is rightly seen as keeping a
    // line. As every id is live and belongs to this order, equal counts mean that all lines leave.
    const std::set<std::int64_t> distinct(r.item_local_ids.begin(), r.item_local_ids.end());
    plan.leaves_void = static_cast<std::int64_t>(distinct.size()) == *live;
    plan.staff_id = store::load_active_staff_id(conn);
    plan.uid = new_uid();

    // Commits by itself, so it cannot be part of the move's transaction. Coming after the checks
    // on the request, it spends no number on a move they refuse.
    auto order_no = orders::next_order_no_committed(conn, plan.tenant_id);
    if (!order_no) return fail(std::move(order_no.error()));
    plan.order_no = *order_no;
    auto prefix = store::ensure_device_prefix(conn);
    if (!prefix) return fail(std::move(prefix.error()));
    plan.order_ref = orders::format_order_ref(*prefix, plan.order_no);
    return plan;
}

// Whole kuruş, so the discount can be divided with integers. round2 first removes the binary
// fraction noise a sum of doubles can carry. An order with no live lines gives 0 and so has no
// weight in the division.
Result<std::int64_t> live_lines_cents(Connection& conn, std::int64_t order_local_id) {
    auto sum = conn.query_value<double>(
        "SELECT COALESCE(SUM(line_total), 0) FROM order_items WHERE order_local_id = ?1 AND status != 'void'",
        order_local_id);
    if (!sum) return fail(std::move(sum.error()));
    return to_cents(round2(sum->value_or(0)));
}

// The source's discount divided between the lines it keeps and the lines that left, in proportion to their totals
// in whole kuruş, so that each order carries the discount of its own lines, a refund of a line gives back what the
// line was paid on either order, and the two shares add up to what the source carried. A percentage stays the
// percentage it was; an amount becomes the share each order now carries.
Status split_moved_discount(Connection& conn, std::int64_t from, std::int64_t moved_id) {
    auto rows = conn.query_rows<std::optional<std::string>, std::optional<double>, double, std::optional<std::int64_t>,
                                std::optional<std::string>>(
        "SELECT discount_type, discount_value, COALESCE(discount_applied, 0), campaign_id, campaign_name "
        "FROM orders WHERE local_id = ?1",
        from);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return fail(orders::order_not_found(from));
    const auto& [type, value, applied, campaign_id, campaign_name] = rows->front();
    // The lines already hang on their new orders here, so the two sums below do not overlap.
    // Without a discount there is nothing to divide, and the new order's discount columns stay as
    // the insert left them.
    const std::int64_t discount = to_cents(applied);
    if (discount <= 0) return {};
    auto kept = live_lines_cents(conn, from);
    if (!kept) return fail(std::move(kept.error()));
    auto moved = live_lines_cents(conn, moved_id);
    if (!moved) return fail(std::move(moved.error()));
    // Keyed 0 and 1 so that an even remainder stays with the source.
    const std::array<BusinessWeight, 2> weights{{{0, *kept}, {1, *moved}}};
    // With a discount of 10.00, 60.00 of lines kept and 40.00 moved, 1000 kuruş divide into 600
    // and 400. Dividing whole kuruş, instead of rounding two fractions separately, is what makes
    // the shares add up.
    const auto shares = alloc_cents_by_weight(discount, weights);
    const double kept_share = cents_to_lira(shares.at(0));
    const double moved_share = cents_to_lira(shares.at(1));
    const bool percent = type == "yuzde";
    // A percentage must stay as it is, because a later amendment takes discount_value again of the
    // new subtotal. In the example above, 10 percent stays 10 on both orders with 6.00 and 4.00
    // applied, while an amount of 10.00 becomes 6.00 here and 4.00 on the new order.
    if (auto s = conn.execute("UPDATE orders SET discount_applied = ?2, discount_value = ?3 WHERE local_id = ?1", from,
                              kept_share, percent || !type ? value.value_or(0) : kept_share);
        !s) {
        return s;
    }
    // A new order whose share comes to nothing gets no discount type and no campaign either, so it
    // does not appear discounted by zero.
    if (moved_share <= 0) return {};
    return conn.execute(
        "UPDATE orders SET discount_type = ?2, discount_value = ?3, discount_applied = ?4, campaign_id = ?5, "
        "campaign_name = ?6 WHERE local_id = ?1",
        moved_id, type, percent ? value.value_or(0) : moved_share, moved_share, campaign_id, campaign_name);
}

// The new order's "order.create" row under a fresh key, stored on the order so that later changes re-queue it.
Status enqueue_moved_order(Connection& conn, const orders::SessionView& bill, const orders::OrderRecord& order,
                           SysTime now) {
    // The same key goes into the payload, the outbox row and the order. requeue_order_create reads
    // it back from the order, so all three must agree for a later change to reach this row.
    const std::string key = new_uid();
    auto payload = table_order_create_payload(conn, bill, order, live_lines_as_inputs(order.items), key, now);
    if (!payload) return fail(std::move(payload.error()));
    if (auto s = outbox::outbox_enqueue(conn, "order", order.local_id, "order.create", *payload, key, now); !s)
        return s;
    return orders::set_order_create_idem_key(conn, order.local_id, key);
}

// Needs the caller's transaction for the same reason as write_amend. The new order is created
// empty, takes over the lines, and only then are stock, discount and totals divided between the
// two orders, as each of these steps goes by which order a line belongs to.
Result<MovedItems> write_move(Connection& conn, const MoveItemsRequest& r, const MovePlan& plan, SysTime now) {
    const std::int64_t from = r.from_order_local_id;
    const std::int64_t target = r.target_session_local_id;
    const std::string at = format_rfc3339(now);
    // Must happen while the lines still belong to the source, because afterwards the order has
    // none left to show. A move asks for no reason, so none is recorded.
    if (!plan.source_has_bill && plan.leaves_void) {
        if (auto s = bills::record_void_sale(conn, from, std::nullopt, plan.staff_id, now); !s) {
            return fail(std::move(s.error()));
        }
    }
    // Subtotal and total start at 0 because the lines arrive after the insert; the recalculation
    // further down fills them in. The discount columns are left out and are set by
    // split_moved_discount.
    if (auto s = conn.execute(
            "INSERT INTO orders (tenant_id, session_local_id, table_id, local_order_no, local_order_ref, status, "
            "source, subtotal, total, currency, customer_note, created_at, uid, staff_id, moved_from_order_id) "
            "VALUES (?1, ?2, ?3, ?4, ?5, 'sent', 'pos', 0, 0, 'TRY', NULL, ?6, ?7, ?8, ?9)",
            plan.tenant_id, target, plan.target.table_id, plan.order_no, plan.order_ref, at, plan.uid, plan.staff_id,
            from);
        !s) {
        return fail(std::move(s.error()));
    }
    // Has to be read before any other insert on this connection, which would replace it. The stock
    // and outbox steps below may insert rows.
    const std::int64_t moved_id = conn.last_insert_rowid();
    // Lines change owner instead of being copied, so they keep their ids, prices and modifiers. An
    // id given twice just repeats the same update.
    for (const std::int64_t item : r.item_local_ids) {
        if (auto s = conn.execute("UPDATE order_items SET order_local_id = ?2, amended_at = ?3 WHERE local_id = ?1",
                                  item, moved_id, at);
            !s) {
            return fail(std::move(s.error()));
        }
    }
    // Goods sold under no uid were booked once and cannot be given back under one: they are not booked again.
    if (plan.source.uid) {
        // Runs after the lines have left, so the source is booked for what it still has. Of 5
        // portions with 2 moved, 5 go back, 3 are booked under the source's uid and 2 under the
        // new one, and total use stays 5.
        if (auto s = rebook_order_stock(conn, from, *plan.source.uid, now); !s) return fail(std::move(s.error()));
        auto moved = orders::order_item_qtys(conn, moved_id);
        if (!moved) return fail(std::move(moved.error()));
        std::vector<orders::StockLine> lines;
        for (const auto& l : *moved) lines.push_back({l.menu_item_id, l.qty});
        if (auto s = orders::deduct_recipe_stock(conn, plan.uid, lines, "sale", -1.0, now); !s) {
            return fail(std::move(s.error()));
        }
    }
    // Goes after the lines have changed owner, because it weighs each order by the lines it holds,
    // and before the recalculations, so that they find each order with its own discount.
    if (auto s = split_moved_discount(conn, from, moved_id); !s) return fail(std::move(s.error()));
    if (auto s = orders::recalc_order_after_amend(conn, from); !s) return fail(std::move(s.error()));
    if (auto s = orders::recalc_order_after_amend(conn, moved_id); !s) return fail(std::move(s.error()));
    const std::int64_t source_session = plan.source.session_local_id;
    if (plan.source_has_bill) {
        if (auto s = orders::recalc_session_totals(conn, source_session); !s) return fail(std::move(s.error()));
        // Only the source bill loses lines, so it is the one held against the payments already
        // collected. As in an amendment, the totals must be fresh for this check.
        if (auto s = orders::check_collected_payments_floor(conn, source_session, orders::kFloorMoveLead); !s) {
            return fail(std::move(s.error()));
        }
    }
    if (auto s = orders::recalc_session_totals(conn, target); !s) return fail(std::move(s.error()));
    if (!plan.source_has_bill) {
        // Taking a percentage again here would round the source's share separately from the moved
        // one, and the two could stop adding up to the original discount.
        if (auto s = tell_counter_change(conn, from, Discount::as_left, now); !s) return fail(std::move(s.error()));
    }

    MovedItems out;
    auto source = read_back(conn, source_session, from, "kaynak siparis okunamadi");
    if (!source) return fail(std::move(source.error()));
    out.source = std::move(*source);
    auto moved = read_back(conn, target, moved_id, "hedef siparis okunamadi");
    if (!moved) return fail(std::move(moved.error()));
    out.moved = std::move(*moved);
    // A counter source has no bill to return, so source_bill then stays unset; its change was
    // already reported above.
    if (plan.source_has_bill) {
        auto bill = orders::session_view(conn, source_session, now);
        if (!bill) return fail(std::move(bill.error()));
        if (auto s = requeue_order_create(conn, *bill, out.source, now); !s) return fail(std::move(s.error()));
        out.source_bill = std::move(*bill);
    }
    // The target is viewed only now, with its totals including the moved lines, because the new
    // order's first "order.create" row is built from this view.
    auto bill = orders::session_view(conn, target, now);
    if (!bill) return fail(std::move(bill.error()));
    out.target_bill = std::move(*bill);
    if (auto s = enqueue_moved_order(conn, out.target_bill, out.moved, now); !s) return fail(std::move(s.error()));
    return out;
}

}  // namespace

std::vector<bills::NewOrderItemInput> live_lines_as_inputs(std::span<const orders::OrderItemRecord> lines) {
    return order_lines_as_inputs(lines, kCarryLive);
}

Result<std::string> table_order_create_payload(Connection& conn, const orders::SessionView& bill,
                                               const orders::OrderRecord& order,
                                               std::span<const bills::NewOrderItemInput> lines, std::string_view key,
                                               SysTime now) {
    // Resolves local ids to what the payload carries in their place: uids for items and modifiers,
    // and the business of each item. Any failed lookup refuses the whole payload, so a partly
    // resolved order is never queued.
    const auto item_ids = bills::collect_line_menu_item_ids(lines);
    auto item_uids = bills::menu_item_uids(conn, item_ids);
    if (!item_uids) return fail(std::move(item_uids.error()));
    auto mod_uids = bills::modifier_uids(conn, bills::collect_line_modifier_ids(lines));
    if (!mod_uids) return fail(std::move(mod_uids.error()));
    auto businesses = bills::menu_item_businesses(conn, item_ids);
    if (!businesses) return fail(std::move(businesses.error()));
    const std::string day = store::business_day(conn, now);
    // Building or writing JSON can throw, for instance on text that is not valid UTF-8. Caught
    // here it becomes an ordinary refusal, which the callers pass up so that the transaction rolls
    // back.
    try {
        return json::write_compact_sorted(
            bills::table_order_sync_payload(bill, order, lines, key, *item_uids, *mod_uids, *businesses, day));
    } catch (const std::exception& e) {
        return fail(fmt::format("siparis verisi yazilamadi: {}", e.what()));
    }
}

Status requeue_order_create(Connection& conn, const orders::SessionView& bill, const orders::OrderRecord& order,
                            SysTime now) {
    auto key = orders::order_create_idem_key(conn, order.local_id);
    if (!key) return fail(std::move(key.error()));
    // An order without a stored key counts as done: nothing is queued and the caller's change goes
    // through.
    if (!*key) return {};
    // Carries the order in full as it now stands, not the difference, so repeated changes under
    // one key each describe the latest state.
    auto payload = table_order_create_payload(conn, bill, order, live_lines_as_inputs(order.items), **key, now);
    if (!payload) return fail(std::move(payload.error()));
    return outbox::outbox_upsert_by_key(conn, "order", order.local_id, "order.create", *payload, **key, now);
}

// Zero means the line is gone and the kitchen should not prepare it. Any other quantity is a
// reduction, since plan_amend refuses increases.
std::string amend_slip_title(std::int64_t new_qty) {
    return new_qty == 0 ? "KALEM İPTALİ — HAZIRLAMAYIN" : "DEĞİŞİKLİK — ADET DÜŞTÜ";
}

std::string bill_slip_name(const orders::SessionView& bill) {
    // A label made only of spaces counts as missing and gives way to the table number. A usable
    // label is returned as stored, untrimmed.
    if (bill.table_label && !trim(*bill.table_label).empty()) return *bill.table_label;
    return bill.table_no;
}

Result<ChangedOrder> amend_order_item(Connection& conn, const AmendItemRequest& request, const Clock& clock) {
    auto plan = plan_amend(conn, request);
    if (!plan) return fail(std::move(plan.error()));
    const SysTime now = clock.now();
    // Immediate takes SQLite's write lock at the start, so a busy database refuses here, before
    // any change, and not halfway through the writes.
    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    auto changed = write_amend(conn, request, *plan, now);
    if (!changed) return changed;  // rolled back
    // The result goes back only after the commit succeeds, so a caller never prints or shows a
    // change that was not stored.
    if (auto s = tx->commit(); !s) return fail(std::move(s.error()));
    return changed;
}

Result<MovedItems> move_order_items(Connection& conn, const MoveItemsRequest& request, const Clock& clock) {
    // Read before the plan because the target bill is viewed at this time. The same moment then
    // stamps the new order, the moved lines and the outbox rows.
    const SysTime now = clock.now();
    auto plan = plan_move(conn, request, now);
    if (!plan) return fail(std::move(plan.error()));
    // Opened after the plan because drawing the order number commits on this connection, and
    // SQLite does not nest one transaction in another.
    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    auto moved = write_move(conn, request, *plan, now);
    if (!moved) return moved;  // rolled back: only the drawn number stays a gap
    if (auto s = tx->commit(); !s) return fail(std::move(s.error()));
    return moved;
}

}  // namespace tavolin::counter
