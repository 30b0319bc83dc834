/*
 * Takes money back on a finished sale, in full or by lines, and records all that follows from it.
 * refund_order runs the permission, order and amount checks first, gathers the results in a
 * RefundWrite and hands that to write_refund inside one transaction. There the refund row comes
 * first, because its id keys the account credit, the split between businesses and the outbox
 * message. Amounts are doubles rounded to two decimals while they are compared, and become integer
 * cents in the refund row. Earlier refunds are read back from the database, including their stored
 * line texts, so the format of those texts is shared between writing, duplicate detection and the
 * remaining-quantity check.
 */
#include "core/pos/refunds/refund.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>

#include "core/pos/accounts/ledger.hpp"
#include "core/pos/business/split.hpp"
#include "core/pos/fiscal/events.hpp"
#include "core/pos/orders/amend_rules.hpp"
#include "core/pos/orders/numbering.hpp"
#include "core/pos/orders/records.hpp"
#include "core/pos/orders/totals.hpp"
#include "core/pos/orders/void_guards.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/staff/audit.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/pos/store/day_records.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/util/json.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"

namespace tavolin::refunds {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kAccountCreditNote = "cari satış iadesi";

// Compared byte for byte. Two of the methods carry further conditions in refund_order: "meal_card"
// needs a provider and "account" needs a debit to credit against.
bool is_refund_method(std::string_view m) { return m == "kart" || m == "nakit" || m == "account" || m == "meal_card"; }

// What the checks read of the order and of its bill.
struct OrderFacts {
    std::string status;
    double total = 0;
    std::string source;
    std::optional<std::string> payment_status;
    std::optional<std::string> payment_method;  // the order's, or for a table order its bill's
    std::string ref;
    std::optional<std::string> bill_status;  // none without a bill
};

// The left join keeps an order that has no bill, with the bill's columns as null, so an empty
// result means that the order itself does not exist.
Result<OrderFacts> read_order_facts(Connection& conn, std::int64_t order_local_id) {
    auto rows =
        conn.query_rows<std::string, double, std::string, std::optional<std::string>, std::optional<std::string>,
                        std::string, std::optional<std::string>, std::optional<std::string>>(
            "SELECT o.status, o.total, o.source, o.payment_status, o.payment_method, COALESCE(o.local_order_ref, ''), "
            "s.status, s.payment_method FROM orders o LEFT JOIN sessions s ON s.local_id = o.session_local_id "
            "WHERE o.local_id = ?1",
            order_local_id);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return fail(orders::order_not_found(order_local_id));
    auto [status, total, source, pay_status, method, ref, bill_status, bill_method] = std::move(rows->front());
    // Table orders store no method: their bill's close decided it.
    if (!method || method->empty()) method = std::move(bill_method);
    return OrderFacts{std::move(status), total,          std::move(source),     std::move(pay_status),
                      std::move(method), std::move(ref), std::move(bill_status)};
}

// The checks of the order itself, in their order.
Status check_order_refundable(const OrderFacts& o, std::string_view method) {
    // The first check that matches decides the message, so their order is visible to the operator.
    // An absent payment status passes; just the literal "unpaid" is refused. An absent bill status
    // passes too, since such an order has no bill to wait for.
    if (o.status == "void") return fail("iptal edilmis (void) siparis iade edilemez");
    if (o.payment_status && *o.payment_status == "unpaid") {
        return fail(
            "henüz tahsil edilmemiş (öde-sonra) sipariş iade edilemez — önce tahsil edin ya da iptal (cancel) "
            "kullanın");
    }
    if (o.bill_status && *o.bill_status == "open") {
        return fail(
            "açık adisyondaki sipariş iade edilemez — önce kalemi iptal edin/silin ya da adisyonu kapatın "
            "(tahsilat); iade adisyon kapandıktan sonra yapılır");
    }
    // A written-off bill collected nothing, so none of its orders has anything to give back.
    if (o.bill_status && *o.bill_status == "written_off") {
        return fail("kayba yazılmış adisyonun siparişi iade edilemez — gerekiyorsa adisyonu geri açın");
    }
    // One direction only: an account sale cannot be paid back by another method. The reverse, an
    // account refund of a sale that was not on account, is stopped in refund_order by the lookup
    // of the sale's debit.
    if (o.payment_method && *o.payment_method == "account" && method != "account") {
        return fail(
            "cari (veresiye) satış yalnız 'cari iade' yöntemiyle geri alınabilir — nakit/kart/yemek-kartı iadesi "
            "kasa açığı yaratır");
    }
    if (o.source == "personel" || o.source == "bedelsiz") return fail("ciro-disi kayit (ikram/personel) iade edilemez");
    return {};
}

// An element of an earlier partial refund's stored lines, read leniently: item, qty (else 0), amount (else 0).
struct EarlierLine {
    std::optional<std::int64_t> menu_item_id;
    std::int64_t qty = 0;
    double amount = 0;
};

std::optional<EarlierLine> read_earlier_line(const Json& e) {
    const Json* qty = nullptr;
    const Json* amount = nullptr;
    const Json* item = nullptr;
    if (e.is_object()) {
        auto find = [&e](std::string_view key) -> const Json* {
            auto it = e.find(key);
            return it == e.end() ? nullptr : &*it;
        };
        qty = find("qty");
        amount = find("amount");
        item = find("menu_item_id");
    } else if (e.is_array()) {
        if (e.size() > 1) qty = &e[1];
        if (e.size() > 2) amount = &e[2];
        if (e.size() > 3) item = &e[3];
    } else {
        return std::nullopt;
    }
    EarlierLine out;
    if (item && item->is_number_integer()) out.menu_item_id = item->get<std::int64_t>();
    if (qty && qty->is_number_integer()) out.qty = qty->get<std::int64_t>();
    if (amount && amount->is_number()) out.amount = amount->get<double>();
    return out;
}

// Reduces the caller's maps to what is still open to refund. With 3 sold for 90 and an earlier
// refund of 1 for 30, the item is left with 2 and 60. Items absent from the maps are not added.
// The quantity may fall below zero, which the later comparison handles, while the value stops at
// zero.
Status take_earlier_partial_refunds(Connection& conn, std::int64_t order_local_id,
                                    std::map<std::int64_t, std::int64_t>& qtys,
                                    std::map<std::int64_t, double>& values) {
    auto texts = conn.query_rows<std::string>(
        "SELECT lines_json FROM refunds WHERE order_local_id = ?1 AND scope = 'partial' ORDER BY local_id",
        order_local_id);
    if (!texts) return fail(std::move(texts.error()));
    for (const auto& [text] : *texts) {
        auto parsed = json::parse_last_wins(text);
        // A stored text that does not parse to an array is passed over, so one unreadable row does
        // not block further refunds of the order.
        if (!parsed || !parsed->is_array()) continue;
        for (const auto& e : *parsed) {
            auto line = read_earlier_line(e);
            if (!line || line->qty < 1 || !line->menu_item_id) continue;
            if (auto q = qtys.find(*line->menu_item_id); q != qtys.end()) q->second -= line->qty;
            if (auto v = values.find(*line->menu_item_id); v != values.end()) {
                v->second = round2(std::max(v->second - line->amount, 0.0));
            }
        }
    }
    return {};
}

// Rejects numbers the later sums and comparisons could not handle. The finiteness test is needed
// beside the sign test, because NaN < 0 is false and NaN would slip through every limit below. A
// quantity of 0 is allowed and means a refund by amount alone.
Status check_line_shapes(std::span<const RefundLineInput> lines) {
    for (const auto& l : lines) {
        if (!std::isfinite(l.amount) || l.amount < 0) return fail("gecersiz iade satiri tutari");
        if (l.qty < 0 || l.qty > 10000) return fail("gecersiz iade satiri adedi");
    }
    return {};
}

// Everything the refund writes, in its one transaction.
struct RefundWrite {
    // Borrowed, not owned: the input must outlive this object, and the pointer must be set before
    // write_refund or refund_payload reads it.
    const RefundInput* input = nullptr;
    std::string reason;
    std::optional<std::string> provider;
    std::string scope;
    double amount = 0;
    std::string day;
    std::string created_at;
    std::string lines_json;
    std::optional<std::int64_t> staff_id;
    std::optional<std::string> disposition;
    // Without it the stock step is skipped, even when a disposition was given, because the order's
    // stock is addressed by this uid.
    std::optional<std::string> order_uid;
    std::vector<orders::StockLine> stock_lines;
    std::optional<std::string> vat_breakdown;
    std::optional<std::int64_t> approver;
    std::string order_ref;
};

// Builds the outbox message. The total and the splits are integer cents, while the amounts inside
// `lines` stay decimal: a refund of 45.50 has amount_cents 4550 and a line amount of 45.5. The
// idempotency key must stay equal to the one write_refund enqueues under, for example "refund:12".
Json refund_payload(const RefundWrite& w, std::int64_t refund_id, const std::optional<std::string>& order_key,
                    const std::vector<business::RefundShare>& splits) {
    Json lines = Json::array();
    for (const auto& l : w.input->lines) {
        lines.push_back({{"name", l.name},
                         {"qty", l.qty},
                         {"amount", store::finite_or_null<Json>(l.amount)},
                         {"menu_item_id", store::or_null<Json>(l.menu_item_id)}});
    }
    Json split_list = Json::array();
    for (const auto& [biz, cents] : splits)
        split_list.push_back({{"amount_cents", cents}, {"business_id", store::or_null<Json>(biz)}});
    return Json{{"idempotency_key", fmt::format("refund:{}", refund_id)},
                {"order_idempotency_key", store::or_null<Json>(order_key)},
                {"order_local_ref", w.order_ref},
                {"amount_cents", to_cents(w.amount)},
                {"method", w.input->method},
                {"scope", w.scope},
                {"reason", w.reason},
                {"occurred_at", w.created_at},
                {"day", w.day},
                {"lines", std::move(lines)},
                {"splits", std::move(split_list)}};
}

// Has to run inside the caller's open transaction: it returns at the first error and leaves
// earlier statements as they are, relying on the caller not to commit. The parts are written
// together so that a refund row cannot be committed without its credit, stock, fiscal and outbox
// records.
Result<std::int64_t> write_refund(Connection& conn, const RefundWrite& w, SysTime now) {
    const std::int64_t order_id = w.input->order_local_id;
    if (auto s = conn.execute(
            "INSERT INTO refunds (order_local_id, day, created_at, amount_cents, method, reason, scope, lines_json, "
            "staff_id, provider, stock_disposition, vat_breakdown_json, approved_by_staff_id) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
            order_id, w.day, w.created_at, to_cents(w.amount), w.input->method, w.reason, w.scope, w.lines_json,
            w.staff_id, w.provider, w.disposition, w.vat_breakdown, w.approver);
        !s) {
        return fail(std::move(s.error()));
    }
    // Read straight after the insert, because a later insert on this connection would replace the
    // value.
    const std::int64_t refund_id = conn.last_insert_rowid();

    if (w.input->method == "account") {
        auto account = sale_account_of_order(conn, order_id);
        if (!account) return fail(std::move(account.error()));
        // refund_order has already refused an account refund whose sale has no debit, so an
        // account is expected here; without one there is nobody to credit and the step is passed
        // over.
        if (*account) {
            auto credited = accounts::ar_credit_once(conn, **account, w.amount, "order_local_id", order_id,
                                                     kAccountCreditNote, ar_refund_uid(refund_id), w.created_at);
            if (!credited) return fail(std::move(credited.error()));
        }
    }

    // Stock moves just when a disposition was chosen and the order has a uid. The boolean tells
    // the callee whether this is a full refund, whose lines were read from the database rather
    // than taken from the request.
    if (w.disposition && w.order_uid) {
        if (auto s = orders::apply_refund_stock_disposition(conn, *w.order_uid, w.stock_lines, *w.disposition,
                                                            w.scope == "full", now);
            !s) {
            return fail(std::move(s.error()));
        }
    }

    // The fiscal lines come from the VAT breakdown of the refunded amount, not from the lines the
    // operator picked, so a full refund without picked lines can have them too.
    Json lines = Json::array();
    for (auto& l : orders::fiscal_refund_lines(w.vat_breakdown)) lines.push_back(std::move(l));
    const Json fiscal_body{{"kind", "refund"},
                           {"order_local_id", order_id},
                           {"amount", store::finite_or_null<Json>(w.amount)},
                           {"method", w.input->method},
                           {"provider", store::or_null<Json>(w.provider)},
                           {"scope", w.scope},
                           {"reason", w.reason},
                           {"stock_disposition", store::or_null<Json>(w.disposition)},
                           {"staff_id", store::or_null<Json>(w.staff_id)},
                           {"created_at", w.created_at},
                           {"lines", std::move(lines)}};
    if (auto s = fiscal::record_fiscal_sale_events(conn, "refund", true, order_id, fiscal_body, now); !s) {
        return fail(std::move(s.error()));
    }

    staff::emit_audit_alert(conn, "refund", w.amount, w.order_ref, w.staff_id, now);

    auto order_key = orders::order_create_idem_key(conn, order_id);
    if (!order_key) return fail(std::move(order_key.error()));
    // Looks the refund up by its id, so it has to follow the insert above.
    auto splits = business::split_by_business(conn, refund_id);
    if (!splits) return fail(std::move(splits.error()));
    const std::string key = fmt::format("refund:{}", refund_id);
    const Json payload = refund_payload(w, refund_id, *order_key, *splits);
    // Enqueued in the same transaction as the refund row: either both are committed or neither is,
    // and no message can announce a refund that was not stored.
    if (auto s = outbox::outbox_enqueue(conn, "refund", refund_id, "refund.create", json::write_compact_sorted(payload),
                                        key, now);
        !s) {
        return fail(std::move(s.error()));
    }
    return refund_id;
}

}  // namespace

