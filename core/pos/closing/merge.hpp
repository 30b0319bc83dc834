#pragma once

// Moving bills between tables: merging one open bill into another, undoing a merge the cloud has not received,
// and transferring a bill to a free table. Each runs its checks with nothing written, then one transaction that
// also writes (or, for the undo, withdraws) the bill's outbox row. The caller holds the store lock; the sync
// request follows in the command.

#include <cstdint>

#include "core/pos/orders/session_view.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"

namespace tavolin::closing {

using store::Connection;

// Meta key under which a merge keeps what it took from the source table (its QR money and the server ids of its
// open remote orders), so that the undo can give it back.
std::string merge_moved_key(std::int64_t source_local_id);

// Moves every order and payment of the source bill onto the target, with the source table's QR money and open
// remote orders; the source becomes "merged" and its table available. Gives the target as it now stands.
Result<orders::SessionView> merge_sessions(Connection& conn, std::int64_t source_local_id, std::int64_t target_local_id,
                                           const Clock& clock);

// Gives a merged bill back its own orders and payments and what the merge took from its table, opens it again on
// its table and withdraws the unsent "session.merge" row. Gives the reopened bill.
Result<orders::SessionView> unmerge_session(Connection& conn, std::int64_t merged_local_id, const Clock& clock);

// Moves an open bill, its orders, its table's QR money and open remote orders to another table that has no open
// bill. The bill's own table changes nothing but is still reported to the cloud.
Result<orders::SessionView> transfer_session(Connection& conn, std::int64_t session_local_id,
                                             std::int64_t target_table_id, const Clock& clock);

}  // namespace tavolin::closing
