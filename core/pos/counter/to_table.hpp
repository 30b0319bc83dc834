#pragma once

// A pay-later counter order turned into a table bill, for a guest who ordered at the counter and then sat down:
// a new bill on a free table, the counter order voided (its stock back, its account charge reversed, its fiscal
// sale taken back and naming the bill) and its live lines added to the bill as a new order that books the stock
// again and keeps the counter order's manual discount. The cloud hears of all three in the same transaction.

#include <cstdint>

#include "core/pos/orders/session_view.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"

namespace tavolin::counter {

struct CounterToTableRequest {
    std::int64_t order_local_id = 0;
    std::int64_t table_id = 0;
    std::int64_t guest_count = 0;
};

// The checks of the conversion, reading only, under the caller's hold of the store lock: the first refusal, or
// whether a new bill is to be opened (true; the table is claimed in the cloud before that) or an earlier
// conversion of the order to this same table is answered again (false; nothing is claimed).
Result<bool> conversion_opens_bill(store::Connection& conn, const CounterToTableRequest& request, const Clock& clock);

// The conversion on a connection outside any transaction, under the caller's hold of the store lock. It checks
// again what conversion_opens_bill checked, since the lock was let go for the claim, then writes everything in
// one transaction: the bill, the void of the counter order with its "void_sale" event, the new order with the
// discount carried over, the bills' totals and the three outbox rows ("order.status" keyed
// "order.status.void:<id>", "session.create", "order.create" with its key stored on the order). The answer is
// the new bill with its order. A repeat for the same table writes its rows again under the same keys, so it adds
// none, and answers the same bill.
Result<orders::SessionView> convert_counter_to_session(store::Connection& conn, const CounterToTableRequest& request,
                                                       const Clock& clock);

}  // namespace tavolin::counter
