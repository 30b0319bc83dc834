#pragma once

// A table bill as the bill commands return it and as the close, payment and transfer operations read it before
// they act: the bill's row, its table's QR payment state, all its orders with their lines and, while the bill is
// open, the orders that reached its table from the cloud.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/pos/orders/records.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::orders {

struct SessionView {
    std::int64_t local_id = 0;
    std::optional<std::int64_t> server_id;
    std::int64_t table_id = 0;
    std::string table_no;
    std::optional<std::string> table_label;
    std::string status;
    std::int64_t guest_count = 0;
    double subtotal = 0;
    double service_charge = 0;
    double total = 0;
    std::string opened_at;
    std::optional<std::string> closed_at;
    std::vector<OrderRecord> orders;
    double remote_total = 0;
    std::vector<RemoteOrderRow> remote_orders;
    bool server_closed_hint = false;
    double online_paid = 0;
    bool payment_lock = false;
    std::optional<std::string> payment_lock_since;
    std::optional<std::string> bill_printed_at;
    std::optional<std::string> note;
    std::optional<std::string> note_remind_at;
    std::optional<std::int64_t> waiter_staff_id;
    double cash_rounding_diff = 0;
    std::int64_t transfer_rev = 0;
    std::int64_t reopen_rev = 0;

    friend bool operator==(const SessionView&, const SessionView&) = default;
};

// Members in the order of the fields above.
void to_json(nlohmann::ordered_json& j, const SessionView& view);

// How long an open bill known to the cloud must be before a table the cloud shows free raises the hint.
inline constexpr std::chrono::seconds kServerClosedHintAge{90};

// The bill; "adisyon bulunamadi: <id>" when there is none. `now` decides server_closed_hint: the cloud shows the
// table "available" while this bill, known to the cloud, was opened more than 90 seconds before.
Result<SessionView> session_view(Connection& conn, std::int64_t session_local_id,
                                 SysTime now = std::chrono::system_clock::now());

// The bill's own row and its table's QR payment state: the view without orders, remote orders and the hint, for
// the reads that need only the bill's identity and totals (an order's outbox row, its tickets).
Result<SessionView> session_row(Connection& conn, std::int64_t session_local_id);

// One order of the bill with all its lines, as session_orders gives it; none when the bill has no such order.
Result<std::optional<OrderRecord>> session_order(Connection& conn, std::int64_t session_local_id,
                                                 std::int64_t order_local_id);

// Every order of the bill, voided ones included, ascending by id, each with all its lines; refunded_total 0.
Result<std::vector<OrderRecord>> session_orders(Connection& conn, std::int64_t session_local_id);

// The table's open remote orders: the bill is open in the cloud and the order is none of cancelled, voided,
// awaiting approval or pending payment. Ascending by server id.
Result<std::vector<RemoteOrderRow>> remote_orders_open(Connection& conn, std::int64_t table_id);

// The filter of open remote orders, for every read that speaks of a table's remote orders.
extern const std::string_view kOpenRemoteOrderFilter;

}  // namespace tavolin::orders
