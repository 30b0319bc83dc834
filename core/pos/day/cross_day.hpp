#pragma once

// Money of a closed day settled later: a sale of that day refunded, or a counting error of its drawer corrected.
// Both are written into the day open now with a reference to the closed day, whose rows stay as they are. Both need
// a manager's approval; a PIN is verified with the store lock released and every check runs again under the hold
// that writes. A key from the screen makes a retry answer the first result before any other check.

#include <cstdint>
#include <optional>
#include <string>

#include "core/pos/store/store_handle.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"

namespace tavolin::day {

struct CrossDayRefundInput {
    std::int64_t ref_day_id = 0;
    std::string item_name;
    double amount = 0;
    bool is_cash = true;
    std::optional<std::string> note = std::nullopt;
    std::optional<std::string> approver_pin = std::nullopt;
    bool is_tip = false;
    std::optional<std::string> idem_uid = std::nullopt;
};

// The cross_day_refunds row and, paid back in cash, its paid_out "cross_day_refund" movement in one transaction;
// the audit row follows, best-effort. The refund row's id.
Result<std::int64_t> cross_day_sale_refund(const store::StoreHandle& store, const CrossDayRefundInput& input,
                                           const Clock& clock);

struct CrossDayCorrectionInput {
    std::int64_t ref_day_id = 0;
    double amount_signed = 0;  // positive puts money into today's drawer
    std::optional<std::string> note = std::nullopt;
    std::optional<std::string> approver_pin = std::nullopt;
    std::optional<std::string> idem_uid = std::nullopt;
};

// One "cross_day_correction" movement whose kind follows the sign; the audit row follows, best-effort. The
// movement's id.
Result<std::int64_t> cross_day_cash_correction(const store::StoreHandle& store, const CrossDayCorrectionInput& input,
                                               const Clock& clock);

}  // namespace tavolin::day
