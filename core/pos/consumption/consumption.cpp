/*
 * Records orders that belong to no table bill, staff meals and comps, and voids them within their
 * business day. record_free_order works out a full plan before its transaction, which then stores
 * the order and its lines, takes the stock and queues the outbox row, so these succeed or fail
 * together. The payload is built from the stored order and not from the request, which lets a
 * retry queue it again. The order's uid ties the stock taken to the order, and void_free_order
 * uses it to put the stock back.
 */
#include "core/pos/consumption/consumption.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <span>
#include <utility>

#include "core/pos/bills/add_order.hpp"
#include "core/pos/counter/order_lines.hpp"
#include "core/pos/documents/bill_documents.hpp"
#include "core/pos/orders/numbering.hpp"
#include "core/pos/orders/stock_deduction.hpp"
#include "core/pos/orders/totals.hpp"
#include "core/pos/orders/void_guards.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/staff/audit.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/staff/staff.hpp"
#include "core/pos/stock/stock.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/pos/store/day_records.hpp"
#include "core/pos/store/disk_sync.hpp"
#include "core/pos/store/identity.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/pos/store/tenant.hpp"
#include "core/util/field_text.hpp"
#include "core/util/ids.hpp"
#include "core/util/json.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace tavolin::consumption {
namespace {

using Json = nlohmann::json;
using bills::NewOrderItemInput;

bool personnel(FreeOrderKind kind) { return kind == FreeOrderKind::personnel; }

std::string_view operation_of(FreeOrderKind kind) {
    return personnel(kind) ? "order.personnel.create" : "order.bedelsiz.create";
}

// Every member of the line input, absent values as null.
Json line_json(const NewOrderItemInput& line) {
    // Modifiers stay an empty array when there are none, unlike the optional fields, which turn
    // into null. Prices that are not finite become null too, since JSON has no form for them.
    Json modifiers = Json::array();
    for (const auto& m : line.modifiers) {
        modifiers.push_back(Json{{"name", m.name},
                                 {"price_delta", store::finite_or_null<Json>(m.price_delta)},
                                 {"id", store::or_null<Json>(m.id)},
                                 {"menu_item_id", store::or_null<Json>(m.menu_item_id)},
                                 {"qty", m.qty}});
    }
    return Json{{"menu_item_id", store::or_null<Json>(line.menu_item_id)},
                {"name", line.name},
                {"qty", line.qty},
                {"unit_price", store::finite_or_null<Json>(line.unit_price)},
                {"modifiers", std::move(modifiers)},
                {"line_note", store::or_null<Json>(line.line_note)},
                {"station", line.station},
                {"pay_method", store::or_null<Json>(line.pay_method)},
                {"allergy_note", store::or_null<Json>(line.allergy_note)},
                {"course", store::or_null<Json>(line.course)},
                {"service_type", line.service_type},
                {"business_id", store::or_null<Json>(line.business_id)}};
}

// The stored lines that are not void, read back as the lines a new order is written from.
std::vector<NewOrderItemInput> live_lines(const orders::OrderRecord& order) {
    counter::LineCarry carry;
    carry.void_lines = false;
    return counter::order_lines_as_inputs(order.items, carry);
}

// Everything the transaction writes is worked out before it begins.
struct OrderPlan {
    std::string day;
    std::string created_at;
    SysTime now;
    double total = 0;
    std::optional<std::int64_t> approved_by;
    std::optional<std::string> comp_reason;
    std::int64_t tenant = 0;
    std::int64_t order_no = 0;
    std::string order_ref;
    std::optional<std::int64_t> staff_id;
    std::string idem_key;
};

// Shared by the first write and the retry. The key is passed twice, as the outbox row's own key
// and inside the payload, and the two must not drift apart.
Status queue_order(Connection& conn, FreeOrderKind kind, const orders::OrderRecord& order, std::string_view key,
                   SysTime now) {
    return outbox::outbox_enqueue(conn, "order", order.local_id, operation_of(kind),
                                  free_order_sync_payload(kind, order, key), key, now);
}

// Expects an open transaction and leaves commit and rollback to the caller: a failure part way
// returns with rows already written. The order row comes first because its lines need the id, and
// the outbox row last because its payload is made from the stored order.
Result<orders::OrderRecord> write_order(Connection& conn, FreeOrderKind kind, const CreatePersonnelInput& input,
                                        const OrderPlan& plan) {
    const bool staff_meal = personnel(kind);
    const std::optional<std::int64_t> beneficiary = staff_meal ? input.beneficiary_staff_id : std::nullopt;
    // An empty request id is stored as null, in line with replayed_order, which does not look one
    // up. Comps drop the id and the beneficiary, even if the input carries them.
    const std::optional<std::string> request_id =
        staff_meal && input.client_request_id && !input.client_request_id->empty() ? input.client_request_id
                                                                                   : std::nullopt;
    // A fresh id for the stored order, separate from the idempotency key. The stock deduction is
    // filed under it, and void_free_order hands it back to undo that deduction.
    const std::string uid = new_uuid();
    // Session and table are 0 because the order hangs on no bill, and the payment method and the
    // cash and card amounts stay null. The one total fills both subtotal and total through ?5.
    if (auto s = conn.execute(
            "INSERT INTO orders (tenant_id, session_local_id, table_id, local_order_no, local_order_ref, status, "
            "source, subtotal, total, currency, customer_note, created_at, customer_name, payment_method, "
            "queue_status, day, queue_no, cash_amount, card_amount, uid, staff_id, beneficiary_staff_id, "
            "comp_reason, approved_by_staff_id, client_request_id, create_idem_key) "
            "VALUES (?1, 0, 0, ?2, ?3, 'sent', ?4, ?5, ?5, 'TRY', ?6, ?7, NULL, NULL, 'beklemede', ?8, NULL, NULL, "
            "NULL, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
            plan.tenant, plan.order_no, plan.order_ref, free_order_source(kind), plan.total, input.note,
            plan.created_at, plan.day, uid, plan.staff_id, beneficiary, plan.comp_reason, plan.approved_by, request_id,
            plan.idem_key);
        !s) {
        return fail(std::move(s.error()));
    }
    // Has to be read before the lines go in, since a further insert on the connection would
    // replace it.
    const std::int64_t order_id = conn.last_insert_rowid();

    const std::span<const NewOrderItemInput> lines(input.items);
    if (auto s = bills::insert_order_items(conn, order_id, lines, {}); !s) return fail(std::move(s.error()));
    std::vector<orders::StockLine> stock;
    stock.reserve(lines.size());
    for (const auto& line : lines) stock.push_back({line.menu_item_id, line.qty});
    if (auto s = orders::deduct_recipe_stock(conn, uid, stock, "sale", -1.0, plan.now); !s) {
        return fail(std::move(s.error()));
    }

    auto order = orders::order_by_id(conn, order_id);
    if (!order) return fail(std::move(order.error()));
    if (auto s = queue_order(conn, kind, *order, plan.idem_key, plan.now); !s) return fail(std::move(s.error()));
    return order;
}

// A stored staff-consumption order of this request id; none when the id is missing or empty or names none.
Result<std::optional<std::int64_t>> replayed_order(Connection& conn, FreeOrderKind kind,
                                                   const CreatePersonnelInput& input) {
    // The search below is by request id alone, with no filter on status or day, so a retry also
    // finds an order voided since and does not make a second one.
    if (!personnel(kind) || !input.client_request_id || input.client_request_id->empty()) {
        return std::optional<std::int64_t>{};
    }
    return conn.query_value<std::int64_t>("SELECT local_id FROM orders WHERE client_request_id = ?1",
                                          *input.client_request_id);
}

}  // namespace

