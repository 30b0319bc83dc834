#pragma once

// Correcting the payment type of a closed table bill whose close has not reached the cloud yet: one payment row
// of cash, card or meal card in the open business day. The rest is corrected by reopening and closing again.

#include <cstdint>
#include <optional>
#include <string>

#include "core/pos/orders/session_view.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"

namespace tavolin::closing {

using store::Connection;

struct PaymentCorrection {
    std::int64_t session_local_id = 0;
    std::string new_method;
    std::optional<std::string> meal_card_provider;
    std::optional<std::string> approver_pin;
};

// Rewrites the method (and for cash the rounded amount) of the bill's single payment row, records the correction
// in the audit log and, as a void of the old payment and a new sale, in the fiscal record, and replaces the bill's
// unsent "session.close" row with one of the corrected bill, all in one transaction. The same method without a
// provider changes nothing but still replaces the close row. The caller holds the store lock and has made sure no
// sync pass is running.
Result<orders::SessionView> change_session_payment(Connection& conn, const PaymentCorrection& request,
                                                   const Clock& clock);

}  // namespace tavolin::closing
