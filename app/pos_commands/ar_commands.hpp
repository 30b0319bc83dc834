/*
 * Declares the customer-account commands as plain functions beside the call that registers them,
 * so they can be called from C++ as well as by name. Failures come back in the Result or Status,
 * and input structs and strings are taken by value.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/pos/accounts/accounts.hpp"
#include "core/pos/accounts/aging.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// The customer-account area: pos_ar_list_accounts, pos_ar_create_account, pos_ar_update_account,
// pos_ar_delete_account, pos_ar_set_credit_limit, pos_ar_record_debit, pos_ar_record_payment,
// pos_ar_list_transactions, pos_ar_would_exceed_limit, pos_ar_aging. None asks for a sync pass: the outbox rows
// leave with the next regular one.
void register_ar_commands(CommandTable& table);

Result<std::vector<accounts::ArAccount>> pos_ar_list_accounts(App& app);
Result<accounts::ArAccount> pos_ar_create_account(App& app, accounts::ArAccountInput input);
Result<accounts::ArAccount> pos_ar_update_account(App& app, std::int64_t account_id, accounts::ArAccountInput input);
// Answers only success or failure, while the other changing calls here answer an account.
Status pos_ar_delete_account(App& app, std::int64_t account_id);
Result<accounts::ArAccount> pos_ar_set_credit_limit(App& app, std::int64_t account_id, std::optional<double> limit);
Result<accounts::ArAccount> pos_ar_record_debit(App& app, std::int64_t account_id, double amount,
                                                std::optional<std::string> note);
// Method, note and idem_uid share one type, so the compiler does not notice when two of them are
// swapped; check their order at each call.
Result<accounts::ArAccount> pos_ar_record_payment(App& app, std::int64_t account_id, double amount,
                                                  std::optional<std::string> method, std::optional<std::string> note,
                                                  std::optional<std::string> idem_uid);
Result<std::vector<accounts::ArTransaction>> pos_ar_list_transactions(App& app, std::int64_t account_id,
                                                                      std::optional<std::int64_t> limit,
                                                                      std::optional<std::int64_t> offset);
// A failed check is an error and not a false, so look at the Result before reading the bool inside
// it.
Result<bool> pos_ar_would_exceed_limit(App& app, std::int64_t account_id, double charge);
Result<accounts::ArAging> pos_ar_aging(App& app, std::int64_t account_id);

}  // namespace tavolin::app