// The text is stored in orders.source and matched again by void_free_order, so changing it would
// put rows already stored out of that method's reach.
std::string_view free_order_source(FreeOrderKind kind) { return personnel(kind) ? "personel" : "bedelsiz"; }

Status from_json_strict(const nlohmann::json& value, CreatePersonnelInput& out) {
    if (!value.is_object()) return fail(fmt::format("nesne bekleniyordu, {} geldi", json::kind_name(value)));
    CreatePersonnelInput in;
    auto note = json::get_opt_string(value, "note");
    if (!note) return fail(std::move(note.error()));
    in.note = std::move(*note);
    auto items = value.find("items");
    if (items == value.end()) return fail("eksik alan \"items\"");
    auto lines = bills::read_new_order_items(*items);
    if (!lines) return fail(std::move(lines.error()));
    in.items = std::move(*lines);
    auto reason = json::get_opt_string(value, "reason");
    if (!reason) return fail(std::move(reason.error()));
    in.reason = std::move(*reason);
    auto pin = json::get_opt_string(value, "approver_pin");
    if (!pin) return fail(std::move(pin.error()));
    in.approver_pin = std::move(*pin);
    auto beneficiary = json::get_opt_int(value, "beneficiary_staff_id");
    if (!beneficiary) return fail(std::move(beneficiary.error()));
    in.beneficiary_staff_id = *beneficiary;
    auto request = json::get_opt_string(value, "client_request_id");
    if (!request) return fail(std::move(request.error()));
    in.client_request_id = std::move(*request);
    out = std::move(in);
    return {};
}

