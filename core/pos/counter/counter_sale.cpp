/*
 * Turns a counter or delivery order from JSON into a stored and charged sale. from_json_strict
 * reads the request; record_counter_sale checks it, answers a repeated request id with the order
 * already stored, settles discount, total and payment split into a SalePlan and draws the order
 * number. write_sale then writes the order, its lines, stock, fiscal event and outbox row in one
 * transaction, so they stand or fall together. campaign_discount, counter_subtotal, counter_total
 * and charge_order hold the money rules and store no sale themselves.
 */
#include "core/pos/counter/counter_sale.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

#include "core/pos/accounts/ledger.hpp"
#include "core/pos/bills/order_payload.hpp"
#include "core/pos/business/business.hpp"
#include "core/pos/closing/payments.hpp"
#include "core/pos/counter/input_forms.hpp"
#include "core/pos/counter/line_checks.hpp"
#include "core/pos/fiscal/events.hpp"
#include "core/pos/orders/campaigns.hpp"
#include "core/pos/orders/numbering.hpp"
#include "core/pos/orders/stock_deduction.hpp"
#include "core/pos/orders/totals.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/pos/store/day_records.hpp"
#include "core/pos/store/identity.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/pos/store/tenant.hpp"
#include "core/util/field_text.hpp"
#include "core/util/ids.hpp"
#include "core/util/json.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"

