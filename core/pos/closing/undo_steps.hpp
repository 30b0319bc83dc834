#pragma once

// The steps the reopen and the payment correction share: both undo a close of the open business day and tell the
// fiscal record what they take back. Internal to the closing area.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/pos/orders/session_view.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/json.hpp"

namespace tavolin::closing::detail {

using store::Connection;

// The bill's payment rows by created_at, then rowid, each {amount, meal_card_provider, method, tip} as stored ("" for
// no provider, 0 for no tip, null for a number that is not finite). A row that does not read fails.
Result<json::Json> reversed_payments(Connection& conn, std::int64_t session_local_id);

// The "void_sale" body of a bill as it stood before the undo.
json::Json void_sale_body(const orders::SessionView& before, std::string_view reason,
                          const std::optional<std::string>& old_method, json::Json reversed, bool ar_debit_reversed);

// The day is open and the bill was closed in it; the three texts are the caller's refusals for no day session, no
// closing time and a close before the day's opening.
Status check_closed_in_open_day(Connection& conn, const orders::SessionView& view, std::string_view no_day,
                                std::string_view no_closed_at, std::string_view earlier_z);

}  // namespace tavolin::closing::detail