Status is_comp_reason(std::string_view reason) {
    for (const auto code : kCompReasons) {
        if (reason == code) return {};
    }
    return fail(
        fmt::format("gecersiz ikram gerekcesi: '{}' (izinli: {})", echoed(reason), fmt::join(kCompReasons, ", ")));
}

// Goes from refusals to writes: permission, retry, line checks, day and login, approval, then the
// order number and last the transaction. The flag in the result is true for an order found by its
// request id and false for a new one.
Result<FreeOrder> record_free_order(Connection& conn, FreeOrderKind kind, const CreatePersonnelInput& input,
                                    const Clock& clock) {
    if (auto s = staff::require_discount_capability(conn); !s) return fail(std::move(s.error()));
    if (input.items.empty()) {
        return fail(personnel(kind) ? "bos personel tuketimi kaydedilemez" : "bos bedelsiz kaydi eklenemez");
    }

    // A retry is looked for before the line and day checks, as the first call may have gone
    // through already: an item sold out or a day closed since must not turn a stored order into an
    // error.
    auto replay = replayed_order(conn, kind, input);
    if (!replay) return fail(std::move(replay.error()));
    if (*replay) {
        // A retried call: the order it made, its outbox row queued again under the same key (ignored).
        if (auto s = staff::require_cashier_login(conn); !s) return fail(std::move(s.error()));
        auto order = orders::order_by_id(conn, **replay);
        if (!order) return fail(std::move(order.error()));
        const SysTime now = clock.now();
        // The key is derived again from the request id and the payload from the stored order, so
        // lines or a note changed between the two calls have no effect.
        if (auto s = queue_order(conn, kind, *order, orders::order_uid_for_request(input.client_request_id), now); !s) {
            return fail(std::move(s.error()));
        }
        return FreeOrder{true, std::move(*order)};
    }

    const std::span<const NewOrderItemInput> lines(input.items);
    if (auto s = bills::validate_order_lines(lines); !s) return fail(std::move(s.error()));
    if (auto s = bills::check_items_exist(conn, lines); !s) return fail(std::move(s.error()));
    if (auto s = bills::check_items_available(conn, lines); !s) return fail(std::move(s.error()));
    // The row itself is not used; a failed lookup ends the call before the id can be stored. For
    // comps the field is ignored, here and in write_order.
    if (input.beneficiary_staff_id && personnel(kind)) {
        if (auto who = staff::staff_row(conn, *input.beneficiary_staff_id); !who) return fail(std::move(who.error()));
    }
    if (auto s = store::require_day_open(conn); !s) return fail(std::move(s.error()));
    if (auto s = staff::require_cashier_login(conn); !s) return fail(std::move(s.error()));

    OrderPlan plan;
    if (!personnel(kind)) {
        // Missing, empty and blank reasons are refused alike, and the trimmed text is what gets
        // stored. A reason sent with a staff meal is ignored and comp_reason stays null.
        const std::string reason = input.reason ? trim(*input.reason) : std::string();
        if (reason.empty()) return fail("ikram gerekçesi zorunlu");
        if (auto s = is_comp_reason(reason); !s) return fail(std::move(s.error()));
        plan.comp_reason = reason;
    }
    // One clock reading serves the business day, created_at, the stock deduction and the outbox
    // row, so an order taken at the turn of the day cannot get a day and a time that disagree.
    plan.now = clock.now();
    plan.day = store::business_day(conn, plan.now);
    plan.created_at = format_rfc3339(plan.now);
    double sum = 0;
    for (const auto& line : lines) sum += orders::line_total(line.unit_price, line.modifiers, line.qty);
    plan.total = round2(sum);

    // Staff meals go through this limit as well. It stands before the order number is drawn, so a
    // refused approval uses up no number.
    auto approval = staff::check_comp_limit(conn, plan.total, input.approver_pin, clock);
    if (!approval) return fail(std::move(approval.error()));
    plan.approved_by = approval->approved_by;

    plan.tenant = store::meta_tenant_id(conn).value_or(0);
    // The number's own commit skips the disk sync: the order's synced commit takes it to the disk with it, and a
    // number a power cut takes back before that was never on anything.
    auto order_no =
        store::without_disk_sync(conn, [&](Connection& c) { return orders::next_order_no_committed(c, plan.tenant); });
    if (!order_no) return fail(std::move(order_no.error()));
    plan.order_no = *order_no;
    auto prefix = store::ensure_device_prefix(conn);
    if (!prefix) return fail(std::move(prefix.error()));
    plan.order_ref = orders::format_order_ref(*prefix, plan.order_no);
    plan.staff_id = store::load_active_staff_id(conn);
    // The same request id always gives the same key, so the cloud gets one order however often the screen retries.
    plan.idem_key =
        orders::order_uid_for_request(personnel(kind) ? input.client_request_id : std::optional<std::string>());

    // Immediate mode takes SQLite's write lock at the start, so a busy database is met here and
    // not halfway through the writes.
    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    auto order = write_order(conn, kind, input, plan);
    if (!order) return fail(std::move(order.error()));  // rolled back: only the drawn number stays a gap
    if (auto s = tx->commit(); !s) return fail(std::move(s.error()));
    // Sent after the commit, so no alert goes out for a comp that was rolled back. Staff meals
    // raise none.
    if (!personnel(kind)) staff::emit_audit_alert(conn, "comp", plan.total, plan.order_ref, plan.staff_id, plan.now);
    return FreeOrder{false, std::move(*order)};
}

