#pragma once

// Money taken on an open table bill before it is closed: partial payments in cash, by card or meal card (which
// close the bill once nothing remains), partial payments on a customer account, and refunds of what one method
// took. The caller holds the store lock for the whole call.

#include <cstdint>
#include <optional>
#include <string>

#include "core/pos/closing/payments.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"

namespace tavolin::closing {

// The longest card transaction reference and terminal receipt number kept with a payment.
inline constexpr std::size_t kCardReferenceMaxChars = 64;

struct PartialPayment {
    std::int64_t session_local_id = 0;
    std::string method;
    double amount = 0;
    std::optional<std::string> meal_card_provider;
    std::optional<std::string> txn_ref;
    std::optional<std::string> slip_no;
    std::optional<std::string> last4;
    std::optional<std::string> idem_uid;
};

// Records a partial payment, idempotent by its key; when it leaves nothing to pay the bill is closed with this
// payment's method. The payment row is committed before the close: a failed close leaves it recorded, and the
// same key then returns the status without a second row (on a bill closed by then, with a new "session.close" row).
Result<SessionPaymentStatus> add_session_payment(Connection& conn, const PartialPayment& payment, const Clock& clock);

struct AccountPayment {
    std::int64_t session_local_id = 0;
    double amount = 0;
    std::int64_t account_id = 0;
    std::optional<std::string> note;
    std::optional<std::string> approver_pin;
};

// Puts part of the bill on a customer account. Never closes the bill.
Result<SessionPaymentStatus> add_session_payment_account(Connection& conn, const AccountPayment& payment,
                                                         const Clock& clock);

struct PaymentRefund {
    std::int64_t session_local_id = 0;
    double amount = 0;
    std::string method;
    std::string reason;
    std::optional<std::string> approver_pin;
};

// Gives back part of what one method collected on the open bill, with a manager's approval and an audit row.
Result<SessionPaymentStatus> refund_session_payment(Connection& conn, const PaymentRefund& refund, const Clock& clock);

}  // namespace tavolin::closing
