/*
 * Keeps card payment intents and their legs in payment_intents and payment_intent_legs and moves
 * them from pending to completed or cancelled. Reads go through read_intent, which fetches the
 * intent row and then attaches its legs. Confirm, unconfirm and complete share one path: load the
 * intent by uid, check its status, update, and read it again, so the caller gets what the tables
 * now hold. Completion depends on every leg having been confirmed first, and a finished intent
 * takes no further leg changes.
 */
#include "core/pos/orders/payment_intents.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/pos/store/row_read.hpp"
#include "core/util/ids.hpp"

namespace tavolin::orders {
namespace {

using OJson = nlohmann::ordered_json;
using store::col;
using store::or_null;

// read_intent_row reads these by position, so a column added, dropped or moved here needs the same
// change in its indexes.
constexpr std::string_view kIntentColumns =
    "id, uid, scope, session_local_id, order_local_id, method, status, total_cents, fingerprint, created_at, "
    "updated_at";

// Each column read reports into the one error slot, which is checked once after the last column;
// the half-filled record is dropped if anything failed.
Result<PaymentIntent> read_intent_row(const store::Statement& row) {
    PaymentIntent p;
    std::optional<Error> e;
    std::string fingerprint;
    col(row, 0, p.id, e);
    col(row, 1, p.uid, e);
    col(row, 2, p.scope, e);
    col(row, 3, p.session_local_id, e);
    col(row, 4, p.order_local_id, e);
    col(row, 5, p.method, e);
    col(row, 6, p.status, e);
    col(row, 7, p.total_cents, e);
    col(row, 8, fingerprint, e);  // read past: not part of the record
    col(row, 9, p.created_at, e);
    col(row, 10, p.updated_at, e);
    if (e) return fail(std::move(*e));
    return p;
}

// An intent without leg rows gives an empty list, not a failure. The business_id in the sort
// settles the order of legs that share a sort_order.
Result<std::vector<PaymentIntentLeg>> intent_legs(store::Connection& conn, std::int64_t intent_id) {
    // The LEFT JOIN keeps a leg whose business row is gone, with the placeholder name, code and
    // color in its place. An inner join would drop that leg, and the completion check would then
    // pass over an amount still to be confirmed.
    auto stmt = conn.prepare(
        "SELECT l.business_id, COALESCE(b.name, 'Atanmamış'), COALESCE(b.short_code, '?'), "
        "COALESCE(b.color, '#888888'), l.amount_cents, l.status, l.confirmed_at, l.confirmed_by_staff_id "
        "FROM payment_intent_legs l LEFT JOIN businesses b ON b.id = l.business_id "
        "WHERE l.intent_id = ?1 ORDER BY l.sort_order, l.business_id");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind(1, intent_id); !b) return fail(std::move(b.error()));
    std::vector<PaymentIntentLeg> legs;
    for (;;) {
        auto more = stmt->step();
        if (!more) return fail(std::move(more.error()));
        if (!*more) return legs;
        PaymentIntentLeg leg;
        std::optional<Error> e;
        col(*stmt, 0, leg.business_id, e);
        col(*stmt, 1, leg.business_name, e);
        col(*stmt, 2, leg.short_code, e);
        col(*stmt, 3, leg.color, e);
        col(*stmt, 4, leg.amount_cents, e);
        col(*stmt, 5, leg.status, e);
        col(*stmt, 6, leg.confirmed_at, e);
        col(*stmt, 7, leg.confirmed_by_staff_id, e);
        if (e) return fail(std::move(*e));
        legs.push_back(std::move(leg));
    }
}

// The condition becomes part of the SQL text, so it has to be fixed text written in the code;
// values go in as ?1, ?2 and so on through args. The condition may also carry ORDER BY and LIMIT,
// as payment_intent_active does.
template <class... Args>
Result<std::optional<PaymentIntent>> read_intent(store::Connection& conn, std::string_view condition,
                                                 const Args&... args) {
    auto intent = store::first_row<PaymentIntent>(
        conn, fmt::format("SELECT {} FROM payment_intents WHERE {}", kIntentColumns, condition), read_intent_row,
        args...);
    // Passes on both a failed read and an absent intent, so the lines below can rely on a row
    // being there.
    if (!intent || !*intent) return intent;
    // The intent still tells what is to be charged when its legs cannot be read.
    if (auto legs = intent_legs(conn, (*intent)->id)) (*intent)->legs = std::move(*legs);
    return intent;
}

// The intent the confirm, unconfirm and complete work on.
Result<PaymentIntent> existing_intent(store::Connection& conn, std::string_view uid) {
    auto intent = payment_intent_by_uid(conn, uid);
    if (!intent) return fail(std::move(intent.error()));
    // Turns the absent intent, which is a normal answer for payment_intent_by_uid, into a failure,
    // so the operations that change an intent need only one check.
    if (!*intent) return fail("ödeme kaydı bulunamadı");
    return std::move(**intent);
}

// The intent as written by the update before.
Result<PaymentIntent> reread_intent(store::Connection& conn, std::string_view uid) {
    auto intent = payment_intent_by_uid(conn, uid);
    if (!intent) return fail(std::move(intent.error()));
    if (!*intent) return fail("ödeme kaydı okunamadı");
    return std::move(**intent);
}

// Lets a confirm refuse a business that has no leg; the UPDATE alone would match no row and still
// succeed. An intent whose legs could not be read has none here, so its confirm is refused too.
bool has_leg(const PaymentIntent& intent, std::int64_t business_id) {
    return std::any_of(intent.legs.begin(), intent.legs.end(),
                       [&](const PaymentIntentLeg& leg) { return leg.business_id == business_id; });
}

// Leg changes are written to the leg table only, so the intent's own updated_at has to be moved
// separately.
Status stamp_intent(store::Connection& conn, std::int64_t intent_id, const std::string& now) {
    return conn.execute("UPDATE payment_intents SET updated_at = ?1 WHERE id = ?2", now, intent_id);
}

}  // namespace