namespace tavolin::counter {
namespace {

using Json = nlohmann::json;

// The size is part of the type: a key added without raising it does not compile, and a size raised
// too far leaves an empty key in the list.
constexpr std::array<std::string_view, 14> kInputKeys = {
    "customer_name",     "payment_method", "cash_amount",   "card_amount",    "meal_card_amount", "meal_card_provider",
    "account_id",        "items",          "discount_type", "discount_value", "coupon",           "delivery",
    "client_request_id", "approver_pin"};
constexpr std::array<std::string_view, 3> kCouponKeys = {"campaign_id", "campaign_name", "discount_cents"};
constexpr std::array<std::string_view, 4> kDeliveryKeys = {"name", "phone", "address", "note"};

// A missing or null delivery succeeds and leaves `out` as it was. The fields are gathered in a
// local first, so a bad one never leaves `out` half filled.
Status read_delivery(const Json& obj, std::optional<DeliveryInfo>& out) {
    auto it = obj.find("delivery");
    if (it == obj.end() || it->is_null()) return {};
    auto d = input_object(*it, kDeliveryKeys, "delivery");
    if (!d) return fail(std::move(d.error()));
    DeliveryInfo info;
    Status s;
    if (!(s = take(json::get_opt_string(*d, "name"), info.name))) return s;
    if (!(s = take(json::get_opt_string(*d, "phone"), info.phone))) return s;
    if (!(s = take(json::get_opt_string(*d, "address"), info.address))) return s;
    if (!(s = take(json::get_opt_string(*d, "note"), info.note))) return s;
    out = std::move(info);
    return {};
}

Status read_coupon(const Json& obj, std::optional<AppliedCoupon>& out) {
    auto it = obj.find("coupon");
    if (it == obj.end() || it->is_null()) return {};
    auto c = input_object(*it, kCouponKeys, "coupon");
    if (!c) return fail(std::move(c.error()));
    AppliedCoupon coupon;
    if (auto s = bills::from_json_strict(*c, coupon); !s) return s;
    out = std::move(coupon);
    return {};
}

// A setting read as a number; text that is not one in full counts as missing.
std::optional<double> number_setting(Connection& conn, std::string_view key) {
    const auto text = store::meta_get(conn, key);
    if (!text) return std::nullopt;
    const std::string t = trim(*text);
    // from_chars ignores the locale and stops at the first character that does not fit, so
    // comparing `end` with the end of the text refuses "0,25" and "0.25 TL" while " 0.25 " passes
    // after the trim.
    double v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size() || t.empty()) return std::nullopt;
    return v;
}

// The coupon wins over the manual discount, and the manual one over the campaigns.
Result<bills::OrderDiscount> resolve_discount(Connection& conn, const CreateOrderInput& input, double subtotal,
                                              SysTime now) {
    // A coupon ends the search even when it comes to nothing; neither the manual discount nor a
    // campaign is tried after it.
    if (input.coupon) {
        auto d = bills::coupon_order_discount(*input.coupon, subtotal);
        d.type = "coupon";
        return d;
    }
    bills::OrderDiscount d;
    const double manual = orders::discount_amount(input.discount_type, input.discount_value, subtotal);
    // A manual discount that works out to 0 does not block the campaigns. With one above 0, the
    // type and value asked for are stored beside the amount.
    if (manual > 0) {
        d.amount = manual;
        d.type = input.discount_type;
        d.value = input.discount_value.value_or(0);
        return d;
    }
    auto found = campaign_discount(conn, input.items, now);
    if (!found) return fail(std::move(found.error()));
    if (*found) return std::move(**found);
    d.type = input.discount_type;
    // The column holds a number: a value that is none gives no discount and is kept as 0.
    const double asked = input.discount_value.value_or(0);
    // Adding 0.0 turns a negative zero into a plain 0 and changes no other finite value.
    d.value = std::isfinite(asked) ? asked + 0.0 : 0.0;
    return d;
}

bool is_known_method(std::string_view m) {
    return m == "kart" || m == "nakit" || m == "parcali" || m == "account" || m == "meal_card";
}

// All four keys are written, a missing field as null, so readers of delivery_json find the same
// shape for each delivery order.
std::string delivery_text(const DeliveryInfo& d) {
    return json::write_compact_sorted(Json{{"name", store::or_null<Json>(d.name)},
                                           {"phone", store::or_null<Json>(d.phone)},
                                           {"address", store::or_null<Json>(d.address)},
                                           {"note", store::or_null<Json>(d.note)}});
}

// Everything the transaction writes is worked out before it begins.
struct SalePlan {
    std::string day;
    std::string created_at;
    // The one clock reading of the sale: day and created_at come from it, and the campaign lookup,
    // stock, fiscal and outbox steps get the same instant.
    SysTime now;
    double subtotal = 0;
    // What the customer owes: the subtotal less the discount, and rounded to the cash step for a
    // pure cash sale.
    double total = 0;
    bills::OrderDiscount discount;
    std::optional<std::int64_t> approved_by;
    // Keeps its default values for a sale on account, where no payment is split.
    closing::PaymentSplit split;
    std::string stored_method;
    std::optional<std::string> provider;
    // 0 when the store has no tenant id yet.
    std::int64_t tenant = 0;
    std::int64_t order_no = 0;
    std::string order_ref;
    // One key for the order row, the account debit and the outbox row of this sale.
    std::string idem_key;
};

// Must run inside the caller's open transaction: it neither begins nor commits one, and returns at
// the first failed step with the earlier writes still pending. The caller's rollback is what
// removes them.
Result<orders::OrderRecord> write_sale(Connection& conn, const CreateOrderInput& input, const SalePlan& plan) {
    // Drawn inside the transaction, unlike the order number, so a failed sale gives its queue
    // number back.
    auto queue_no = orders::next_queue_no(conn, plan.day);
    if (!queue_no) return fail(std::move(queue_no.error()));
    const std::optional<std::string> customer = trimmed_or_none(input.customer_name);
    const std::string uid = new_uuid();
    const std::optional<std::int64_t> staff_id = store::load_active_staff_id(conn);
    // A delivery object whose fields are all empty does not make a delivery order: the source
    // stays "counter" and delivery_json stays null.
    const bool paket = input.delivery && !input.delivery->is_empty();
    const std::optional<std::string> delivery_json =
        paket ? std::optional<std::string>(delivery_text(*input.delivery)) : std::nullopt;
    const bool account_sale = input.payment_method == "account";
    const std::optional<std::int64_t> account = account_sale ? input.account_id : std::nullopt;
    // An empty request id is stored as null, matching the replay lookup in record_counter_sale,
    // which also skips empty ids. Otherwise unrelated sales would share the id "".
    const std::optional<std::string> request_id =
        input.client_request_id && !input.client_request_id->empty() ? input.client_request_id : std::nullopt;

    // The values bind by position, so a new column needs its place in the column list, its number
    // in VALUES and its argument moved together. The CASE has no ELSE: a meal card amount of 0 is
    // stored as null, while cash and card are stored as they are.
    if (auto s = conn.execute(
            "INSERT INTO orders (tenant_id, session_local_id, table_id, local_order_no, local_order_ref, status, "
            "source, subtotal, total, currency, customer_note, created_at, customer_name, payment_method, "
            "queue_status, day, queue_no, cash_amount, card_amount, discount_type, discount_value, discount_applied, "
            "uid, staff_id, delivery_json, meal_card_amount, meal_card_provider, ar_account_id, campaign_id, "
            "campaign_name, client_request_id, approved_by_staff_id, create_idem_key) "
            "VALUES (?1, 0, 0, ?2, ?3, 'sent', ?4, ?5, ?6, 'TRY', NULL, ?7, ?8, ?9, 'beklemede', ?10, ?11, ?12, ?13, "
            "?14, ?15, ?16, ?17, ?18, ?19, CASE WHEN ?20 > 0 THEN ?20 END, ?21, ?22, ?23, ?24, ?25, ?26, ?27)",
            plan.tenant, plan.order_no, plan.order_ref, paket ? "paket" : "counter", plan.subtotal, plan.total,
            plan.created_at, customer, plan.stored_method, plan.day, *queue_no, plan.split.cash, plan.split.card,
            plan.discount.type, plan.discount.value, plan.discount.amount, uid, staff_id, delivery_json,
            plan.split.meal_card, plan.provider, account, plan.discount.campaign_id, plan.discount.campaign_name,
            request_id, plan.approved_by, plan.idem_key);
        !s) {
        return fail(std::move(s.error()));
    }
    // Read right after the insert, because the next insert on this connection, such as that of the
    // lines, would replace the value.
    const std::int64_t order_id = conn.last_insert_rowid();

    // A sale on account is debited to the account and never marked unpaid, whatever the pay mode.
    // For the others the mode is read with the checked call, so a failed read stops the sale and
    // is not mistaken for immediate payment. Reading *input.account_id relies on
    // record_counter_sale having refused an account sale without one.
    if (!account_sale) {
        auto mode = store::meta_get_checked(conn, "counter_pay_mode");
        if (!mode) return fail(std::move(mode.error()));
        if (*mode && **mode == "pay_later") {
            if (auto s = conn.execute("UPDATE orders SET payment_status = 'unpaid' WHERE local_id = ?1", order_id);
                !s) {
                return fail(std::move(s.error()));
            }
        }
    } else if (auto s =
                   accounts::ar_debit_account(conn, *input.account_id, plan.total, order_id, plan.idem_key,
                                              std::nullopt, fmt::format("Tezgah satış {}", plan.order_ref), plan.now);
               !s) {
        return fail(std::move(s.error()));
    }

    const std::span<const NewOrderItemInput> lines(input.items);
    if (auto s = bills::insert_order_items(conn, order_id, lines, plan.discount.line_cents); !s) {
        return fail(std::move(s.error()));
    }

    // One stock line per order line, without merging: a product on two lines with quantities 1 and
    // 2 is passed on twice. Only the product and quantity go along, not the modifiers.
    std::vector<orders::StockLine> stock;
    stock.reserve(lines.size());
    for (const auto& line : lines) stock.push_back({line.menu_item_id, line.qty});
    if (auto s = orders::deduct_recipe_stock(conn, uid, stock, "sale", -1.0, plan.now); !s) {
        return fail(std::move(s.error()));
    }

    // The VAT lines are looked up by order id alone, so this has to come after insert_order_items
    // has stored the lines.
    const std::array<std::int64_t, 1> ids{order_id};
    auto vat_lines = orders::vat_lines_for_orders(conn, ids);
    if (!vat_lines) return fail(std::move(vat_lines.error()));
    Json fiscal_lines = Json::array();
    for (const auto& l : *vat_lines) fiscal_lines.push_back(Json(l));
    // JSON has no NaN or infinity, so amounts that are not finite go in as null. The meal card
    // amount is the exception: anything not above 0, NaN included, becomes 0.
    const Json fiscal{
        {"kind", "sale"},
        {"source", paket ? "paket" : "counter"},
        {"order_ref", plan.order_ref},
        {"queue_no", *queue_no},
        {"customer_name", store::or_null<Json>(customer)},
        {"payment_method", plan.stored_method},
        {"subtotal", store::finite_or_null<Json>(plan.subtotal)},
        {"total", store::finite_or_null<Json>(plan.total)},
        {"cash_amount", store::finite_or_null<Json>(plan.split.cash)},
        {"card_amount", store::finite_or_null<Json>(plan.split.card)},
        {"meal_card_amount", store::finite_or_null<Json>(plan.split.meal_card > 0 ? plan.split.meal_card : 0.0)},
        {"meal_card_provider", store::or_null<Json>(plan.provider)},
        {"discount_applied", store::finite_or_null<Json>(plan.discount.amount)},
        {"staff_id", store::or_null<Json>(staff_id)},
        {"created_at", plan.created_at},
        {"lines", std::move(fiscal_lines)}};
    if (auto s = fiscal::record_fiscal_sale_events(conn, "sale", true, order_id, fiscal, plan.now); !s) {
        return fail(std::move(s.error()));
    }

    // Read back from the store so that the payload and the returned record show the row as it was
    // written, including the payment status set after the insert.
    auto order = orders::order_by_id(conn, order_id);
    if (!order) return fail(std::move(order.error()));

    // The outbox row is part of the sale: a sale the cloud would never hear of is not recorded at all.
    std::optional<accounts::ArAccount> account_row;
    // The lookup runs for any sale that names an account, not just one charged to it. If it fails,
    // account_row stays empty and the sale goes on.
    if (input.account_id) {
        if (auto a = accounts::ar_account_row(conn, *input.account_id); a) account_row = std::move(*a);
    }
    const auto item_ids = bills::collect_line_menu_item_ids(lines);
    const auto modifier_ids = bills::collect_line_modifier_ids(lines);
    auto item_uids = bills::menu_item_uids(conn, item_ids);
    if (!item_uids) return fail(std::move(item_uids.error()));
    auto mod_uids = bills::modifier_uids(conn, modifier_ids);
    if (!mod_uids) return fail(std::move(mod_uids.error()));
    auto item_businesses = bills::menu_item_businesses(conn, item_ids);
    if (!item_businesses) return fail(std::move(item_businesses.error()));
    std::string payload;
    // The JSON library reports trouble by throwing. Catching it here turns that into an ordinary
    // failure, which undoes the sale like any other failed step.
    try {
        payload = json::write_compact_sorted(bills::counter_order_sync_payload(
            *order, lines, input.delivery, plan.idem_key, account_row, *item_uids, *mod_uids, *item_businesses));
    } catch (const std::exception& e) {
        return fail(fmt::format("siparis verisi yazilamadi: {}", e.what()));
    }
    if (auto s =
            outbox::outbox_enqueue(conn, "order", order_id, "order.counter.create", payload, plan.idem_key, plan.now);
        !s) {
        return fail(std::move(s.error()));
    }
    return order;
}

}  // namespace

