/*
 * Ends a bill whose money will not come in full, and takes a close or such a write-off back. Both
 * operations read the bill, run their checks with the manager's approval last, and then change
 * bill, table and payment rows and add the fiscal event and the cloud message in one transaction,
 * so that these commit together. A repeat on a bill already in the wanted status just queues its
 * cloud message again. The two meet in closed_at: writing off stamps it, and reopening uses it to
 * tell payments taken while the bill was open from those recorded at its end.
 */
#include "core/pos/closing/reopen.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/pos/accounts/ledger.hpp"
#include "core/pos/closing/close.hpp"
#include "core/pos/closing/close_steps.hpp"
#include "core/pos/closing/payments.hpp"
#include "core/pos/closing/undo_steps.hpp"
#include "core/pos/fiscal/events.hpp"
#include "core/pos/orders/totals.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/staff/audit.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/pos/store/day_records.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/pos/tables/tables.hpp"
#include "core/util/ids.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"

namespace tavolin::closing {

namespace detail {

// Lists the payment rows as they stand, so reopen_session calls it ahead of its DELETE; afterwards
// the fiscal record would lack the rows removed. The rowid settles the order of rows with the same
// time.
Result<json::Json> reversed_payments(Connection& conn, std::int64_t session_local_id) {
    auto stmt = conn.prepare(
        "SELECT method, amount, tip_amount, meal_card_provider FROM session_payments WHERE session_local_id = ?1 "
        "ORDER BY created_at, rowid");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind(1, session_local_id); !b) return fail(std::move(b.error()));
    json::Json out = json::Json::array();
    while (true) {
        auto row = stmt->step();
        if (!row) return fail(std::move(row.error()));
        if (!*row) break;
        auto method = stmt->get<std::string>(0);
        auto amount = stmt->get<double>(1);
        auto tip = stmt->get<std::optional<double>>(2);
        auto provider = stmt->get<std::optional<std::string>>(3);
        // An unreadable column ends the call, unlike in check_duplicate_charge: a fiscal record
        // that silently left out a payment would be wrong.
        if (!method) return fail(std::move(method.error()));
        if (!amount) return fail(std::move(amount.error()));
        if (!tip) return fail(std::move(tip.error()));
        if (!provider) return fail(std::move(provider.error()));
        json::Json entry = json::Json::object();
        entry["amount"] = store::finite_or_null<json::Json>(*amount);
        entry["meal_card_provider"] = provider->value_or("");
        entry["method"] = *method;
        entry["tip"] = store::finite_or_null<json::Json>(tip->value_or(0.0));
        out.push_back(std::move(entry));
    }
    return out;
}

// `before` must be the view read before the bill was changed, since total and prev_status describe
// the settled bill. The old method is passed in separately because reopening clears it on the
// bill.
json::Json void_sale_body(const orders::SessionView& before, std::string_view reason,
                          const std::optional<std::string>& old_method, json::Json reversed, bool ar_debit_reversed) {
    json::Json body = json::Json::object();
    body["kind"] = "void_sale";
    body["source"] = "table";
    body["table_no"] = before.table_no;
    body["total"] = store::finite_or_null<json::Json>(before.total);
    body["reason"] = reason;
    body["old_payment_method"] = store::or_null<json::Json>(old_method);
    body["prev_status"] = before.status;
    body["reversed_payments"] = std::move(reversed);
    body["ar_debit_reversed"] = ar_debit_reversed;
    return body;
}

// The caller supplies the texts of the refusals. Success also guarantees that closed_at is set,
// which reopen_session relies on when it dereferences it.
Status check_closed_in_open_day(Connection& conn, const orders::SessionView& view, std::string_view no_day,
                                std::string_view no_closed_at, std::string_view earlier_z) {
    if (auto day = store::require_day_open(conn); !day) return day;
    auto open = store::open_day_session(conn);
    if (!open) return fail(std::move(open.error()));
    if (!*open) return fail(std::string(no_day));
    if (!view.closed_at) return fail(std::string(no_closed_at));
    // The stamps are compared in their stored form, so both have to be written in the same format.
    // A bill closed at the very moment the day was opened belongs to that day, because the test is
    // strict.
    if (*view.closed_at < (*open)->opened_at) return fail(std::string(earlier_z));
    return {};
}

}  // namespace detail

