#pragma once

// The customer-account step of a sync pass, after the stock step: one exchange pushes the unsent `ar.upsert` rows
// (accounts and their transactions) and brings back the cloud's verdicts and the account changes made elsewhere
// since `ar_cursor`. A local balance is never taken from the cloud: it is the sum of the account's transactions,
// recomputed whenever one arrives.

#include <cstdint>
#include <string_view>

#include "core/config/config.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/util/error.hpp"
#include "core/util/json.hpp"

namespace tavolin::sync {

inline constexpr const char* kArSyncPath = "/api/v1/pos/ar/sync";

// One POST every pass of a paired device, also with nothing to push, so that changes made elsewhere arrive. A 404
// does nothing; another status outside 2xx fails with "cari sync hatasi: HTTP <status>". The store lock is not held
// during the exchange.
Status sync_ar(const store::StoreHandle& store, const config::Config& config);

// Applies one answer (through its `data` member when it has one) under the store lock, in one transaction: the
// verdicts, the conflicts, the account deltas and then the transaction deltas (a transaction whose account is not
// here yet waits parked and is applied by a later answer once the account has come), the balances of the accounts
// that received a transaction, the cursor and `ar_synced_at`. All of it, or none.
Status apply_ar_delta(const store::StoreHandle& store, const json::Json& answer, const outbox::UidIndex& groups);

// Writes the cloud's version of an account, inside the caller's transaction: a new uid is inserted with balance 0;
// a known one is overwritten unless its stored rev is higher. A deletion is taken only while the balance rounds
// to zero; the credit limit only when `data` carries the key (null clears it). The balance is never written here.
Status upsert_platform_ar_account(store::Connection& conn, std::string_view uid, std::int64_t rev, bool deleted,
                                  const json::Json& data);

}  // namespace tavolin::sync