// Everything is read into a local and moved to `out` at the end, so a refused request leaves `out`
// untouched. The reading order decides which error is reported when several fields are bad. A
// missing customer name becomes an empty string, while the other optional texts stay none.
Status from_json_strict(const nlohmann::json& value, CreateOrderInput& out) {
    auto obj = input_object(value, kInputKeys, "siparis");
    if (!obj) return fail(std::move(obj.error()));
    const Json& o = *obj;
    CreateOrderInput in;
    Status s;
    std::optional<std::string> customer;
    if (!(s = take(json::get_opt_string(o, "customer_name"), customer))) return s;
    in.customer_name = customer.value_or("");
    if (!(s = read_payment_fields(o, in))) return s;
    if (!(s = take(json::get_opt_int(o, "account_id"), in.account_id))) return s;
    if (!(s = read_line_fields(o, in))) return s;
    if (!(s = read_coupon(o, in.coupon))) return s;
    if (!(s = read_delivery(o, in.delivery))) return s;
    if (!(s = take(json::get_opt_string(o, "client_request_id"), in.client_request_id))) return s;
    if (!(s = take(json::get_opt_string(o, "approver_pin"), in.approver_pin))) return s;
    out = std::move(in);
    return {};
}

// The type set here is what charge_order looks for: a discount marked "kampanya" needs no
// approval. No matching campaign is a success holding nothing, different from a failed lookup.
Result<std::optional<bills::OrderDiscount>> campaign_discount(Connection& conn,
                                                              std::span<const NewOrderItemInput> lines, SysTime now) {
    auto found = bills::campaign_order_discount(conn, lines, false, 0, now);
    if (found && *found) (*found)->type = "kampanya";
    return found;
}