// Checks the shape of the request and nothing of its meaning; method, reason and amounts are
// judged in refund_order. A missing `full` reads as false and missing or null `lines` as an empty
// list. Both together give a partial refund of 0, which refund_order refuses.
Result<RefundInput> read_refund_input(const Json& value) {
    if (!value.is_object()) {
        return fail(fmt::format("iade: geçersiz tür: nesne bekleniyordu, {} geldi", json::kind_name(value)));
    }
    RefundInput in;
    auto id = json::get_int(value, "order_local_id");
    if (!id) return fail(std::move(id.error()));
    in.order_local_id = *id;
    auto method = json::get_string(value, "method");
    if (!method) return fail(std::move(method.error()));
    in.method = std::move(*method);
    // Four optional texts go through one loop, each key paired with the address of the field it
    // fills. A new optional text field needs one more pair here.
    for (auto [key, out] :
         {std::pair{"provider", &in.provider}, std::pair{"reason", &in.reason},
          std::pair{"stock_disposition", &in.stock_disposition}, std::pair{"approver_pin", &in.approver_pin}}) {
        auto text = json::get_opt_string(value, key);
        if (!text) return fail(std::move(text.error()));
        *out = std::move(*text);
    }
    auto full = json::get_opt_bool(value, "full");
    if (!full) return fail(std::move(full.error()));
    in.full = full->value_or(false);
    if (auto it = value.find("lines"); it != value.end() && !it->is_null()) {
        auto lines = orders::read_refund_line_inputs(*it);
        if (!lines) return fail(std::move(lines.error()));
        in.lines = std::move(*lines);
    }
    return in;
}