namespace {

// Reads the payment sum and the approver back from the database, so in write_off_session it has to
// follow both the UPDATE of the bill and the insert of the QR row. The reason goes out as the
// request has it, while the bill and the fiscal event hold it trimmed.
Status queue_write_off(Connection& conn, const orders::SessionView& view, const std::string& reason_as_sent,
                       SysTime now) {
    auto paid = session_paid_sum(conn, view.local_id);
    const double collected = paid ? *paid : 0.0;
    auto approver = conn.query_value<std::optional<std::string>>(
        "SELECT st.name FROM sessions s JOIN staff st ON st.id = s.written_off_approved_by WHERE s.local_id = ?1",
        view.local_id);
    if (!approver) return fail(std::move(approver.error()));
    // Empty both when no staff row matches the approver and when that row has no name.
    const std::optional<std::string> approver_name = *approver ? **approver : std::nullopt;

    // The same key goes into the payload and the outbox row. It is new on each call, so a repeat
    // counts as a message of its own.
    const std::string key = new_uid();
    json::Json payload = json::Json::object();
    payload["idempotency_key"] = key;
    payload["local_session_id"] = view.local_id;
    payload["reason"] = reason_as_sent;
    payload["total"] = store::finite_or_null<json::Json>(view.total);
    payload["collected"] = store::finite_or_null<json::Json>(collected);
    // Total 300 with 120 collected is a loss of 180; a bill paid beyond its total has a loss of 0,
    // not a negative one.
    payload["loss"] = store::finite_or_null<json::Json>(round2(std::max(0.0, view.total - collected)));
    payload["approved_by_name"] = store::or_null<json::Json>(approver_name);
    return outbox::outbox_enqueue(conn, "session", view.local_id, "session.write_off",
                                  json::write_compact_sorted(payload), key, now);
}

// Needs a view read after reopen_rev was raised: a bill at revision 2 is reopened as 3, and 3 must
// go out. A repeat on the open bill sends 3 again under a new key.
Status queue_reopen(Connection& conn, const orders::SessionView& view, SysTime now) {
    const std::string key = new_uid();
    json::Json payload = json::Json::object();
    payload["idempotency_key"] = key;
    payload["local_session_id"] = view.local_id;
    payload["rev"] = view.reopen_rev;
    return outbox::outbox_enqueue(conn, "session", view.local_id, "session.reopen", json::write_compact_sorted(payload),
                                  key, now);
}

// A whole number of seconds beyond the limit either way; anything that is not a whole number is no skew.
Result<std::optional<std::uint64_t>> excessive_clock_skew(Connection& conn) {
    auto stored = store::meta_get_checked(conn, "clock_skew_seconds");
    if (!stored) return fail(std::move(stored.error()));
    if (!*stored) return std::optional<std::uint64_t>{};
    const auto skew = store::parse_i64_decimal(**stored);
    if (!skew) return std::optional<std::uint64_t>{};
    // Through unsigned, so that the most negative value has an absolute value too.
    const std::uint64_t magnitude =
        *skew < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(*skew) : static_cast<std::uint64_t>(*skew);
    // A skew of exactly the limit still passes.
    if (magnitude <= static_cast<std::uint64_t>(kReopenMaxClockSkewSeconds)) return std::optional<std::uint64_t>{};
    return std::optional<std::uint64_t>(magnitude);
}

}  // namespace

