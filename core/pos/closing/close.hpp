#pragma once

// Closing a table bill. A close runs its checks with nothing written, then one transaction: the service charge
// and totals, the closed status for the business day, the freed table, the QR prepayment, the earlier partial
// payments, the amount still due with the tip and the cash rounding, the account debit, the fiscal sale event and
// the outbox row. The caller holds the store lock; the printing follows in the command.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/orders/session_view.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"

namespace tavolin::closing {

using store::Connection;

// A QR payment lock stamped longer ago than this no longer holds a close back.
inline constexpr std::int64_t kQrLockStaleSeconds = 600;

// Called while the table's payment lock is set. The first operation that meets the lock stamps the table and is
// refused; the lock gives way once the stamp is more than 600 whole seconds old. A stamp in the future or one that
// does not read refuses.
Status guard_qr_payment_lock(Connection& conn, std::int64_t table_id, const std::optional<std::string>& lock_since,
                             const Clock& clock);

// Deletes every cached cloud order of the table.
Status delete_table_remote_orders(Connection& conn, std::int64_t table_id);

// The table after its bill is settled: available, and its QR prepayment and payment lock cleared, so that the
// next bill on the table does not count the same prepayment again.
Status release_settled_table(Connection& conn, std::int64_t table_id, SysTime now);

struct CloseRequest {
    std::int64_t session_local_id = 0;
    double service_charge = 0;
    std::string payment_method;
    std::optional<std::string> meal_card_provider;
    std::optional<std::int64_t> account_id;
    std::optional<std::string> approver_pin;
};

// Closes an open bill with one payment method and returns it as it now stands; its "session.close" outbox row is
// written in the same transaction, so a close that cannot queue it stores nothing. A bill that is closed already is
// returned unchanged; so is a bill that stopped being open between the checks and the write.
Result<orders::SessionView> close_session(Connection& conn, const CloseRequest& request, const Clock& clock);

// ---- the split close ----

struct SplitItem {
    std::int64_t item_local_id = 0;
    double qty = 0;

    friend bool operator==(const SplitItem&, const SplitItem&) = default;
};

struct SplitPart {
    std::string method;
    double amount = 0;
    std::optional<std::string> meal_card_provider;
    std::vector<SplitItem> items;
    std::optional<std::int64_t> account_id;

    friend bool operator==(const SplitPart&, const SplitPart&) = default;
};

// The argument forms (snake_case keys; `method` and `amount` required, unknown keys ignored).
Status from_json_strict(const nlohmann::json& v, SplitItem& out);
Status from_json_strict(const nlohmann::json& v, SplitPart& out);

// The sum of the unrounded amounts of the cash ("nakit") parts.
double split_cash_total(std::span<const SplitPart> parts);

// The cash parts' amounts with the rounding difference applied: the largest cash part takes it, and what would
// take a part below zero moves on to the next largest. One entry per part; parts that are not cash keep their
// rounded amount.
std::vector<double> apply_cash_rounding(std::span<const SplitPart> parts, double diff);

struct SplitCloseRequest {
    std::int64_t session_local_id = 0;
    double service_charge = 0;
    std::vector<SplitPart> parts;
    std::optional<std::string> approver_pin;
};

// Closes an open bill with several payment parts, by amount or by lines, and returns it as it now stands; the
// "session.close" row is written inside the close as with the single close. A bill that is closed already is
// returned unchanged.
Result<orders::SessionView> close_session_split(Connection& conn, const SplitCloseRequest& request, const Clock& clock);

}  // namespace tavolin::closing