// Void lines are left out, and the customer note is sent under two names. Sorted keys and the
// compact form make the same stored order give the same text, whether it is queued for the first
// time or again.
std::string free_order_sync_payload(FreeOrderKind kind, const orders::OrderRecord& order, std::string_view key) {
    Json items = Json::array();
    for (const auto& line : live_lines(order)) items.push_back(line_json(line));
    const Json body{{"idempotency_key", key},
                    {"source", free_order_source(kind)},
                    {"note", store::or_null<Json>(order.customer_note)},
                    {"customer_note", store::or_null<Json>(order.customer_note)},
                    {"created_at", order.created_at},
                    {"day", store::or_null<Json>(order.day)},
                    {"payment_status", store::or_null<Json>(order.payment_status)},
                    {"order",
                     {{"local_order_ref", order.local_order_ref},
                      {"subtotal", store::finite_or_null<Json>(order.subtotal)},
                      {"total", store::finite_or_null<Json>(order.total)},
                      {"items", std::move(items)}}}};
    return json::write_compact_sorted(body);
}

// The time is the caller's, so a ticket printed later shows that moment and not the order's
// created_at. The totals are copied from the order, not added up again.
printer::Payload free_order_ticket(Connection& conn, FreeOrderKind kind, const orders::OrderRecord& order,
                                   SysTime now) {
    printer::Payload ticket;
    ticket.kind = "order_ticket";
    ticket.header = documents::receipt_header(conn);
    ticket.meta.datetime = documents::receipt_timestamp(now);
    ticket.meta.source = std::string(free_order_source(kind));
    ticket.meta.customer_name = personnel(kind) ? "PERSONEL" : "BEDELSİZ";
    ticket.items = documents::receipt_items(order.items);
    ticket.note = order.customer_note;
    printer::PayloadTotals totals;
    totals.subtotal = order.subtotal;
    totals.total = order.total;
    totals.currency = "TL";
    ticket.totals = std::move(totals);
    return ticket;
}

Result<orders::OrderRecord> void_free_order(Connection& conn, FreeOrderKind kind, std::int64_t order_local_id,
                                            SysTime now) {
    if (auto s = orders::require_void_permission(conn); !s) return fail(std::move(s.error()));
    if (auto s = staff::require_cashier_login(conn); !s) return fail(std::move(s.error()));
    const std::string day = store::business_day(conn, now);
    // One query settles that the order exists, is of this kind, is not void and belongs to the
    // current business day, which is why these cases share one refusal. The outer optional is
    // empty when no row fits, the inner one when the row has no uid.
    auto uid = conn.query_value<std::optional<std::string>>(
        "SELECT uid FROM orders WHERE local_id = ?1 AND source = ?2 AND status != 'void' AND day = ?3", order_local_id,
        free_order_source(kind), day);
    if (!uid) return fail(std::move(uid.error()));
    if (!*uid) {
        const std::string_view what = personnel(kind) ? "personel tuketimi" : "bedelsiz kaydi";
        return fail(fmt::format("iptal edilebilir {} bulunamadi (yalniz BUGUNUN kaydi iptal edilebilir): {}", what,
                                order_local_id));
    }

    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    // A second void no longer matches the query above and is refused, so the stock is not put back
    // twice.
    if (auto s = conn.execute("UPDATE orders SET status = 'void' WHERE local_id = ?1", order_local_id); !s) {
        return fail(std::move(s.error()));
    }
    if (auto s = conn.execute("UPDATE order_items SET status = 'void' WHERE order_local_id = ?1", order_local_id); !s) {
        return fail(std::move(s.error()));
    }
    // An order without a uid has nothing to look its stock movements up by, so it is voided with
    // no restock.
    if (const auto& order_uid = **uid) {
        if (auto s = stock::restock_voided_order(conn, *order_uid, now); !s) return fail(std::move(s.error()));
    }
    if (auto s = tx->commit(); !s) return fail(std::move(s.error()));
    return orders::order_by_id(conn, order_local_id);
}

}  // namespace tavolin::consumption