// The steps inside the transaction depend on their order: totals are recomputed, the bill is
// marked, the table is freed, the QR prepayment becomes a payment row, and the collected sum is
// read after that. The answer to a repeat stands before the checks of day, login, reason and PIN,
// so a retry succeeds even once the day is closed.
Result<orders::SessionView> write_off_session(Connection& conn, const BillUndoRequest& request, const Clock& clock) {
    const std::int64_t id = request.session_local_id;
    auto view = orders::session_view(conn, id, clock.now());
    if (!view) return fail(std::move(view.error()));
    if (view->status == "written_off") {
        // A repeat changes nothing of the bill; the cloud hears of it once more under a new key.
        if (auto s = queue_write_off(conn, *view, request.reason, clock.now()); !s) return fail(std::move(s.error()));
        return view;
    }
    if (view->status == "closed") return fail("kapanmış adisyon kayba yazılamaz (tahsilat zaten yapıldı)");
    if (view->status == "merged") return fail("birleştirilmiş adisyon kayba yazılamaz");
    if (auto day = store::require_day_open(conn); !day) return fail(std::move(day.error()));
    if (auto login = staff::require_cashier_login(conn); !login) return fail(std::move(login.error()));
    const std::string reason = trim(request.reason);
    // A reason made of blanks alone is refused too, as it is trimmed first.
    if (reason.empty()) return fail("kayba yazma gerekçesi zorunlu");
    // Comes after the other checks, so that no PIN is examined for a write-off that would be
    // refused anyway.
    auto approval = staff::require_manager_approval(conn, request.approver_pin, clock);
    if (!approval) return fail(std::move(approval.error()));

    const std::optional<std::int64_t> cashier = store::load_active_staff_id(conn);
    const std::string settled_day = store::business_day(conn, clock.now());
    // One instant serves closed_at, the freed table, the payment row, the fiscal event and the
    // outbox row, so their times agree.
    const SysTime now = clock.now();
    const std::string closed_at = format_rfc3339(now);

    // Immediate takes SQLite's write lock at the start, so the transaction cannot read first and
    // then fail to become a writer halfway.
    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    // Brings the totals up to date first; the view read again below supplies the total for the
    // loss, the fiscal event and the cloud message.
    if (auto s = orders::recalc_session_totals(conn, id); !s) return fail(std::move(s.error()));
    if (auto s = conn.execute(
            "UPDATE sessions SET status = 'written_off', closed_at = ?1, settled_day = ?2, write_off_reason = ?3, "
            "written_off_approved_by = ?4, closed_by_staff_id = ?5 WHERE local_id = ?6",
            closed_at, settled_day, reason, approval->approved_by, cashier, id);
        !s) {
        return fail(std::move(s.error()));
    }
    // As a close frees it: the QR prepayment is recorded on this bill below, so the table must not keep it.
    if (auto s = release_settled_table(conn, view->table_id, now); !s) return fail(std::move(s.error()));
    if (auto s = delete_table_remote_orders(conn, view->table_id); !s) return fail(std::move(s.error()));

    // The total comes from this fresh view, but the QR prepayment from the earlier `view`, because
    // the table has given it up by now.
    auto written_off = orders::session_view(conn, id, now);
    if (!written_off) return fail(std::move(written_off.error()));
    const double total = written_off->total;
    detail::audit_online_overpay(conn, *view, view->online_paid, total,
                                 "QR-tahsilat total'i {:.2f} TL asti, fark izlenmek uzere kaydedildi", now);
    // The row is capped at the total: a prepayment of 100 on a bill of 80 is recorded as 80, and
    // the 20 above it is left to the audit entry. Without a prepayment no row is written.
    const double online = round2(std::min(total, std::max(view->online_paid, 0.0)));
    if (online > 0) {
        if (auto s = detail::insert_payment_row(conn, detail::payment_row(id, "online", online, settled_day), now);
            !s) {
            return fail(std::move(s.error()));
        }
    }

    // Read after the QR row is in, so that it counts as collected. A total of 300 with 100 in cash
    // and 80 by QR gives 180 collected and a loss of 120.
    auto paid = session_paid_sum(conn, id);
    const double collected = round2(std::max(paid ? *paid : 0.0, 0.0));
    json::Json body = json::Json::object();
    body["kind"] = "write_off";
    body["source"] = "table";
    body["table_no"] = view->table_no;
    body["total"] = store::finite_or_null<json::Json>(total);
    body["collected"] = store::finite_or_null<json::Json>(collected);
    body["loss"] = store::finite_or_null<json::Json>(round2(std::max(total - collected, 0.0)));
    body["reason"] = reason;
    body["staff_id"] = store::or_null<json::Json>(cashier);
    body["approved_by"] = store::or_null<json::Json>(approval->approved_by);
    body["closed_at"] = closed_at;
    if (auto s = fiscal::record_fiscal_bill_events(conn, "write_off", id, body, now); !s) {
        return fail(std::move(s.error()));
    }
    // In the same transaction: a loss the cloud never hears of would leave its books short.
    if (auto s = queue_write_off(conn, *written_off, request.reason, now); !s) return fail(std::move(s.error()));
    if (auto c = tx->commit(); !c) return fail(std::move(c.error()));
    return written_off;
}

