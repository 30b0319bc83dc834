#pragma once

// Changes to a counter order still in the queue after its sale: another payment method, or its cancellation. Each
// checks first and writes nothing on a refusal; then one transaction holds the change, its fiscal event and its
// outbox row, so the cloud hears of every change that stays and of none that does not. Both run on the caller's
// connection under the caller's hold of the store lock, outside any transaction.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/pos/orders/records.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::counter {

// The whole total moves to cash ("nakit", "parcali") or card ("kart"); the total is charged again from the
// subtotal and the discount as a sale charges it, so a cash rounding comes or goes with the cash. A charge to a
// customer account is taken back; the split of the lines and a meal-card part are dropped. The update revision
// goes up even when the method stays, with an audit row, a "sale_amend" fiscal event and an "order.update" row.
Result<orders::OrderRecord> change_payment_method(store::Connection& conn, std::int64_t order_local_id,
                                                  std::string_view payment_method, const Clock& clock);

struct CancelCounterRequest {
    std::int64_t order_local_id = 0;
    std::optional<std::string> reason;  // one of the void reasons, or none
    std::optional<std::string> approver_pin;
};

// Voids a live counter order with its lines: its "void_sale" fiscal event, its stock back (booked as waste when the
// goods were prepared), its account charge taken back, and an "order.status" row reporting "void". A total above
// the void threshold needs a manager; a large void raises the head office's alert after the commit.
Result<orders::OrderRecord> cancel_counter_order(store::Connection& conn, const CancelCounterRequest& request,
                                                 const Clock& clock);

// The "sale_amend" fiscal event of a change to a counter order (split per business), in the caller's transaction.
Status record_sale_amend(store::Connection& conn, std::int64_t order_local_id, std::string_view payment_method,
                         double discount_applied, double subtotal, double total, SysTime now);

// The order's "order.update" row at its update revision under a new key, in the caller's transaction; `items`
// only when the lines changed.
Status enqueue_order_update(store::Connection& conn, const orders::OrderRecord& order,
                            std::optional<nlohmann::json> items, SysTime now);

}  // namespace tavolin::counter
