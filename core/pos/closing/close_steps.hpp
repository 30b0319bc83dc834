#pragma once

// The steps the single and the split close share, so that both apply the same guards, clamp, rounding setting,
// account rule and fiscal event, and the sequence both run. Internal to the closing area.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/pos/orders/session_view.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"
#include "core/util/json.hpp"

namespace tavolin::closing::detail {

using store::Connection;

// The cashier login, the refused statuses and, while the table's payment lock is set, the QR lock guard.
Status check_closable(Connection& conn, const orders::SessionView& view, const Clock& clock);

// Finite and not negative; -0 passes.
Status check_service_charge(double service_charge);

// Stores the service charge rounded to the kuruş and brings the bill's totals up to date with it.
Status store_service_charge(Connection& conn, std::int64_t session_local_id, double service_charge);

// The `cash_rounding` setting as a number; missing or unreadable is 0.
double cash_rounding_increment(Connection& conn);
// Stores the cash rounding difference of the close; a difference of 0 writes nothing.
Status store_cash_rounding_diff(Connection& conn, std::int64_t session_local_id, double diff);

// Marks the bill closed with the method written now; false when it was no longer open (someone else ended it
// between the checks and the write), and then nothing was changed.
Result<bool> mark_closed(Connection& conn, std::int64_t session_local_id, std::string_view method,
                         std::string_view settled_day, std::optional<std::int64_t> cashier, std::string_view closed_at);
// Once the payment rows are in: the method they settle on replaces `written` when it differs; gives that method.
Result<std::string> store_settled_method(Connection& conn, std::int64_t session_local_id, std::string_view written);

// A QR prepayment above the bill's total is clamped to it; the excess is recorded in the audit log for follow-up.
// A failed audit row does not stop the close.
void audit_online_overpay(Connection& conn, const orders::SessionView& view, double online_paid, double total,
                          std::string_view reason_format, SysTime now);

struct PaymentRow {
    std::int64_t session_local_id = 0;
    std::string method;
    double amount = 0;
    std::string settled_day;
    std::optional<std::string> meal_card_provider;
    std::optional<std::string> payment_items_json;
    double tip_amount = 0;
    std::optional<std::string> txn_ref;
    std::optional<std::string> slip_no;
    std::optional<std::string> last4;
    bool needs_verify = false;
    std::optional<std::string> idem_uid;
};
inline PaymentRow payment_row(std::int64_t session_local_id, std::string method, double amount,
                              std::string settled_day) {
    PaymentRow row;
    row.session_local_id = session_local_id;
    row.method = std::move(method);
    row.amount = amount;
    row.settled_day = std::move(settled_day);
    return row;
}
Status insert_payment_row(Connection& conn, const PaymentRow& row, SysTime now);
// The QR prepayment's row under the method "online"; no row for none.
Status insert_online_payment(Connection& conn, std::int64_t session_local_id, double online,
                             const std::string& settled_day, SysTime now);

// The bill's tip rounded to the kuruş; a negative or unreadable one is 0.
double bill_tip(Connection& conn, std::int64_t session_local_id);

// Debits the account, with a manager's approval when the debit would pass the account's credit limit; a refused
// approval fails with `limit_message`.
Status debit_account_with_approval(Connection& conn, std::int64_t account_id, double debit, std::int64_t session_id,
                                   std::string_view note, const std::optional<std::string>& approver_pin,
                                   std::string_view limit_message, const Clock& clock);
// The debit a close puts on a bill's account, when there is one; a refused approval fails with the close's
// credit-limit refusal.
Status debit_closed_bill(Connection& conn, std::int64_t account_id, double debit, std::int64_t session_id,
                         std::string_view note, const std::optional<std::string>& approver_pin, const Clock& clock);

// The fiscal sale body of the closed bill as both closes send it, with the VAT lines of its live orders; the
// caller adds what only its own close knows.
Result<json::Json> sale_body(Connection& conn, const orders::SessionView& view, const std::string& payment_method,
                             std::optional<std::int64_t> cashier, const std::optional<std::string>& closed_at);

// What a close works with inside its transaction: the bill as it was read before, the business day the payments
// are filed under and the cashier logged in.
struct CloseContext {
    const orders::SessionView& before;
    const std::string& settled_day;
    std::optional<std::int64_t> cashier;
};

// What one kind of close gives the sequence both closes run.
struct CloseKind {
    // Its own refusals, once the bill is found closable; nothing is written.
    std::function<Status()> check;
    // Its writes after the service charge is stored; false when the bill was no longer open to be marked closed.
    std::function<Result<bool>(const CloseContext&)> write;
    // What it writes once the closed bill is read, before the outbox row; may be left empty.
    std::function<Status(const CloseContext&, const orders::SessionView& closed)> after_read;
};

// The bill read (one closed already is answered as it is), the cashier, status and QR lock guards, the kind's
// checks; then one transaction: the service charge, the kind's writes, the closed bill read again, the kind's
// last writes and the "session.close" outbox row. A bill someone else ended between the checks and the write
// leaves nothing of the close and is answered as it stands; otherwise the closed bill is.
Result<orders::SessionView> run_close(Connection& conn, std::int64_t session_local_id, double service_charge,
                                      const Clock& clock, const CloseKind& kind);

}  // namespace tavolin::closing::detail
