#pragma once

// The fiscal event ledger. Append-only; every writer runs on the caller's connection inside the caller's
// transaction, so a sale that rolls back leaves no event, and a failed event write fails the sale.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/json.hpp"
#include "core/util/time.hpp"

namespace tavolin::fiscal {

using store::Connection;

struct FiscalEvent {
    std::int64_t id = 0;
    std::string kind;
    std::optional<std::int64_t> order_local_id;
    std::optional<std::int64_t> day_session_id;
    std::string payload_json;
    std::string created_at;
    std::optional<std::string> exported_at;
    std::string export_status;
    std::int64_t business_id = 1;
    std::optional<std::int64_t> business_z_no;
    std::optional<std::string> group_uid;
    std::string business_code;
};

// (business id, total cents of the day)
using BusinessTotal = std::pair<std::int64_t, std::int64_t>;

// Writes one pending event; the payload is stored compact with sorted keys ("{}" when it cannot be written).
Result<std::int64_t> insert_fiscal_event(Connection& conn, std::string_view kind, std::optional<std::int64_t> order_id,
                                         std::optional<std::int64_t> day_session_id, const json::Json& payload,
                                         std::int64_t business_id, std::optional<std::int64_t> business_z_no,
                                         std::optional<std::string> group_uid,
                                         SysTime now = std::chrono::system_clock::now());

// The business's short code, or its id in decimal when the row cannot be read.
std::string business_short_code(Connection& conn, std::int64_t business_id);

// The events of an order's money event; gives the id of the first one written. Without an order, or with the split
// off, one event for business 1. With the split on and the order's non-void lines spanning two or more businesses,
// one event per business under one group id, each with its share of the event's amount (`amount` of a refund,
// `total` of the others) split by the businesses' line totals.
Result<std::int64_t> record_fiscal_sale_events(Connection& conn, std::string_view kind, bool per_business,
                                               std::optional<std::int64_t> order_id, const json::Json& base,
                                               SysTime now = std::chrono::system_clock::now());

// The events of a table bill's close, split close, reopen or write-off: with two or more active businesses and
// lines of two or more of them, one event per business split by the bill's line totals as an order's are; with
// lines of one business, one event for it; else one event for business 1. The events name no order.
Result<std::int64_t> record_fiscal_bill_events(Connection& conn, std::string_view kind, std::int64_t session_local_id,
                                               const json::Json& base, SysTime now = std::chrono::system_clock::now());

// One z_report event per business (ascending ids; an empty list is business 1 with 0), each with its own Z number.
// Closing the same day session again keeps the numbers that session was given.
Result<std::vector<std::int64_t>> record_fiscal_z_events(Connection& conn, std::int64_t day_session_id,
                                                         std::int64_t global_z_no,
                                                         std::span<const BusinessTotal> totals, const json::Json& base,
                                                         SysTime now = std::chrono::system_clock::now());

}  // namespace tavolin::fiscal
