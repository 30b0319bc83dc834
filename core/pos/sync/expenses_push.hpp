#pragma once

// The expenses push of a pass: new and changed expenses go to the cloud straight from their table, not through
// the outbox. Two meta markers remember how far the cloud has taken them (the highest id sent, the latest change
// time sent), and the expenses it refused are offered again a day after each refusal.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"

namespace tavolin::sync {

inline constexpr const char* kExpensesSyncPath = "/api/v1/pos/expenses/sync";
inline constexpr int kExpenseBatch = 100;
inline constexpr std::chrono::seconds kExpenseRetryAfter{86'400};

// One expense the cloud refused; no time for entries of the older stored form (a plain list of uids).
struct SkippedExpenseEntry {
    std::string uid;
    std::optional<std::string> last_attempt_at;

    friend bool operator==(const SkippedExpenseEntry&, const SkippedExpenseEntry&) = default;
};

// The stored list in either form; any other text gives the empty list.
std::vector<SkippedExpenseEntry> load_skipped_expenses(std::string_view text);
// The compact object form; "[]" when it cannot be written.
std::string skipped_expenses_text(const std::vector<SkippedExpenseEntry>& entries);

// One expense as it is sent, with its id and change time (updated_at, else created_at).
struct ExpensePush {
    std::int64_t local_id = 0;
    std::string changed_at;
    nlohmann::ordered_json object;
};

// A row of the push's selection: local_id, change time, uid, business_id, supplier, invoice_no, category,
// amount_cents, vat_cents, payment_method, from_drawer, created_at, note, deleted_at, the staff member's name,
// paid_to. `day` is the business date of created_at, or of `now` when created_at is not RFC 3339.
Result<ExpensePush> expense_push_json(const store::Statement& row, SysTime now);

// One push; nothing on an unpaired device or when nothing is new, changed or due for a retry. The markers and the
// refused list move only after a 2xx answer, in one transaction.
Status push_expenses(const store::StoreHandle& store, const config::Config& config, const Clock& clock);

}  // namespace tavolin::sync