// Legs (1, 500) and (2, 250) give "kart|1:500|2:250". The order counts: the same legs the other
// way round give a different text, and payment_intent_create then treats them as a new list.
std::string payment_intent_fingerprint(std::span<const IntentLeg> legs) {
    std::string out = "kart";
    for (const auto& [business, cents] : legs) out += fmt::format("|{}:{}", business, cents);
    return out;
}

Result<std::optional<PaymentIntent>> payment_intent_active(store::Connection& conn, std::string_view scope,
                                                           std::int64_t session_local_id) {
    // The highest id wins should more than one pending intent match.
    return read_intent(conn, "status = 'pending' AND scope = ?1 AND session_local_id = ?2 ORDER BY id DESC LIMIT 1",
                       scope, session_local_id);
}

Result<std::optional<PaymentIntent>> payment_intent_by_uid(store::Connection& conn, std::string_view uid) {
    return read_intent(conn, "uid = ?1", uid);
}

// Runs in three stages: look for a pending intent of the same scope and bill, reuse or cancel it,
// then write the new one. Calling it again with unchanged amounts therefore keeps the
// confirmations already collected, while any changed amount starts over with every leg pending.
Result<PaymentIntent> payment_intent_create(store::Connection& conn, std::string_view scope,
                                            std::int64_t session_local_id, std::span<const IntentLeg> legs,
                                            SysTime now) {
    if (legs.empty()) return fail("ödeme bacağı yok (kart tutarı sıfır?)");
    const std::string fingerprint = payment_intent_fingerprint(legs);
    std::int64_t total_cents = 0;
    // The stored total is the sum of the legs, so the two agree from the start: 500 and 250 give
    // 750.
    for (const auto& leg : legs) total_cents += leg.second;

    auto active = payment_intent_active(conn, scope, session_local_id);
    if (!active) return fail(std::move(active.error()));
    if (*active) {
        // The fingerprint is not kept in PaymentIntent, so it is fetched on its own for the
        // comparison.
        auto stored =
            conn.query_value<std::string>("SELECT fingerprint FROM payment_intents WHERE id = ?1", (*active)->id);
        if (!stored) return fail(std::move(stored.error()));
        if (!*stored) return store::no_row_error();
        if (**stored == fingerprint) return std::move(**active);
        // Committed on its own: a failed write of the new intent still leaves the old leg list cancelled.
        if (auto s = payment_intent_cancel(conn, (*active)->uid, now); !s) return fail(std::move(s.error()));
    }

    // Intent and legs go in together: a return before the commit rolls back, so no intent is left
    // with only some of its legs.
    auto tx = store::Transaction::begin(conn);
    if (!tx) return fail(std::move(tx.error()));
    const std::string uid = new_uid();
    const std::string at = format_rfc3339(now);
    // ?6 is used twice, so created_at and updated_at start out equal. order_local_id stays NULL
    // until payment_intent_complete fills it.
    if (auto s = conn.execute(
            "INSERT INTO payment_intents (uid, scope, session_local_id, order_local_id, method, status, total_cents, "
            "fingerprint, created_at, updated_at) VALUES (?1, ?2, ?3, NULL, 'kart', 'pending', ?4, ?5, ?6, ?6)",
            uid, scope, session_local_id, total_cents, fingerprint, at);
        !s) {
        return fail(std::move(s.error()));
    }
    // Has to be taken before the legs are inserted, since each of those inserts changes the
    // connection's last row id.
    const std::int64_t intent_id = conn.last_insert_rowid();
    std::int64_t sort_order = 0;
    for (const auto& [business, cents] : legs) {
        // sort_order counts up from 0 in the order given, which is the order intent_legs reads
        // back.
        if (auto s = conn.execute(
                "INSERT INTO payment_intent_legs (intent_id, business_id, amount_cents, status, sort_order, "
                "confirmed_at, confirmed_by_staff_id) VALUES (?1, ?2, ?3, 'pending', ?4, NULL, NULL)",
                intent_id, business, cents, sort_order++);
            !s) {
            return fail(std::move(s.error()));
        }
    }
    if (auto s = tx->commit(); !s) return fail(std::move(s.error()));

    // Read back rather than built here, so that the legs come with the business names, codes and
    // colors from the join.
    auto created = payment_intent_by_uid(conn, uid);
    if (!created) return fail(std::move(created.error()));
    if (!*created) return fail("niyet yazılamadı");
    return std::move(**created);
}

