#pragma once

#include <cstdint>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/pos/consumption/consumption.hpp"
#include "core/pos/orders/records.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// Staff consumption and complimentary orders: pos_create_personnel_consumption, pos_create_bedelsiz,
// pos_void_personnel_order, pos_void_bedelsiz_order.
void register_consumption_commands(CommandTable& table);

// The order written under the store lock (or, for a repeated staff-consumption request id, the one stored), then
// without the lock its kitchen ticket on the printer of the device's target and a sync request. A failed ticket is
// only logged as a warning: the answer is the stored order either way.
Result<orders::OrderRecord> pos_create_personnel_consumption(App& app, consumption::CreatePersonnelInput input);
Result<orders::OrderRecord> pos_create_bedelsiz(App& app, consumption::CreatePersonnelInput input);

// Voids an order of the kind of the current business day; nothing is queued and no sync is asked for.
Result<orders::OrderRecord> pos_void_personnel_order(App& app, std::int64_t order_id);
Result<orders::OrderRecord> pos_void_bedelsiz_order(App& app, std::int64_t order_id);

}  // namespace tavolin::app