nlohmann::ordered_json to_json(const RefundResult& r) {
    nlohmann::ordered_json j;
    j["refund_local_id"] = r.refund_local_id;
    j["order_local_id"] = r.order_local_id;
    j["amount"] = r.amount;
    j["method"] = r.method;
    j["remaining_after"] = r.remaining_after;
    return j;
}

// What the customer really paid for this order, the ceiling for all its refunds together. An order
// without a bill, or whose bill is not closed, counts with its own total. Otherwise the bill's
// collected amount is spread over its orders that are not void, so that a discount on the bill
// lowers what each order can give back.
Result<double> order_refundable_total(Connection& conn, std::int64_t order_local_id, double order_total) {
    auto session =
        conn.query_value<std::int64_t>("SELECT session_local_id FROM orders WHERE local_id = ?1", order_local_id);
    if (!session) return fail(std::move(session.error()));
    if (!*session) return order_total;
    auto bill = conn.query_rows<double, double, double>(
        "SELECT total, COALESCE(remote_total, 0), COALESCE(cash_rounding_diff, 0) FROM sessions "
        "WHERE local_id = ?1 AND status = 'closed'",
        **session);
    if (!bill) return fail(std::move(bill.error()));
    if (bill->empty()) return order_total;
    auto live = conn.query_value<double>(
        "SELECT COALESCE(SUM(total), 0) FROM orders WHERE session_local_id = ?1 AND status != 'void'", **session);
    if (!live) return fail(std::move(live.error()));
    const auto& [total, remote, rounding] = bill->front();
    return bill_refundable_share(order_total, total, remote, rounding, live->value_or(0));
}

