#pragma once

// The customer account ledger. Every change of a balance is one append-only transaction row, written together
// with the balance and its outbox row on the caller's connection; nothing here opens a transaction of its own.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::accounts {

using store::Connection;

struct ArAccount {
    std::int64_t local_id = 0;
    std::string name;
    std::optional<std::string> phone;
    double balance = 0;
    std::optional<std::string> note;
    std::string created_at;
    std::string updated_at;
    std::string uid;
    std::optional<double> credit_limit;
};

// The fixed namespace of the ledger's name-based uids.
inline constexpr std::string_view kLedgerNamespace = "5c0f6a52-3d1e-4b8f-9a27-c4e1d8b37f60";

// The columns of an account as every reader selects them, and the reader of one such row (balance rounded).
inline constexpr std::string_view kArAccountColumns =
    "local_id, name, phone, balance, note, created_at, updated_at, COALESCE(uid,''), credit_limit";
Result<ArAccount> read_ar_account(const store::Statement& row);

// Deleted accounts are read too. Any failure is "cari hesap bulunamadı: <id>".
Result<ArAccount> ar_account_row(Connection& conn, std::int64_t account_id);

// True when the account has a positive limit and charge + balance passes it by more than half a kuruş.
Result<bool> ar_would_exceed_limit(Connection& conn, std::int64_t account_id, double charge);

// Charges an amount (rounded to kuruş) to an account. With an order uid the row's uid is derived from it, so a
// replay of the same debit changes nothing; a replay that differs in account or amount is refused.
Status ar_debit_account(Connection& conn, std::int64_t account_id, double amount, std::optional<std::int64_t> order_id,
                        std::optional<std::string> order_uid, std::optional<std::int64_t> session_id,
                        std::string_view note, SysTime now = std::chrono::system_clock::now());

// Moves the account's balance by `delta` (lira, already rounded). Refused, nothing changed, when the balance would
// leave the money bound on either side.
Status ar_move_balance(Connection& conn, std::int64_t account_id, double delta, const std::string& at);

// Takes back the order's first debit; false when there is none or it was taken back before.
Result<bool> ar_reverse_order_debit(Connection& conn, std::int64_t order_id, std::string_view note,
                                    SysTime now = std::chrono::system_clock::now());

// Takes back every debit of a table bill not yet taken back; true when at least one was.
Result<bool> ar_reverse_session_debits(Connection& conn, std::int64_t session_id, std::string_view note,
                                       SysTime now = std::chrono::system_clock::now());
// The same for the debits recorded at or after `created_from` (RFC 3339 text, compared as text): the charges of
// the payments taken from then on.
Result<bool> ar_reverse_session_debits_since(Connection& conn, std::int64_t session_id, std::string_view created_from,
                                             std::string_view note, SysTime now = std::chrono::system_clock::now());

// Writes one credit (amount rounded to kuruş) linked to an order ("order_local_id") or a bill
// ("session_local_id") under `uid`, lowers the balance and queues it; false, and nothing changed, when that uid was
// written before.
Result<bool> ar_credit_once(Connection& conn, std::int64_t account_id, double amount, std::string_view link_column,
                            std::int64_t link_id, std::string_view note, const std::string& uid,
                            const std::string& now);

// The uid of the reversal of a debit: each debit can be reversed once.
std::string ar_reverse_uid(std::int64_t debit_local_id);

// Queues a transaction for the cloud; an unknown uid queues nothing.
Status ar_tx_outbox(Connection& conn, std::string_view tx_uid);

// Raises the account's revision and queues it for the cloud.
Status ar_save_account_outbox(Connection& conn, std::int64_t account_id,
                              SysTime now = std::chrono::system_clock::now());

}  // namespace tavolin::accounts