// The status condition sits in the UPDATE itself, so a completed intent cannot be turned into a
// cancelled one and no read is needed beforehand.
Status payment_intent_cancel(store::Connection& conn, std::string_view uid, SysTime now) {
    return conn.execute(
        "UPDATE payment_intents SET status = 'cancelled', updated_at = ?1 "
        "WHERE uid = ?2 AND status = 'pending'",
        format_rfc3339(now), uid);
}

// Voided orders and voided lines on live orders are both left out. Two lines of 10.125 for one
// business sum to 20.25 and give 2025; rounding each line first would give 1013 twice, 2026 in
// all.
Result<std::vector<BusinessWeight>> session_card_weights(store::Connection& conn, std::int64_t session_local_id) {
    // Summed in lira and rounded once, so the weight is the bill's own total per business to the cent.
    auto rows = conn.query_rows<std::int64_t, std::int64_t>(
        "SELECT oi.business_id, CAST(ROUND(SUM(oi.line_total) * 100) AS INTEGER) "
        "FROM order_items oi JOIN orders o ON o.local_id = oi.order_local_id "
        "WHERE o.session_local_id = ?1 AND o.status != 'void' AND oi.status != 'void' "
        "GROUP BY oi.business_id ORDER BY oi.business_id",
        session_local_id);
    if (!rows) return fail(std::move(rows.error()));
    std::vector<BusinessWeight> weights;
    weights.reserve(rows->size());
    for (const auto& [business, cents] : *rows) weights.emplace_back(business, cents);
    return weights;
}

// Checks the status first and the leg second, then writes the leg and the intent's time with the
// same timestamp.
Result<PaymentIntent> payment_intent_confirm(store::Connection& conn, std::string_view uid, std::int64_t business_id,
                                             std::optional<std::int64_t> staff_id, SysTime now) {
    auto intent = existing_intent(conn, uid);
    if (!intent) return intent;
    if (intent->status != "pending") return fail(fmt::format("bu ödeme akışı artık açık değil ({})", intent->status));
    if (!has_leg(*intent, business_id)) return fail(fmt::format("bu siparişte {} numaralı işletme yok", business_id));
    const std::string at = format_rfc3339(now);
    // The last condition makes a repeated confirm leave the leg's time and cashier alone. The
    // intent's updated_at still moves, since the stamp below runs either way.
    if (auto s = conn.execute("UPDATE payment_intent_legs SET status = 'confirmed', confirmed_at = ?1, "
                              "confirmed_by_staff_id = ?2 "
                              "WHERE intent_id = ?3 AND business_id = ?4 AND status != 'confirmed'",
                              at, staff_id, intent->id, business_id);
        !s) {
        return fail(std::move(s.error()));
    }
    if (auto s = stamp_intent(conn, intent->id, at); !s) return fail(std::move(s.error()));
    return reread_intent(conn, uid);
}