// Scales the order by collected money over the sum of the bill's live orders. With a bill total of
// 230, of which 50 was paid remotely, no rounding and live orders of 200, the ratio is (230 - 50)
// / 200 = 0.9, so an order of 100 can give back 90.
double bill_refundable_share(double order_total, double bill_total, double remote_total, double cash_rounding_diff,
                             double live_sum) {
    // Avoids dividing by a sum that is zero or less than half a cent; the order then keeps its own
    // total.
    if (live_sum <= 0.005) return order_total;
    // Only what the bill collected for its own orders: its cloud (QR) orders were paid there, and the cash
    // rounding was given or taken at the till.
    double r = (bill_total - remote_total + cash_rounding_diff) / live_sum;
    // A negative ratio, where the remote payments exceed the bill, becomes 0 and leaves nothing to
    // refund. A ratio that is not finite falls back to 1, the unscaled total.
    r = std::isfinite(r) ? std::max(r, 0.0) : 1.0;
    return round2(order_total * r);
}

// This text is stored, compared as a whole by count_identical_partial_refunds and parsed again by
// read_earlier_line. Renaming a key would hide earlier refunds from the quantity check, and
// changing the key order or number format would stop new texts from matching stored ones.
std::string refund_lines_json(std::span<const RefundLineInput> lines) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& l : lines) {
        nlohmann::ordered_json o;
        o["name"] = l.name;
        o["qty"] = l.qty;
        o["amount"] = store::finite_or_null(l.amount);
        o["menu_item_id"] = store::or_null(l.menu_item_id);
        out.push_back(std::move(o));
    }
    return json::write_ordered(out);
}

