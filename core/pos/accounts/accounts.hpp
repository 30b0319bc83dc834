#pragma once

// The customer-account screen's operations: the account list and card, the manual debit, the payment
// ("tahsilat") and the statement. Each runs under the caller's hold of the connection lock, runs its guard first,
// and writes the row, the balance, the outbox row and any audit row in one transaction of its own.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/pos/accounts/ledger.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::accounts {

struct ArTransaction {
    std::int64_t local_id = 0;
    std::int64_t account_local_id = 0;
    std::string kind;
    double amount = 0;
    std::optional<std::int64_t> order_local_id;
    std::optional<std::string> note;
    std::optional<std::string> method;
    std::string created_at;
    std::optional<std::string> uid;
};

// The fields the screen sends to create or edit an account. `name` is required; other keys are ignored.
struct ArAccountInput {
    std::string name;
    std::optional<std::string> phone;
    std::optional<std::string> note;
};

void to_json(nlohmann::ordered_json& j, const ArAccount& account);
void to_json(nlohmann::ordered_json& j, const ArTransaction& tx);
Status from_json_strict(const nlohmann::json& v, ArAccountInput& out);

// The accounts not deleted, by name without regard to case.
Result<std::vector<ArAccount>> list_accounts(Connection& conn);

// A new account with balance 0, queued for the cloud.
Result<ArAccount> create_account(Connection& conn, const ArAccountInput& input,
                                 SysTime now = std::chrono::system_clock::now());

// Renames and rewrites phone and note; reaches deleted accounts too.
Result<ArAccount> update_account(Connection& conn, std::int64_t account_id, const ArAccountInput& input,
                                 SysTime now = std::chrono::system_clock::now());

// Soft delete, only while the balance rounds to zero.
Status delete_account(Connection& conn, std::int64_t account_id, SysTime now = std::chrono::system_clock::now());

// A limit that is not a positive finite number clears it.
Result<ArAccount> set_credit_limit(Connection& conn, std::int64_t account_id, std::optional<double> limit,
                                   SysTime now = std::chrono::system_clock::now());

// A manual charge with a required reason, audited as "ar_debit".
Result<ArAccount> record_debit(Connection& conn, std::int64_t account_id, double amount,
                               const std::optional<std::string>& note, SysTime now = std::chrono::system_clock::now());

struct PaymentInput {
    std::int64_t account_id = 0;
    double amount = 0;
    std::optional<std::string> method;
    std::optional<std::string> note;
    std::optional<std::string> idem_uid;
};

// A collection. A repeat under the same key, account and amount returns the account without writing.
Result<ArAccount> record_payment(Connection& conn, const PaymentInput& input,
                                 SysTime now = std::chrono::system_clock::now());

// The statement page: 200 rows unless told, at most 1,000, newest first.
std::int64_t statement_page_size(std::optional<std::int64_t> limit);
Result<std::vector<ArTransaction>> list_transactions(Connection& conn, std::int64_t account_id,
                                                     std::optional<std::int64_t> limit,
                                                     std::optional<std::int64_t> offset);

}  // namespace tavolin::accounts
