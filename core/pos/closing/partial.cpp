/*
 * Records money against an open bill before it is closed, and gives such money back. Payments and
 * refunds alike become rows in session_payments, a refund with a negative amount, so what a method
 * has collected is the sum of its rows. The checks run first, then one immediate transaction
 * writes the row together with its account debit or audit entry. Cash, card and meal card payments
 * that cover what remains go on to close the bill; a payment on account does not. Each successful
 * call answers with the bill's payment status.
 */
#include "core/pos/closing/partial.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/pos/accounts/ledger.hpp"
#include "core/pos/closing/close.hpp"
#include "core/pos/closing/close_outbox.hpp"
#include "core/pos/closing/close_steps.hpp"
#include "core/pos/orders/session_view.hpp"
#include "core/pos/orders/totals.hpp"
#include "core/pos/staff/audit.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/pos/store/day_records.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace tavolin::closing {

using detail::PaymentRow;

namespace {

// Shared by payments and refunds. The "account" method is left out on purpose of both paths: it
// needs a debit in the ledger, which add_session_payment_account makes.
bool is_money_method(std::string_view method) { return method == "nakit" || method == "kart" || method == "meal_card"; }

// Counts the bytes that do not continue a character, those whose top two bits are not 10. The word
// "şube" has 5 bytes but counts as 4, so Turkish letters do not use up the limit twice.
std::size_t utf8_chars(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// What the card terminal gave, checked before it is stored: the last four digits are exactly four digits, so a
// full card number can never land in the column, and the references are bounded.
Status check_card_details(const std::optional<std::string>& txn_ref, const std::optional<std::string>& slip_no,
                          const std::optional<std::string>& last4) {
    // A missing value passes, because the details are optional. Callers pass trimmed text, so
    // blanks around the digits do not count towards the four.
    if (last4 && !(last4->size() == 4 &&
                   std::all_of(last4->begin(), last4->end(), [](char c) { return c >= '0' && c <= '9'; }))) {
        return fail("kart son 4 hanesi tam 4 rakam olmalı");
    }
    if (txn_ref && utf8_chars(*txn_ref) > kCardReferenceMaxChars) {
        return fail(fmt::format("kart işlem referansı en fazla {} karakter olabilir", kCardReferenceMaxChars));
    }
    if (slip_no && utf8_chars(*slip_no) > kCardReferenceMaxChars) {
        return fail(fmt::format("slip numarası en fazla {} karakter olabilir", kCardReferenceMaxChars));
    }
    return {};
}

// Inside the payment's transaction: the totals brought up to date, then what is still open on the bill.
Result<SessionPaymentStatus> status_after_recalc(Connection& conn, std::int64_t id, const Clock& clock) {
    if (auto s = orders::recalc_session_totals(conn, id); !s) return fail(std::move(s.error()));
    return session_payment_status(conn, id, clock.now());
}

}  // namespace

// The order matters: the repeat check comes before the check that the bill is open. A payment that
// settled the bill also closed it, and a retry of that call must get the status back, not a
// refusal because the bill is no longer open.
Result<SessionPaymentStatus> add_session_payment(Connection& conn, const PartialPayment& payment, const Clock& clock) {
    const std::int64_t id = payment.session_local_id;
    const std::optional<std::string> idem = trimmed_or_none(payment.idem_uid);
    if (idem) {
        // The search covers the payments of all bills, not just this one, so a uid reused on a
        // different bill is found and refused and does not pass for a repeat.
        auto owner =
            conn.query_value<std::int64_t>("SELECT session_local_id FROM session_payments WHERE idem_uid = ?1", *idem);
        if (!owner) return fail(std::move(owner.error()));
        if (*owner) {
            if (**owner == id) {
                auto status = session_payment_status(conn, id, clock.now());
                // A repeat on a bill closed by now tells the cloud of the close again.
                if (status && status->closed) {
                    if (auto s = enqueue_session_close(conn, id, clock.now()); !s) return fail(std::move(s.error()));
                }
                return status;
            }
            return fail(fmt::format(
                "idem_uid başka bir oturuma ait (beklenen {}, kayıtlı {}) — uid yeniden kullanılamaz", id, **owner));
        }
    }
    auto view = orders::session_view(conn, id, clock.now());
    if (!view) return fail(std::move(view.error()));
    if (view->status != "open") return fail("yalnız açık adisyona ara tahsilat eklenebilir");
    if (view->payment_lock) {
        if (auto s = guard_qr_payment_lock(conn, view->table_id, view->payment_lock_since, clock); !s) {
            return fail(std::move(s.error()));
        }
    }
    if (auto s = store::require_day_open(conn); !s) return fail(std::move(s.error()));
    if (auto s = staff::require_cashier_login(conn); !s) return fail(std::move(s.error()));
    // The finite check is needed besides the comparison, since infinity is greater than zero. NaN
    // fails both.
    if (!std::isfinite(payment.amount) || !(payment.amount > 0)) return fail("tahsilat tutarı pozitif olmalı");
    if (!is_money_method(payment.method)) return fail("ara tahsilat yöntemi nakit|kart|meal_card olmalı");
    const std::optional<std::string> provider = trimmed_or_none(payment.meal_card_provider);
    if (payment.method == "meal_card" && !provider) return fail("yemek kartı sağlayıcısı gerekli");
    const std::optional<std::string> txn_ref = trimmed_or_none(payment.txn_ref);
    const std::optional<std::string> slip_no = trimmed_or_none(payment.slip_no);
    const std::optional<std::string> last4 = trimmed_or_none(payment.last4);
    if (auto s = check_card_details(txn_ref, slip_no, last4); !s) return fail(std::move(s.error()));

    // Rounded before it is compared and stored, so the limit check and the row work on the same
    // two-decimal amount.
    const double amount = round2(payment.amount);
    const std::string settled_day = store::business_day(conn, clock.now());
    double recorded = 0;
    double remaining = 0;
    {
        auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
        if (!tx) return fail(std::move(tx.error()));
        // The remaining amount is taken inside the immediate transaction and after the totals are
        // recalculated, so another connection cannot add a payment between this check and the
        // insert.
        auto open = status_after_recalc(conn, id, clock);
        if (!open) return fail(std::move(open.error()));
        remaining = open->remaining;
        if (amount > remaining + kMoneyTolerance) {
            return fail(fmt::format("ara tahsilat kalanı aşıyor (kalan {:.2f}, girilen {:.2f})", remaining, amount));
        }
        // Up to half a kuruş above what remains is cut to it.
        recorded = round2(std::min(amount, remaining));
        auto row = detail::payment_row(id, payment.method, recorded, settled_day);
        row.meal_card_provider = provider;
        row.txn_ref = txn_ref;
        row.slip_no = slip_no;
        row.last4 = last4;
        // Card and meal card payments without a slip number are marked for checking later; cash
        // never is. A slip number of blanks counts as missing, because it was trimmed to none
        // above.
        row.needs_verify = payment.method != "nakit" && !slip_no;
        row.idem_uid = idem;
        if (auto s = detail::insert_payment_row(conn, row, clock.now()); !s) return fail(std::move(s.error()));
        if (auto c = tx->commit(); !c) return fail(std::move(c.error()));
    }

    // With 100.00 remaining, a payment of 40.00 leaves 60.00 and the bill stays open, while one of
    // 100.00 leaves 0 and closes it. The payment is already committed at this point, so it stays
    // recorded even if closing fails and the call returns an error.
    if (remaining - recorded <= kMoneyTolerance) {
        auto service_charge = session_service_charge(conn, id);
        CloseRequest close;
        close.session_local_id = id;
        close.service_charge = service_charge ? *service_charge : 0.0;
        close.payment_method = payment.method;
        close.meal_card_provider = provider;
        if (auto closed = close_session(conn, close, clock); !closed) return fail(std::move(closed.error()));
    }
    return session_payment_status(conn, id, clock.now());
}

// Charges part of the bill to a customer account. The debit and the payment row share one
// transaction, so the account cannot owe an amount that the bill does not show as paid, or the
// other way round.
Result<SessionPaymentStatus> add_session_payment_account(Connection& conn, const AccountPayment& payment,
                                                         const Clock& clock) {
    const std::int64_t id = payment.session_local_id;
    auto view = orders::session_view(conn, id, clock.now());
    if (!view) return fail(std::move(view.error()));
    if (view->status != "open") return fail("yalnız açık adisyona cari tahsilat eklenebilir");
    if (auto s = store::require_day_open(conn); !s) return fail(std::move(s.error()));
    if (auto s = staff::require_cashier_login(conn); !s) return fail(std::move(s.error()));
    if (!std::isfinite(payment.amount) || !(payment.amount > 0)) return fail("tahsilat tutarı pozitif olmalı");
    const double amount = round2(payment.amount);
    const std::string settled_day = store::business_day(conn, clock.now());

    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    auto open = status_after_recalc(conn, id, clock);
    if (!open) return fail(std::move(open.error()));
    if (amount > open->remaining + kMoneyTolerance) {
        return fail(fmt::format("cari tahsilat kalanı aşıyor (kalan {:.2f}, girilen {:.2f})", open->remaining, amount));
    }
    const std::string note = trimmed_or_none(payment.note).value_or("cari kısmi tahsilat");
    // Made before the payment row, so a debit that is refused returns with no row written and
    // nothing committed. The bill's id goes along with the debit as well as the note.
    if (auto s = detail::debit_account_with_approval(
            conn, payment.account_id, amount, id, note, payment.approver_pin,
            "POS_ERR:CREDIT_LIMIT_EXCEEDED:cari kredi limiti aşılıyor — yönetici PIN'i gerekli", clock);
        !s) {
        return fail(std::move(s.error()));
    }
    auto row = detail::payment_row(id, "account", amount, settled_day);
    if (auto s = detail::insert_payment_row(conn, row, clock.now()); !s) return fail(std::move(s.error()));
    if (auto c = tx->commit(); !c) return fail(std::move(c.error()));
    return session_payment_status(conn, id, clock.now());
}

// Gives money back by adding a negative row and leaves the original payments untouched. The limit
// applies to the method as a whole and not to a single payment, and the refund needs a reason, a
// cashier login and a manager's approval.
Result<SessionPaymentStatus> refund_session_payment(Connection& conn, const PaymentRefund& refund, const Clock& clock) {
    const std::int64_t id = refund.session_local_id;
    auto view = orders::session_view(conn, id, clock.now());
    if (!view) return fail(std::move(view.error()));
    if (view->status != "open") return fail("yalnız açık adisyonda ara tahsilat iadesi yapılabilir");
    if (auto s = store::require_day_open(conn); !s) return fail(std::move(s.error()));
    if (auto s = staff::require_cashier_login(conn); !s) return fail(std::move(s.error()));
    if (!std::isfinite(refund.amount) || !(refund.amount > 0)) return fail("iade tutarı pozitif olmalı");
    if (!is_money_method(refund.method)) return fail("iade yöntemi nakit|kart|meal_card olmalı");
    const std::string reason = trim(refund.reason);
    if (reason.empty()) return fail("iade gerekçesi zorunlu");
    const double amount = round2(refund.amount);
    // Earlier refunds are negative rows, so the sum is already net of them: cash payments of 50.00
    // and 30.00 with 20.00 refunded leave 60.00 to give back. Money taken by another method does
    // not count.
    auto net_read = conn.query_value<double>(
        "SELECT COALESCE(SUM(amount), 0) FROM session_payments WHERE session_local_id = ?1 AND method = ?2", id,
        refund.method);
    // A failed read counts as nothing collected, so the refund is refused and not let through
    // unchecked.
    const double net = net_read && *net_read ? **net_read : 0.0;
    if (amount > net + kMoneyTolerance) {
        return fail(fmt::format("iade tutarı bu yöntemde alınmış net tahsilatı ({:.2f}) aşıyor", net));
    }
    // Asked for last among the checks, so no approval is sought for a refund that would be refused
    // anyway. The approver it yields is written to the audit entry.
    auto approval = staff::require_manager_approval(conn, refund.approver_pin, clock);
    if (!approval) return fail(std::move(approval.error()));

    const std::string settled_day = store::business_day(conn, clock.now());
    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    auto row = detail::payment_row(id, refund.method, -amount, settled_day);
    if (auto s = detail::insert_payment_row(conn, row, clock.now()); !s) return fail(std::move(s.error()));
    // Records the method's net before and after, 60.00 and 45.00 for a refund of 15.00. It is
    // written in the refund's own transaction, so a refund without its audit entry is not
    // committed.
    if (auto s = staff::insert_audit_log(conn, "refund_session_payment", fmt::format("Masa {} adisyon", view->table_no),
                                         id, fmt::format("{:.2f}", net), fmt::format("{:.2f}", round2(net - amount)),
                                         reason, approval->approved_by, clock.now());
        !s) {
        return fail(std::move(s.error()));
    }
    if (auto c = tx->commit(); !c) return fail(std::move(c.error()));
    return session_payment_status(conn, id, clock.now());
}

}  // namespace tavolin::closing