// Equality of the complete text, so the same items in another order or under another name do not
// count as identical. Full refunds are left out, as their amount is limited by what remains.
Result<std::int64_t> count_identical_partial_refunds(Connection& conn, std::int64_t order_local_id,
                                                     std::string_view lines_json) {
    auto n = conn.query_value<std::int64_t>(
        "SELECT COUNT(*) FROM refunds WHERE order_local_id = ?1 AND scope = 'partial' AND lines_json = ?2",
        order_local_id, lines_json);
    if (!n) return fail(std::move(n.error()));
    return n->value_or(0);
}

// Two layers of optional: the outer is empty when no order matches, the inner when the uid is
// null. Both reach the caller as none.
Result<std::optional<std::string>> order_uid_of(Connection& conn, std::int64_t order_local_id) {
    auto uid =
        conn.query_value<std::optional<std::string>>("SELECT uid FROM orders WHERE local_id = ?1", order_local_id);
    if (!uid) return fail(std::move(uid.error()));
    if (!*uid) return std::optional<std::string>{};
    return std::move(**uid);
}

// Finds the customer account the sale was charged to. A debit tied to the order itself is
// preferred, the oldest one; otherwise the latest debit of the order's bill is used, since a table
// order is charged through its bill. None means the sale was not put on an account.
Result<std::optional<std::int64_t>> sale_account_of_order(Connection& conn, std::int64_t order_local_id) {
    auto own = conn.query_value<std::int64_t>(
        "SELECT account_local_id FROM ar_transactions WHERE order_local_id = ?1 AND kind = 'debit' "
        "ORDER BY local_id LIMIT 1",
        order_local_id);
    if (!own) return fail(std::move(own.error()));
    if (*own) return *own;
    auto session =
        conn.query_value<std::int64_t>("SELECT session_local_id FROM orders WHERE local_id = ?1", order_local_id);
    if (!session) return fail(std::move(session.error()));
    if (!*session) return std::optional<std::int64_t>{};
    auto bill = conn.query_value<std::int64_t>(
        "SELECT account_local_id FROM ar_transactions WHERE session_local_id = ?1 AND kind = 'debit' "
        "ORDER BY local_id DESC LIMIT 1",
        **session);
    if (!bill) return fail(std::move(bill.error()));
    return *bill;
}

// Derived from the refund's id alone, so two partial refunds of one order get separate credits,
// "ar-refund:5" and "ar-refund:6", while the same refund yields the same uid each time.
std::string ar_refund_uid(std::int64_t refund_local_id) { return fmt::format("ar-refund:{}", refund_local_id); }

