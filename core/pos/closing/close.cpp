/*
 * Ends an open table bill in two stages: checks that may refuse, then one transaction that is
 * committed as a whole. run_close owns that order and takes what differs between kinds of close as
 * callbacks; close_session supplies them for a bill settled by a single method. The service charge
 * goes in first, because the amount due, the payment rows, the account debit and the fiscal body
 * are worked out from the bill as read after it. A step that returns a failure ends the close
 * before the commit.
 */
#include "core/pos/closing/close.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/pos/accounts/ledger.hpp"
#include "core/pos/closing/close_outbox.hpp"
#include "core/pos/closing/close_steps.hpp"
#include "core/pos/closing/payments.hpp"
#include "core/pos/fiscal/events.hpp"
#include "core/pos/orders/totals.hpp"
#include "core/pos/staff/audit.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/pos/store/day_records.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/pos_settings.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"

namespace tavolin::closing {

namespace detail {

// The first refusal met is the one reported: login, then the bill's status, then the table's lock.
// The lock guard may write a stamp while it refuses; run_close calls this before it begins its
// transaction, so the stamp is not undone along with the refused close.
Status check_closable(Connection& conn, const orders::SessionView& view, const Clock& clock) {
    if (auto login = staff::require_cashier_login(conn); !login) return login;
    if (view.status == "merged") return fail("birleştirilmiş adisyon kapatılamaz");
    if (view.status == "written_off") return fail("kayba yazılmış adisyon kapatılamaz (önce geri açın)");
    if (view.payment_lock) return guard_qr_payment_lock(conn, view.table_id, view.payment_lock_since, clock);
    return {};
}

// The finite test is needed beside the sign test: NaN < 0 is false, so a NaN charge would
// otherwise pass and reach the totals.
Status check_service_charge(double service_charge) {
    if (!std::isfinite(service_charge) || service_charge < 0) return fail("servis ucreti negatif/gecersiz olamaz");
    return {};
}

// The totals are recalculated straight after the update, so that a later session_view in the same
// transaction reads a total with the charge in it. The kind's write depends on this.
Status store_service_charge(Connection& conn, std::int64_t session_local_id, double service_charge) {
    if (auto s = conn.execute("UPDATE sessions SET service_charge = ?1 WHERE local_id = ?2", round2(service_charge),
                              session_local_id);
        !s) {
        return s;
    }
    return orders::recalc_session_totals(conn, session_local_id);
}

// Infinity and NaN give 0 as well, but a negative setting is handed on unchanged; the caller has
// to test for an increment above 0, as close_session does before it rounds.
double cash_rounding_increment(Connection& conn) {
    const auto inc = store::opt_text_to_f64(store::meta_get(conn, "cash_rounding"));
    return inc && std::isfinite(*inc) ? *inc : 0.0;
}

// The comparison with 0 is exact, which works for close_session because it passes a difference
// already taken through round2.
Status store_cash_rounding_diff(Connection& conn, std::int64_t session_local_id, double diff) {
    if (diff == 0) return {};
    return conn.execute("UPDATE sessions SET cash_rounding_diff = ?1 WHERE local_id = ?2", diff, session_local_id);
}

// The condition on status 'open' makes the update itself the test: if another close came first, no
// row matches, changes() is 0 and the result is false. changes() has to be read before another
// statement writes, since that would replace the count.
Result<bool> mark_closed(Connection& conn, std::int64_t session_local_id, std::string_view method,
                         std::string_view settled_day, std::optional<std::int64_t> cashier,
                         std::string_view closed_at) {
    if (auto s = conn.execute(
            "UPDATE sessions SET status = 'closed', closed_at = ?1, payment_method = ?2, settled_day = ?3, "
            "closed_by_staff_id = ?4 WHERE local_id = ?5 AND status = 'open'",
            closed_at, method, settled_day, cashier, session_local_id);
        !s) {
        return fail(std::move(s.error()));
    }
    return conn.changes() > 0;
}

// The returned method, not the requested one, goes into close_session's fiscal body, so that the
// sale event and the bill's row name the same method.
Result<std::string> store_settled_method(Connection& conn, std::int64_t session_local_id, std::string_view written) {
    auto settled = settled_payment_method(conn, session_local_id, written);
    if (!settled) return fail(std::move(settled.error()));
    if (*settled != written) {
        if (auto s =
                conn.execute("UPDATE sessions SET payment_method = ?1 WHERE local_id = ?2", *settled, session_local_id);
            !s) {
            return fail(std::move(s.error()));
        }
    }
    return settled;
}

// Only records the excess and changes no amount. With 120 prepaid on a total of 100 the log gets
// 120.00 and 100.00, and the reason is formatted with the difference, 20. The format is resolved
// at run time, so a placeholder that does not fit a double throws instead of failing to compile.
void audit_online_overpay(Connection& conn, const orders::SessionView& view, double online_paid, double total,
                          std::string_view reason_format, SysTime now) {
    if (!(online_paid > total + kMoneyTolerance)) return;
    const std::string reason = fmt::format(fmt::runtime(reason_format), round2(online_paid - total));
    (void)staff::insert_audit_log(conn, "online_paid_clamped_overpay", view.table_no, view.local_id,
                                  fmt::format("{:.2f}", online_paid), fmt::format("{:.2f}", total), reason,
                                  std::nullopt, now);
}

// created_at is the moment of the insert while settled_day is the business day the caller chose,
// so the two can name different dates. Values are bound by position: a new column has to be added
// to the column list, the placeholders and the arguments in the same order.
Status insert_payment_row(Connection& conn, const PaymentRow& row, SysTime now) {
    return conn.execute(
        "INSERT INTO session_payments (session_local_id, method, amount, created_at, settled_day, meal_card_provider, "
        "payment_items_json, tip_amount, txn_ref, slip_no, last4, needs_verify, idem_uid) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
        row.session_local_id, row.method, row.amount, format_rfc3339(now), row.settled_day, row.meal_card_provider,
        row.payment_items_json, row.tip_amount, row.txn_ref, row.slip_no, row.last4, row.needs_verify, row.idem_uid);
}

// Written as !(online > 0) so that NaN is left out along with zero and negative amounts.
Status insert_online_payment(Connection& conn, std::int64_t session_local_id, double online,
                             const std::string& settled_day, SysTime now) {
    if (!(online > 0)) return {};
    return insert_payment_row(conn, payment_row(session_local_id, "online", online, settled_day), now);
}

double bill_tip(Connection& conn, std::int64_t session_local_id) {
    auto tip = session_tip(conn, session_local_id);
    return round2(std::max(tip ? *tip : 0.0, 0.0));
}

// The limit is asked about before anything is debited, and the PIN is looked at only when the
// debit would pass it. An approved debit is then booked in full. If the limit query itself fails,
// its own error is returned and not the limit message.
Status debit_account_with_approval(Connection& conn, std::int64_t account_id, double debit, std::int64_t session_id,
                                   std::string_view note, const std::optional<std::string>& approver_pin,
                                   std::string_view limit_message, const Clock& clock) {
    auto exceeds = accounts::ar_would_exceed_limit(conn, account_id, debit);
    if (!exceeds) return fail(std::move(exceeds.error()));
    if (*exceeds) {
        // The approval's own refusal (a wrong PIN too) is replaced: the operator needs to know it is the limit.
        if (auto approved = staff::require_manager_approval(conn, approver_pin, clock); !approved) {
            return fail(std::string(limit_message));
        }
    }
    return accounts::ar_debit_account(conn, account_id, debit, std::nullopt, std::nullopt, session_id, note,
                                      clock.now());
}

// A bill with nothing left to charge puts no entry on the account and asks for no PIN.
Status debit_closed_bill(Connection& conn, std::int64_t account_id, double debit, std::int64_t session_id,
                         std::string_view note, const std::optional<std::string>& approver_pin, const Clock& clock) {
    if (!(debit > 0)) return {};
    return debit_account_with_approval(
        conn, account_id, debit, session_id, note, approver_pin,
        "POS_ERR:CREDIT_LIMIT_EXCEEDED:cari kredi limiti aşılıyor — kapanış için yönetici PIN'i gerekli", clock);
}

namespace {

// Each line is written out as text and parsed again to become a json::Json value, the type the
// sale body is built from.
Result<json::Json> vat_lines(Connection& conn, const orders::SessionView& view) {
    std::vector<std::int64_t> live;
    for (const auto& order : view.orders) {
        if (order.status != "void") live.push_back(order.local_id);
    }
    auto lines = orders::vat_lines_for_orders(conn, live);
    if (!lines) return fail(std::move(lines.error()));
    json::Json out = json::Json::array();
    for (const auto& line : *lines) out.push_back(json::Json::parse(line.dump()));
    return out;
}

}  // namespace

// The method is passed apart from the view because close_session reads its view before the payment
// rows are in, when it can still carry the method written first.
Result<json::Json> sale_body(Connection& conn, const orders::SessionView& view, const std::string& payment_method,
                             std::optional<std::int64_t> cashier, const std::optional<std::string>& closed_at) {
    auto lines = vat_lines(conn, view);
    if (!lines) return fail(std::move(lines.error()));
    json::Json body = json::Json::object();
    body["kind"] = "sale";
    body["source"] = "table";
    body["table_no"] = view.table_no;
    body["subtotal"] = store::finite_or_null<json::Json>(view.subtotal);
    body["service_charge"] = store::finite_or_null<json::Json>(view.service_charge);
    body["total"] = store::finite_or_null<json::Json>(view.total);
    body["payment_method"] = payment_method;
    body["staff_id"] = store::or_null<json::Json>(cashier);
    body["closed_at"] = store::or_null<json::Json>(closed_at);
    body["lines"] = std::move(*lines);
    return body;
}

Result<orders::SessionView> run_close(Connection& conn, std::int64_t session_local_id, double service_charge,
                                      const Clock& clock, const CloseKind& kind) {
    const std::int64_t id = session_local_id;
    auto view = orders::session_view(conn, id, clock.now());
    if (!view) return fail(std::move(view.error()));
    // Answered before the guards, so repeating a close that went through succeeds even with no
    // cashier logged in, and queues no second outbox row.
    if (view->status == "closed") return view;
    if (auto ok = check_closable(conn, *view, clock); !ok) return fail(std::move(ok.error()));
    if (auto s = kind.check(); !s) return fail(std::move(s.error()));

    const std::string settled_day = store::business_day(conn, clock.now());
    // The context refers to the view and settled_day instead of copying them, so both must stay
    // alive and unchanged until the callbacks are done. Fixing the day and cashier here gives the
    // whole close the same ones, even if it runs across a change of day.
    const CloseContext context{*view, settled_day, store::load_active_staff_id(conn)};

    // An immediate SQLite transaction takes the write lock at its start, so from here no other
    // connection can change the bill before the commit. A change made earlier shows up as false
    // from the kind's write.
    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    // This runs before it is known whether the bill is still open, so after a lost race the charge
    // and totals have already been altered; the rollback below puts them back.
    if (auto s = store_service_charge(conn, id, service_charge); !s) return fail(std::move(s.error()));
    auto closed_now = kind.write(context);
    if (!closed_now) return fail(std::move(closed_now.error()));
    if (!*closed_now) {
        // Someone else ended the bill between the checks and the write: nothing of this close stays.
        if (auto r = tx->rollback(); !r) return fail(std::move(r.error()));
        return orders::session_view(conn, id, clock.now());
    }
    // Read again because the first view still shows the open bill with its old totals, while the
    // outbox row and the answer need the closed one.
    auto closed = orders::session_view(conn, id, clock.now());
    if (!closed) return fail(std::move(closed.error()));
    if (kind.after_read) {
        if (auto s = kind.after_read(context, *closed); !s) return fail(std::move(s.error()));
    }
    // In the close's own transaction: a paid bill the cloud never hears of would be lost.
    if (auto s = enqueue_session_close(conn, *closed, clock.now()); !s) return fail(std::move(s.error()));
    if (auto c = tx->commit(); !c) return fail(std::move(c.error()));
    return closed;
}

}  // namespace detail

using detail::PaymentRow;

Status guard_qr_payment_lock(Connection& conn, std::int64_t table_id, const std::optional<std::string>& lock_since,
                             const Clock& clock) {
    static constexpr std::string_view kRefusal = "müşteri şu an QR ile ödüyor — ödeme tamamlanmadan masa kapatılamaz";
    const SysTime now = clock.now();
    // The lock has no start time yet, so its age is counted from this first refused attempt.
    // Stamped at 12:00:00, it refuses through 12:10:00 and gives way at 12:10:01.
    if (!lock_since) {
        if (auto stamped =
                conn.execute("UPDATE tables SET payment_lock_since = ?1 WHERE id = ?2", format_rfc3339(now), table_id);
            !stamped) {
            return stamped;
        }
        return fail(std::string(kRefusal));
    }
    auto since = parse_rfc3339(*lock_since);
    if (!since || now < *since) return fail(std::string(kRefusal));
    // floor drops the fraction: 600.9 seconds count as 600 and still refuse, 601 passes.
    const auto age = std::chrono::floor<std::chrono::seconds>(now - *since).count();
    if (age > kQrLockStaleSeconds) return {};
    return fail(std::string(kRefusal));
}

Status delete_table_remote_orders(Connection& conn, std::int64_t table_id) {
    return conn.execute("DELETE FROM remote_orders WHERE table_id = ?1", table_id);
}

// The stamp is cleared with the lock because guard_qr_payment_lock measures the age from whatever
// stamp it is given: an old one left behind would make the table's next lock look stale at once.
Status release_settled_table(Connection& conn, std::int64_t table_id, SysTime now) {
    return conn.execute(
        "UPDATE tables SET status = 'available', updated_at = ?1, online_paid = 0, payment_lock = 0, "
        "payment_lock_since = NULL WHERE id = ?2",
        format_rfc3339(now), table_id);
}

Result<orders::SessionView> close_session(Connection& conn, const CloseRequest& request, const Clock& clock) {
    const std::int64_t id = request.session_local_id;
    const std::string method = stored_close_method(request.payment_method);
    const std::optional<std::string> provider = trimmed_or_none(request.meal_card_provider);
    // The lambdas capture by reference, which holds because run_close calls them before
    // close_session returns. The account test here is what allows the write step to dereference
    // request.account_id.
    const auto check = [&]() -> Status {
        if (auto day = store::require_day_open(conn); !day) return day;
        if (auto sc = detail::check_service_charge(request.service_charge); !sc) return sc;
        if (method == "meal_card" && !provider) return fail("yemek kartı sağlayıcısı gerekli");
        if (method == "account" && !request.account_id) return fail("cari hesap seçilmedi");
        return {};
    };
    const auto write = [&](const detail::CloseContext& c) -> Result<bool> {
        const std::string closed_at = format_rfc3339(clock.now());
        auto closed_now = detail::mark_closed(conn, id, method, c.settled_day, c.cashier, closed_at);
        // Passes on an error and a plain false alike; false makes run_close roll back and answer
        // with the bill as it stands.
        if (!closed_now || !*closed_now) return closed_now;
        // This sets the table's online_paid to 0, so from here on the prepayment has to be taken
        // from c.before.
        if (auto s = release_settled_table(conn, c.before.table_id, clock.now()); !s) return fail(std::move(s.error()));
        if (auto s = delete_table_remote_orders(conn, c.before.table_id); !s) return fail(std::move(s.error()));

        // This view has the new service charge in its total; c.before.total dates from before that
        // update.
        auto totals = orders::session_view(conn, id, clock.now());
        if (!totals) return fail(std::move(totals.error()));
        const double total = totals->total;

        // The QR prepayment is the table's, read before the table was released.
        detail::audit_online_overpay(conn, c.before, c.before.online_paid, total,
                                     "QR-tahsilat total'i {:.2f} TL asti, fark izlenmek uzere kaydedildi", clock.now());
        // The payment row and the fiscal body use the online amount from this result, not the raw
        // prepayment, so an excess noted in the audit log is not booked as payment.
        const SessionPaymentStatus paid = payment_status_of_total(conn, id, total, c.before.online_paid);
        const double online = paid.online_paid;
        const double due = paid.remaining;
        const double tip = detail::bill_tip(conn, id);
        if (auto s = detail::insert_online_payment(conn, id, online, c.settled_day, clock.now()); !s) {
            return fail(std::move(s.error()));
        }

        const double increment = detail::cash_rounding_increment(conn);
        // Only cash is rounded, and only with a positive increment. If cash_round turns a due of
        // 100.03 into 100.00, the difference is -0.03: negative when the guest pays less than was
        // due, positive when more.
        const double taken = method == "nakit" && increment > 0 ? orders::cash_round(due, increment) : due;
        const double rounding_diff = round2(taken - due);
        if (auto s = detail::store_cash_rounding_diff(conn, id, rounding_diff); !s) return fail(std::move(s.error()));
        // A tip alone is enough for a row, with amount 0, because the tip is stored on it. With
        // nothing due and no tip, no further row is written.
        if (taken > 0 || tip > 0) {
            auto row = detail::payment_row(id, method, taken, c.settled_day);
            row.meal_card_provider = provider;
            row.tip_amount = tip;
            if (auto s = detail::insert_payment_row(conn, row, clock.now()); !s) return fail(std::move(s.error()));
        }
        // The debit includes the tip: 250 due with a tip of 20 puts 270 on the account. Cash
        // rounding plays no part, since taken equals due for this method.
        if (method == "account") {
            if (auto s = detail::debit_closed_bill(conn, *request.account_id, round2(due + tip), id,
                                                   fmt::format("Masa {} adisyon", c.before.table_no),
                                                   request.approver_pin, clock);
                !s) {
                return fail(std::move(s.error()));
            }
        }

        // Has to follow the last payment row and precede the fiscal body, which needs the result.
        auto settled_method = detail::store_settled_method(conn, id, method);
        if (!settled_method) return fail(std::move(settled_method.error()));
        auto body = detail::sale_body(conn, *totals, *settled_method, c.cashier, closed_at);
        if (!body) return fail(std::move(body.error()));
        (*body)["meal_card_provider"] = store::or_null<json::Json>(provider);
        (*body)["account_id"] = store::or_null<json::Json>(request.account_id);
        (*body)["online_paid"] = store::finite_or_null<json::Json>(online);
        (*body)["cash_due"] = store::finite_or_null<json::Json>(due);
        // cash_due holds the amount due before cash rounding, whatever the method. A failure to
        // record the event fails the close, so the bill is not closed without it.
        if (auto s = fiscal::record_fiscal_bill_events(conn, "sale", id, *body, clock.now()); !s) {
            return fail(std::move(s.error()));
        }
        return true;
    };
    // The closed bill is read after the fiscal event, so the answer shows the rounding difference and the method
    // the bill is filed under.
    return detail::run_close(conn, id, request.service_charge, clock, {check, write, nullptr});
}

}  // namespace tavolin::closing
