/*
 * Connects the customer-account commands to the account ledger. register_ar_commands binds command
 * names and JSON argument names to the functions here. Each function hands its arguments to the
 * matching accounts call inside unit, which supplies the store connection and, where the lambda
 * takes it, the current time. The accounts call's result, value or error, goes back to the caller
 * as it is. Nothing is kept between calls.
 */
#include "app/pos_commands/ar_commands.hpp"

#include <utility>

#include "app/dispatch/command_helpers.hpp"
#include "core/pos/accounts/ledger.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/util/bounds.hpp"

namespace tavolin::app {
Result<std::vector<accounts::ArAccount>> pos_ar_list_accounts(App& app) {
    return unit(app, [](store::Connection& c) { return accounts::list_accounts(c); });
}

Result<accounts::ArAccount> pos_ar_create_account(App& app, accounts::ArAccountInput input) {
    // Capturing by reference is enough in these functions: unit answers with the lambda's own
    // result, so the lambda has run before the parameters go out of scope.
    return unit(app, [&](store::Connection& c, SysTime now) { return accounts::create_account(c, input, now); });
}

Result<accounts::ArAccount> pos_ar_update_account(App& app, std::int64_t account_id, accounts::ArAccountInput input) {
    return unit(app,
                [&](store::Connection& c, SysTime now) { return accounts::update_account(c, account_id, input, now); });
}

Status pos_ar_delete_account(App& app, std::int64_t account_id) {
    return unit(app, [&](store::Connection& c, SysTime now) { return accounts::delete_account(c, account_id, now); });
}

// An absent limit is passed on as nullopt and is not turned into zero, so the ledger can tell "no
// value" from a limit of 0.
Result<accounts::ArAccount> pos_ar_set_credit_limit(App& app, std::int64_t account_id, std::optional<double> limit) {
    return unit(
        app, [&](store::Connection& c, SysTime now) { return accounts::set_credit_limit(c, account_id, limit, now); });
}

Result<accounts::ArAccount> pos_ar_record_debit(App& app, std::int64_t account_id, double amount,
                                                std::optional<std::string> note) {
    // The amount is checked before unit is entered, so a refused debit never reaches the ledger.
    // The label is passed along for the refusal text.
    if (auto refused = amount_over_bound("Borç tutarı", amount)) return fail(std::move(*refused));
    return unit(app, [&](store::Connection& c, SysTime now) {
        return accounts::record_debit(c, account_id, amount, note, now);
    });
}

Result<accounts::ArAccount> pos_ar_record_payment(App& app, std::int64_t account_id, double amount,
                                                  std::optional<std::string> method, std::optional<std::string> note,
                                                  std::optional<std::string> idem_uid) {
    // The fields are filled by position, and the last three are all optional strings, so a changed
    // order would still compile and store the wrong text in each.
    const accounts::PaymentInput input{account_id, amount, std::move(method), std::move(note), std::move(idem_uid)};
    return unit(app, [&](store::Connection& c, SysTime now) { return accounts::record_payment(c, input, now); });
}

Result<std::vector<accounts::ArTransaction>> pos_ar_list_transactions(App& app, std::int64_t account_id,
                                                                      std::optional<std::int64_t> limit,
                                                                      std::optional<std::int64_t> offset) {
    // Absent limit and offset go through unchanged; no default page size is set here. The time is
    // not needed, so it stays unnamed.
    return unit(
        app, [&](store::Connection& c, SysTime) { return accounts::list_transactions(c, account_id, limit, offset); });
}

Result<bool> pos_ar_would_exceed_limit(App& app, std::int64_t account_id, double charge) {
    return unit(app,
                [&](store::Connection& c, SysTime) { return accounts::ar_would_exceed_limit(c, account_id, charge); });
}

Result<accounts::ArAging> pos_ar_aging(App& app, std::int64_t account_id) {
    return unit(app, [&](store::Connection& c, SysTime now) { return accounts::account_aging(c, account_id, now); });
}

// The names in braces stand for the function's parameters after App, in the same order. Moving or
// adding a parameter means changing its name list here as well; commands with no arguments have no
// list.
void register_ar_commands(CommandTable& table) {
    table.task("pos_ar_list_accounts", &pos_ar_list_accounts);
    table.task("pos_ar_create_account", {"input"}, &pos_ar_create_account);
    table.task("pos_ar_update_account", {"accountId", "input"}, &pos_ar_update_account);
    table.task("pos_ar_delete_account", {"accountId"}, &pos_ar_delete_account);
    table.task("pos_ar_set_credit_limit", {"accountId", "limit"}, &pos_ar_set_credit_limit);
    table.task("pos_ar_record_debit", {"accountId", "amount", "note"}, &pos_ar_record_debit);
    table.task("pos_ar_record_payment", {"accountId", "amount", "method", "note", "idemUid"}, &pos_ar_record_payment);
    table.task("pos_ar_list_transactions", {"accountId", "limit", "offset"}, &pos_ar_list_transactions);
    table.task("pos_ar_would_exceed_limit", {"accountId", "charge"}, &pos_ar_would_exceed_limit);
    table.task("pos_ar_aging", {"accountId"}, &pos_ar_aging);
}

}  // namespace tavolin::app