// Checks the lines against what is left of each item and returns their rounded sum. The limits
// start from the items sold, lose the earlier partial refunds, and shrink further as the lines are
// walked. Nothing is written; the limit for the order as a whole is applied by refund_order.
Result<double> refund_lines_value(Connection& conn, std::int64_t order_local_id,
                                  std::span<const RefundLineInput> lines) {
    if (auto s = check_line_shapes(lines); !s) return fail(std::move(s.error()));
    auto sold = orders::order_item_qtys(conn, order_local_id);
    if (!sold) return fail(std::move(sold.error()));
    std::map<std::int64_t, std::int64_t> qtys;
    for (const auto& l : *sold) {
        // An item may appear on several order lines, so quantities are added up: 2 and 1 of item 7
        // allow 3. Lines without an item id cannot be matched and are left out.
        if (l.menu_item_id) qtys[*l.menu_item_id] += l.qty;
    }
    auto worth = conn.query_rows<std::int64_t, double>(
        "SELECT menu_item_id, COALESCE(SUM(line_total), 0) FROM order_items WHERE order_local_id = ?1 "
        "AND status != 'void' AND menu_item_id IS NOT NULL GROUP BY menu_item_id",
        order_local_id);
    if (!worth) return fail(std::move(worth.error()));
    std::map<std::int64_t, double> values;
    for (const auto& [item, v] : *worth) values[item] = v;
    if (auto s = take_earlier_partial_refunds(conn, order_local_id, qtys, values); !s)
        return fail(std::move(s.error()));

    double sum = 0;
    for (const auto& l : lines) {
        // A line without an item id still counts towards the sum, but has no quantity or value of
        // its own to be checked against. The order's remaining amount is its ceiling.
        sum += l.amount;
        if (!l.menu_item_id) continue;
        const std::int64_t item = *l.menu_item_id;
        if (l.qty > 0) {
            // Indexing creates an entry of 0 for an item the order does not hold, so such a line
            // fails the comparison below. The reference lets the subtraction carry over to later
            // lines: with 2 left, two lines of quantity 1 pass and a third is refused as 1 > 0.
            std::int64_t& left = qtys[item];
            if (left < l.qty) {
                // `left` can be negative after earlier refunds; the message shows 0 in that case.
                return fail(fmt::format("iade adedi siparisteki (kalan) adedi asiyor (urun {}: {} > {})", item, l.qty,
                                        std::max<std::int64_t>(left, 0)));
            }
            left -= l.qty;
        }
        double& v = values[item];
        // Half a cent of tolerance absorbs the error of adding doubles: 30.00 against a value of
        // 29.999999 passes, 30.01 against 30.00 does not. The value is then reduced and held at
        // zero, so several lines of one item share one value.
        if (l.amount - v > 0.005) {
            return fail(
                fmt::format("iade satiri tutari kalem degerini asiyor (urun {}: {:.2f} > {:.2f})", item, l.amount, v));
        }
        v = round2(std::max(v - l.amount, 0.0));
    }
    return round2(sum);
}