// Clears the time and the cashier along with the status, so a later confirm records its own. There
// is no has_leg check: an unknown business changes no leg, yet the intent is still stamped.
Result<PaymentIntent> payment_intent_unconfirm(store::Connection& conn, std::string_view uid, std::int64_t business_id,
                                               SysTime now) {
    auto intent = existing_intent(conn, uid);
    if (!intent) return intent;
    // Covers cancelled intents as well as completed ones.
    if (intent->status != "pending") return fail("tamamlanmış ödeme geri alınamaz");
    if (auto s = conn.execute("UPDATE payment_intent_legs SET status = 'pending', confirmed_at = NULL, "
                              "confirmed_by_staff_id = NULL WHERE intent_id = ?1 AND business_id = ?2",
                              intent->id, business_id);
        !s) {
        return fail(std::move(s.error()));
    }
    if (auto s = stamp_intent(conn, intent->id, format_rfc3339(now)); !s) return fail(std::move(s.error()));
    return reread_intent(conn, uid);
}

Result<PaymentIntent> payment_intent_complete(store::Connection& conn, std::string_view uid,
                                              std::int64_t order_local_id, SysTime now) {
    auto intent = existing_intent(conn, uid);
    if (!intent) return intent;
    // Tested before the pending check so that a repeated call succeeds; the order id passed the
    // second time is not used.
    if (intent->status == "completed") return intent;
    if (intent->status != "pending") return fail("iptal edilmiş ödeme tamamlanamaz");
    // all_of is true for an empty list, so the empty check is needed: without it an intent whose
    // legs could not be read would complete with nothing confirmed.
    const bool all_confirmed =
        !intent->legs.empty() && std::all_of(intent->legs.begin(), intent->legs.end(),
                                             [](const PaymentIntentLeg& leg) { return leg.status == "confirmed"; });
    if (!all_confirmed) return fail("tüm işletmelerin POS çekimi onaylanmadan sipariş tamamlanamaz");
    // Status and order id change in one statement, so a completed intent is not stored without its
    // order id.
    if (auto s = conn.execute("UPDATE payment_intents SET status = 'completed', order_local_id = ?1, updated_at = ?2 "
                              "WHERE id = ?3",
                              order_local_id, format_rfc3339(now), intent->id);
        !s) {
        return fail(std::move(s.error()));
    }
    return reread_intent(conn, uid);
}

// Missing values are written as null rather than left out, so the reader finds the same keys in
// each leg.
void to_json(OJson& j, const PaymentIntentLeg& leg) {
    j = OJson::object();
    j["businessId"] = leg.business_id;
    j["businessName"] = leg.business_name;
    j["shortCode"] = leg.short_code;
    j["color"] = leg.color;
    j["amountCents"] = leg.amount_cents;
    j["status"] = leg.status;
    j["confirmedAt"] = or_null(leg.confirmed_at);
    j["confirmedByStaffId"] = or_null(leg.confirmed_by_staff_id);
}

void to_json(OJson& j, const PaymentIntent& p) {
    j = OJson::object();
    j["id"] = p.id;
    j["uid"] = p.uid;
    j["scope"] = p.scope;
    j["sessionLocalId"] = p.session_local_id;
    j["orderLocalId"] = or_null(p.order_local_id);
    j["method"] = p.method;
    j["status"] = p.status;
    j["totalCents"] = p.total_cents;
    // Starts as an empty array, so an intent without legs gives [] and not null.
    j["legs"] = OJson::array();
    for (const auto& leg : p.legs) j["legs"].push_back(OJson(leg));
    j["createdAt"] = p.created_at;
    j["updatedAt"] = p.updated_at;
}

}  // namespace tavolin::orders