// The final rounding clears the drift of adding doubles: line totals of 0.1 and 0.2 add up to
// 0.30000000000000004 and come back as 0.3.
double counter_subtotal(std::span<const NewOrderItemInput> lines) {
    double sum = 0;
    for (const auto& line : lines) sum += orders::line_total(line.unit_price, line.modifiers, line.qty);
    return round2(sum);
}

// Only "nakit" is rounded to the cash step; a split payment with a cash part is not. A subtotal of
// 50 less 2.47 stays 47.53 by card, and goes through cash_round when paid in cash. A step that is
// missing, not a number, or not above 0 leaves the total alone.
double counter_total(Connection& conn, double subtotal, double discount, std::string_view method) {
    double total = round2(subtotal - discount);
    if (method == "nakit") {
        if (auto step = number_setting(conn, "cash_rounding"); step && *step > 0)
            total = orders::cash_round(total, *step);
    }
    return total;
}

// The order matters: the total needs the discount, the split is validated against the total, and
// the stored method is derived from the split. It gets the discount ready made and does not work
// one out.
Result<OrderCharge> charge_order(Connection& conn, const PaymentAsked& asked, const bills::OrderDiscount& discount,
                                 double subtotal, std::span<const NewOrderItemInput> lines, const Clock& clock) {
    OrderCharge out;
    const bool engine_discount = discount.type == "kampanya" || discount.type == "coupon";
    // Campaign and coupon discounts skip the limit; only a manual one is measured against it. The
    // limit is in percent, so an amount is converted: 15 off 60 is 25. More than the subtotal
    // counts as 100, and a subtotal of 0 is skipped before the division.
    if (!engine_discount && discount.amount > 0 && subtotal > 0) {
        const double percent = std::min(100.0, 100.0 * discount.amount / subtotal);
        auto approval = staff::check_discount_limit(conn, percent, asked.approver_pin, clock);
        if (!approval) return fail(std::move(approval.error()));
        out.approved_by = approval->approved_by;
    }
    out.total = counter_total(conn, subtotal, discount.amount, asked.method);
    if (asked.method != "account") {
        auto split = closing::validate_payment_split(asked.method, out.total, asked.cash_amount, asked.card_amount,
                                                     asked.meal_card_amount, lines);
        if (!split) return fail(std::move(split.error()));
        out.split = *split;
    }
    out.stored_method =
        closing::normalize_pay_method(asked.method, out.split.cash, out.split.card, out.split.meal_card);
    out.provider = trimmed_or_none(asked.meal_card_provider);
    // Tested on the validated split, not on the method name, so a mixed payment with a meal card
    // part needs a provider too.
    if (out.split.meal_card > 0 && !out.provider) return fail("yemek karti saglayicisi gerekli");
    return out;
}