// Permissions and input come first, then the order's state, then the amounts, and the transaction
// opens last. The order matters to the caller, who receives just the first failure, and to the
// later steps: approval needs the final amount, and the duplicate check needs the line text that
// will be stored.
Result<RefundResult> refund_order(Connection& conn, const RefundInput& input, const Clock& clock) {
    const std::int64_t order_id = input.order_local_id;
    if (auto s = orders::require_void_permission(conn); !s) return fail(std::move(s.error()));
    if (auto s = staff::require_cashier_login(conn); !s) return fail(std::move(s.error()));
    if (!is_refund_method(input.method)) return fail(fmt::format("gecersiz iade yontemi: {}", input.method));
    const std::optional<std::string> reason = trimmed_or_none(input.reason);
    if (!reason) return fail("iade gerekçesi zorunlu");
    const std::optional<std::string> provider = trimmed_or_none(input.provider);
    if (input.method == "meal_card" && !provider) return fail("yemek karti iadesinde saglayici gerekli");
    if (auto s = store::require_day_open(conn); !s) return fail(std::move(s.error()));

    auto order = read_order_facts(conn, order_id);
    if (!order) return fail(std::move(order.error()));
    if (auto s = check_order_refundable(*order, input.method); !s) return fail(std::move(s.error()));
    // An account refund has to give the money back to someone: without the sale's debit it would credit nobody.
    if (input.method == "account") {
        auto account = sale_account_of_order(conn, order_id);
        if (!account) return fail(std::move(account.error()));
        if (!*account) return fail("bu satışa ait cari borç kaydı yok — cari iade yapılamaz");
    }

    auto refunded = orders::order_refunded_total(conn, order_id);
    if (!refunded) return fail(std::move(refunded.error()));
    auto refundable = order_refundable_total(conn, order_id, order->total);
    if (!refundable) return fail(std::move(refundable.error()));
    // What can still be given back: with 90 refundable and 30 refunded before, 60. Rounding here
    // removes the residue of the subtraction, which could otherwise keep a fully refunded order
    // open by a tiny fraction.
    const double remaining = round2(*refundable - *refunded);
    if (remaining <= 0) return fail("bu siparis zaten tamamen iade edilmis");

    RefundWrite w;
    w.input = &input;
    // A full refund takes the whole remainder, so after an earlier partial refund of 30 out of 90
    // it gives back 60. The request's lines do not influence that amount, though they are still
    // stored with the refund.
    if (input.full) {
        w.amount = remaining;
        w.scope = "full";
    } else {
        auto value = refund_lines_value(conn, order_id, input.lines);
        if (!value) return fail(std::move(value.error()));
        w.amount = *value;
        w.scope = "partial";
    }
    // Written as a negated comparison so that NaN is refused together with zero and negative
    // amounts.
    if (!(w.amount > 0)) return fail("iade tutari sifirdan buyuk olmali");
    // Needed beside the limits per item, because those use the order's line values, while a
    // discounted bill may have collected less: lines worth 100 are refused when 90 remains.
    if (w.amount - remaining > 0.005)
        return fail(fmt::format("iade tutari kalan tutari asamaz (kalan: {:.2f})", remaining));

    // Asked after the amount is final, since the threshold is judged on it, and before the refund
    // is written, so a refused approval leaves no refund behind.
    auto approver = orders::require_approval_over_void_threshold(conn, w.amount, input.approver_pin, clock);
    if (!approver) return fail(std::move(approver.error()));
    w.approver = *approver;

    // One reading of the clock serves the business day, the timestamp, and the stock, fiscal,
    // audit and outbox records, so they cannot fall on different sides of a day change.
    const SysTime now = clock.now();
    w.day = store::business_day(conn, now);
    w.created_at = format_rfc3339(now);
    w.lines_json = refund_lines_json(input.lines);
    // A repeated request with the same lines is refused even while quantity remains on the item,
    // because a resend and a second refund look alike. A repeated full refund needs no such test:
    // the first one leaves no remainder.
    if (!input.full) {
        auto same = count_identical_partial_refunds(conn, order_id, w.lines_json);
        if (!same) return fail(std::move(same.error()));
        if (*same > 0) return fail("bu iade satirlari zaten iade edilmis (cift-iade korumasi)");
    }

    w.reason = *reason;
    w.provider = provider;
    w.staff_id = store::load_active_staff_id(conn);
    const std::optional<std::string> disposition_text = trimmed_or_none(input.stock_disposition);
    w.disposition = orders::normalize_stock_disposition(
        disposition_text ? std::optional<std::string_view>(*disposition_text) : std::nullopt);
    auto uid = order_uid_of(conn, order_id);
    if (!uid) return fail(std::move(uid.error()));
    w.order_uid = std::move(*uid);
    // A full refund returns the stock lines the database still holds for the order; a partial one
    // returns what the request names.
    if (w.disposition) {
        if (input.full) {
            auto lines = orders::remaining_stock_lines(conn, order_id);
            if (!lines) return fail(std::move(lines.error()));
            w.stock_lines = std::move(*lines);
        } else {
            w.stock_lines = orders::partial_stock_lines(input.lines);
        }
    }
    // The breakdown only informs the fiscal lines and the reports: a failed read stores none.
    if (auto vat = orders::refund_vat_breakdown(conn, order_id, w.amount, order->total))
        w.vat_breakdown = std::move(*vat);
    w.order_ref = order->ref;

    // Immediate mode takes SQLite's write lock at the start, so a busy database shows up here
    // rather than halfway through the writes. The returns below happen before the commit, so a
    // failed step commits none of the refund.
    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    auto refund_id = write_refund(conn, w, now);
    if (!refund_id) return fail(std::move(refund_id.error()));
    if (auto s = tx->commit(); !s) return fail(std::move(s.error()));
    // The remainder is computed from the figures checked above, without reading the database
    // again: 60 remaining less 25 refunded gives 35.
    return RefundResult{*refund_id, order_id, w.amount, input.method, round2(remaining - w.amount)};
}

}  // namespace tavolin::refunds
