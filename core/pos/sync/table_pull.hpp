#pragma once

// The last two steps of a pass: the cloud's tables mirrored into `tables` (local table ids are the cloud's), and
// the orders placed elsewhere (QR menu, handsets, other terminals) paged into `remote_orders`, from which the open
// bills take their remote totals.
//
// Local changes win until they are pushed: while a bill or one of its orders has an unsent outbox row, the pull
// leaves its table's `online_paid` and `payment_lock` and its remote orders' table as they are locally. That look
// goes along the unsent rows only, and only where the cloud's value differs from the local one.
//
// Each table is written in a hold of the store lock of its own, each page of orders in one; a failing table ends
// the step with the tables before it written.

#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/pos/orders/records.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/util/error.hpp"
#include "core/util/json.hpp"

namespace tavolin::sync {

inline constexpr const char* kTablesPath = "/api/v1/pos/tables";
inline constexpr const char* kRemoteOrdersPath = "/api/v1/pos/orders/pull";
inline constexpr int kRemoteOrderPages = 10;

Status pull_tables(const store::StoreHandle& store, const config::Config& config);
Status pull_remote_orders(const store::StoreHandle& store, const config::Config& config);

// One line of a cloud order read leniently: `qty` 1 when missing; `service_type` "paket" only for exactly that
// text, else "dinein".
orders::RemoteOrderItem remote_order_item_from_cloud(const json::Json& line);
// The compact `items_json` text; "[]" when it cannot be written.
std::string serialize_remote_order_items(const std::vector<orders::RemoteOrderItem>& items);

// Letters, digits and "-._~" stay; every other byte becomes "%XX" in upper case.
std::string percent_encode(std::string_view text);

}  // namespace tavolin::sync