// Checks come first, then the money, then the order number, then the transaction. A sale refused
// by a check or by the charge therefore uses up no number.
Result<CounterSale> record_counter_sale(Connection& conn, const CreateOrderInput& input, const Clock& clock) {
    const std::span<const NewOrderItemInput> lines(input.items);
    if (auto s = check_order_rights(conn, input.discount_type, input.discount_value, lines); !s) {
        return fail(std::move(s.error()));
    }
    SalePlan plan;
    plan.idem_key = orders::order_uid_for_request(input.client_request_id);
    if (lines.empty()) return fail("bos siparis gonderilemez");

    // A repeated request gets its first order back before the payment, line, open day and login
    // checks, so a retry still succeeds after the day was closed. The rights check and the refusal
    // of an empty order do come before it.
    if (input.client_request_id && !input.client_request_id->empty()) {
        auto existing = conn.query_value<std::int64_t>("SELECT local_id FROM orders WHERE client_request_id = ?1",
                                                       *input.client_request_id);
        if (!existing) return fail(std::move(existing.error()));
        if (*existing) {
            auto order = orders::order_by_id(conn, **existing);
            if (!order) return fail(std::move(order.error()));
            return CounterSale{true, std::move(*order)};
        }
    }

    if (!is_known_method(input.payment_method)) {
        return fail(fmt::format("gecersiz odeme yontemi: {}", echoed(input.payment_method)));
    }
    if (input.payment_method == "account" && !input.account_id) return fail("cari hesap seçilmedi");
    if (auto s = check_order_lines(conn, lines, UnknownItems::refuse); !s) return fail(std::move(s.error()));
    if (auto s = store::require_day_open(conn); !s) return fail(std::move(s.error()));
    if (auto s = staff::require_cashier_login(conn); !s) return fail(std::move(s.error()));

    plan.now = clock.now();
    plan.day = store::business_day(conn, plan.now);
    plan.created_at = format_rfc3339(plan.now);
    plan.subtotal = counter_subtotal(lines);

    auto discount = resolve_discount(conn, input, plan.subtotal, plan.now);
    if (!discount) return fail(std::move(discount.error()));
    plan.discount = std::move(*discount);
    auto charge = charge_order(conn, payment_asked(input), plan.discount, plan.subtotal, lines, clock);
    if (!charge) return fail(std::move(charge.error()));
    plan.approved_by = charge->approved_by;
    plan.total = charge->total;
    plan.split = charge->split;
    plan.stored_method = std::move(charge->stored_method);
    plan.provider = std::move(charge->provider);

    plan.tenant = store::meta_tenant_id(conn).value_or(0);
    // Has to stay ahead of the transaction below: the number is committed on its own, and SQLite
    // does not nest transactions.
    auto order_no = orders::next_order_no_committed(conn, plan.tenant);
    if (!order_no) return fail(std::move(order_no.error()));
    plan.order_no = *order_no;
    auto prefix = store::ensure_device_prefix(conn);
    if (!prefix) return fail(std::move(prefix.error()));
    plan.order_ref = orders::format_order_ref(*prefix, plan.order_no);

    // Immediate mode takes SQLite's write lock at the start, so another writer is met here and not
    // halfway through write_sale.
    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    auto order = write_sale(conn, input, plan);
    if (!order) return fail(std::move(order.error()));  // rolled back: only the drawn number stays a gap
    if (auto s = tx->commit(); !s) return fail(std::move(s.error()));
    return CounterSale{false, std::move(*order)};
}

// The unpaid test comes first, since an order marked to be paid later can already carry the method
// "nakit" and a cash amount. A missing status does not count as unpaid. A split of 20 cash and 30
// card has a cash part through its amount, not its method.
bool order_has_cash_part(const std::optional<std::string>& payment_status,
                         const std::optional<std::string>& payment_method, std::optional<double> cash_amount) {
    if (payment_status && *payment_status == "unpaid") return false;
    if (payment_method && *payment_method == "nakit") return true;
    return cash_amount && *cash_amount > 0;
}

}  // namespace tavolin::counter
