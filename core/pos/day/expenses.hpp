#pragma once

// The venue's running costs. An expense paid from the drawer writes its paid_out movement in the same
// transaction; cancelling is a soft delete that may put the money back with a paid_in reversal. Expenses have no
// outbox rows: the sync pass reads the table by local_id and updated_at, so every write here sets updated_at.
// Money is cents.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/store/expense_records.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::day {

using store::Connection;

inline constexpr std::array<std::string_view, 7> kExpenseCategories = {"tedarik", "fatura", "kira", "personel",
                                                                       "bakim",   "vergi",  "diger"};
inline constexpr std::array<std::string_view, 4> kExpenseMethods = {"nakit", "kart", "banka", "veresiye"};

struct ExpenseInput {
    std::optional<std::int64_t> business_id = std::nullopt;
    std::string supplier = {};
    std::optional<std::string> invoice_no = std::nullopt;
    std::string category = {};
    std::int64_t amount_cents = 0;
    std::optional<std::int64_t> vat_cents = std::nullopt;
    std::string payment_method = {};
    std::optional<bool> from_drawer = std::nullopt;
    std::optional<std::string> paid_to = std::nullopt;
    std::optional<std::string> note = std::nullopt;
    std::optional<std::string> idem_uid = std::nullopt;
};

// The screen's object: supplier, category, amount_cents and payment_method required, the rest null or absent.
Status from_json_strict(const nlohmann::json& value, ExpenseInput& out);

using store::Expense;

// A live expense; "gider bulunamadı: <id>" when it is missing or cancelled.
Result<Expense> expense_by_id(Connection& conn, std::int64_t id);

// Checks in the screen's order, a replay by key, then the drawer movement and the expense in one transaction.
Result<Expense> create_expense(Connection& conn, const ExpenseInput& input, SysTime now);

struct ExpenseCancelInput {
    std::int64_t id = 0;
    std::optional<std::string> reason = std::nullopt;
    std::optional<std::string> approver_pin = std::nullopt;
    bool cash_returned_today = false;
};

// The reversal (when due), the soft delete and the audit row in one transaction. An expense of a closed day needs
// a manager's approval, whose PIN is verified with the store lock released.
Status cancel_expense(const store::StoreHandle& store, const ExpenseCancelInput& input, const Clock& clock);

// The reports permission ("gider görüntüleme"), then the head office's reports flag.
Status require_expense_view(Connection& conn);

// The live expenses of the given day, else of the open day (none open: empty), newest first.
Result<std::vector<Expense>> day_expenses(Connection& conn, std::optional<std::int64_t> day_session_id);
// The live expenses in the window of business_day_windows (both ends included), newest first.
Result<std::vector<Expense>> range_expenses(Connection& conn, const std::optional<std::string>& day,
                                            const std::optional<std::string>& from,
                                            const std::optional<std::string>& to);
// A business day's own live expenses, for its end-of-day print: those of the day sessions opened on that date and
// those written with no day open inside the date's window; newest first.
Result<std::vector<Expense>> business_day_expenses(Connection& conn, std::string_view day);

// [categories, payment methods].
nlohmann::ordered_json expense_meta();

}  // namespace tavolin::day