// Payments from before closed_at stay on the bill as partial payments; those from closed_at on are
// removed, and QR rows go whatever their time. For a bill closed at 20:00 with cash 100 at 19:30,
// card 200 at 20:00 and QR 50, the cash stays, the card row is deleted and the 50 returns to the
// table.
Result<orders::SessionView> reopen_session(Connection& conn, const BillUndoRequest& request, const Clock& clock) {
    const std::int64_t id = request.session_local_id;
    auto view = orders::session_view(conn, id, clock.now());
    if (!view) return fail(std::move(view.error()));
    // A bill already open gets no further checks and no new revision, so a retry after a lost
    // answer needs neither reason nor PIN.
    if (view->status == "open") {
        if (auto s = queue_reopen(conn, *view, clock.now()); !s) return fail(std::move(s.error()));
        return view;
    }
    // This refuses a merged bill, among others.
    if (view->status != "closed" && view->status != "written_off") {
        return fail("yalnız kapanmış veya kayba yazılmış adisyon geri açılabilir");
    }
    if (auto s = detail::check_closed_in_open_day(conn, *view, "gun kapali — geri acilamaz",
                                                  "adisyonun kapanış zamanı bulunamadı — geri açılamaz",
                                                  "bu adisyon önceki bir Z'de kapandı — önce o Z'yi geri açın");
        !s) {
        return fail(std::move(s.error()));
    }
    const std::string reason = trim(request.reason);
    if (reason.empty()) return fail("geri açma gerekçesi zorunlu");
    auto skew = excessive_clock_skew(conn);
    if (!skew) return fail(std::move(skew.error()));
    if (*skew) {
        // The hours in the message are whole and rounded down: a skew of 9000 seconds would read
        // as 2.
        return fail(fmt::format(
            "POS_ERR:CLOCK_SKEW_TOO_LARGE:cihaz saati sunucudan {} saatten fazla sapmış — bu durumda kapanış/tahsilat "
            "zaman damgaları güvenilmez olabileceğinden geri açma REDDEDİLDİ. Cihaz saatini/saat dilimini düzeltip "
            "tekrar deneyin.",
            **skew / 3600));
    }
    // A table holds one open bill at a time. With a second one, both would share the table's
    // status and its QR prepayment.
    auto others = conn.query_value<std::int64_t>(
        "SELECT COUNT(*) FROM sessions WHERE table_id = ?1 AND status = 'open' AND local_id <> ?2", view->table_id, id);
    if (!others) return fail(std::move(others.error()));
    if (others->value_or(0) > 0) return fail("masada başka açık adisyon var — önce onu kapatın");
    auto approval = staff::require_manager_approval(conn, request.approver_pin, clock);
    if (!approval) return fail(std::move(approval.error()));
    // Read before the UPDATE sets the column to NULL. A failed read counts as no method and does
    // not stop the reopening.
    auto stored_method = session_stored_payment_method(conn, id);
    const std::optional<std::string> old_method = stored_method ? *stored_method : std::nullopt;
    const SysTime now = clock.now();
    // Refers into `view`, which therefore must not be reassigned before the DELETE has used it.
    const std::string& closed_at = *view->closed_at;

    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    auto reversed = detail::reversed_payments(conn, id);
    if (!reversed) return fail(std::move(reversed.error()));
    // Only the charges of the payments removed below: an account payment taken while the bill was open keeps its
    // row and so its charge.
    auto ar_reversed = accounts::ar_reverse_session_debits_since(
        conn, id, closed_at, fmt::format("Masa {} adisyon geri açıldı — {}", view->table_no, reason), now);
    if (!ar_reversed) return fail(std::move(ar_reversed.error()));

    // The QR money of the removed rows goes back to the table, so the next close records it once more.
    auto online = conn.query_value<double>(
        "SELECT COALESCE(SUM(amount), 0) FROM session_payments WHERE session_local_id = ?1 AND method = 'online'", id);
    // The sum has to be taken before the DELETE, which removes the very rows it adds up.
    if (!online) return fail(std::move(online.error()));
    // The boundary is inclusive, since a payment recorded at the instant of the close belongs to
    // the close.
    if (auto s = conn.execute("DELETE FROM session_payments WHERE session_local_id = ?1 AND (created_at >= ?2 OR "
                              "method = 'online')",
                              id, closed_at);
        !s) {
        return fail(std::move(s.error()));
    }
    // Added to what the table holds rather than put in its place, so a prepayment that has arrived
    // there since is kept: 30 on the table and 50 back make 80. A NULL counts as 0.
    if (const double back = online->value_or(0.0); back != 0) {
        if (auto s =
                conn.execute("UPDATE tables SET online_paid = ROUND(COALESCE(online_paid, 0) + ?1, 2) WHERE id = ?2",
                             back, view->table_id);
            !s) {
            return fail(std::move(s.error()));
        }
    }
    // The close's rounding difference goes with its payments.
    if (auto s = conn.execute(
            "UPDATE sessions SET status = 'open', closed_at = NULL, settled_day = NULL, write_off_reason = NULL, "
            "written_off_approved_by = NULL, closed_by_staff_id = NULL, payment_method = NULL, "
            "cash_rounding_diff = 0, reopen_rev = reopen_rev + 1 WHERE local_id = ?1",
            id);
        !s) {
        return fail(std::move(s.error()));
    }
    // Writing off or closing had freed the table; with its bill open again it must show as taken.
    if (auto s = tables::set_table_status(conn, view->table_id, "occupied", now); !s) {
        return fail(std::move(s.error()));
    }
    // Recomputed now that the bill is open and its rounding difference is back at 0.
    if (auto s = orders::recalc_session_totals(conn, id); !s) return fail(std::move(s.error()));
    // `view` still holds the bill as it was settled, so the record gets the old total and status.
    // `reversed` is moved from here and cannot be used afterwards.
    const json::Json body = detail::void_sale_body(*view, reason, old_method, std::move(*reversed), *ar_reversed);
    if (auto s = fiscal::record_fiscal_bill_events(conn, "void_sale", id, body, now); !s) {
        return fail(std::move(s.error()));
    }
    // Kept beside the fiscal event: this row names the approver and the change of status, which
    // the fiscal body does not carry in full.
    if (auto s = staff::insert_audit_log(conn, "reopen_session", "Masa " + view->table_no, id, view->status, "open",
                                         reason, approval->approved_by, now);
        !s) {
        return fail(std::move(s.error()));
    }
    // A close the cloud has not received is taken back with its payments; the next close queues its own row, so
    // the cloud never gets two closes of one bill for one settling.
    if (auto withdrawn = outbox::outbox_withdraw_unsent(conn, "session", id, "session.close"); !withdrawn) {
        return fail(std::move(withdrawn.error()));
    }
    // Read again for the raised reopen_rev, which the cloud message below needs, and for the
    // caller, who gets the bill as open.
    auto reopened = orders::session_view(conn, id, now);
    if (!reopened) return fail(std::move(reopened.error()));
    if (auto s = queue_reopen(conn, *reopened, now); !s) return fail(std::move(s.error()));
    if (auto c = tx->commit(); !c) return fail(std::move(c.error()));
    return reopened;
}

}  // namespace tavolin::closing
