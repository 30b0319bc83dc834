/*
 * Builds the picture of one table bill from SQLite in layers. session_row reads the bill joined
 * with its table, session_orders adds the orders with their lines, and remote_orders_open adds the
 * cloud orders of the same table while the bill is open. session_view runs them in that order on
 * one connection, because the later steps need the table id and status that the first one read.
 * Any database error ends the read and is passed on, so a caller gets a complete view or an error.
 * No transaction is opened here, so the separate reads describe one moment only if the caller
 * keeps writers out between them.
 */
#include "core/pos/orders/session_view.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/pos/store/row_read.hpp"

namespace tavolin::orders {
namespace {

using OJson = nlohmann::ordered_json;

using store::col;
using store::or_null;

}  // namespace

// Spliced as plain text behind another condition and AND, so it has to stay a chain of ANDs
// without placeholders of its own; an OR added here would need brackets. A NULL in either column
// makes the test not true, and the row is left out.
const std::string_view kOpenRemoteOrderFilter =
    "session_status = 'open' AND status NOT IN ('cancelled', 'voided', 'awaiting_approval', 'pending_payment')";

// Whatever j held before is dropped. ordered_json keeps insertion order, so the order of these
// assignments is the order of the output, and every key is assigned unconditionally, so an absent
// optional still leaves its key in the object.
void to_json(OJson& j, const SessionView& v) {
    j = OJson::object();
    j["local_id"] = v.local_id;
    j["server_id"] = or_null(v.server_id);
    j["table_id"] = v.table_id;
    j["table_no"] = v.table_no;
    j["table_label"] = or_null(v.table_label);
    j["status"] = v.status;
    j["guest_count"] = v.guest_count;
    j["subtotal"] = v.subtotal;
    j["service_charge"] = v.service_charge;
    j["total"] = v.total;
    j["opened_at"] = v.opened_at;
    j["closed_at"] = or_null(v.closed_at);
    // Converted element by element; a bill without orders gives an empty array, not null.
    j["orders"] = OJson(v.orders);
    j["remote_total"] = v.remote_total;
    j["remote_orders"] = OJson(v.remote_orders);
    j["server_closed_hint"] = v.server_closed_hint;
    j["online_paid"] = v.online_paid;
    j["payment_lock"] = v.payment_lock;
    j["payment_lock_since"] = or_null(v.payment_lock_since);
    j["bill_printed_at"] = or_null(v.bill_printed_at);
    j["note"] = or_null(v.note);
    j["note_remind_at"] = or_null(v.note_remind_at);
    j["waiter_staff_id"] = or_null(v.waiter_staff_id);
    j["cash_rounding_diff"] = v.cash_rounding_diff;
    j["transfer_rev"] = v.transfer_rev;
    j["reopen_rev"] = v.reopen_rev;
}

// Works in two passes: first the order rows, then the lines of each. A bill without orders, or an
// id that no bill has, gives an empty list and no error.
Result<std::vector<OrderRecord>> session_orders(Connection& conn, std::int64_t session_local_id) {
    std::vector<OrderRecord> orders;
    {
        auto stmt = conn.prepare(
            fmt::format("SELECT {} FROM orders WHERE session_local_id = ?1 ORDER BY local_id", kOrderColumns));
        if (!stmt) return fail(std::move(stmt.error()));
        if (auto b = stmt->bind(1, session_local_id); !b) return fail(std::move(b.error()));
        while (true) {
            // A step has three outcomes: an error, false when the rows are used up, true when the
            // statement stands on a row that can be read.
            auto row = stmt->step();
            if (!row) return fail(std::move(row.error()));
            if (!*row) break;
            auto order = read_order_row(*stmt);
            if (!order) return fail(std::move(order.error()));
            orders.push_back(std::move(*order));
        }
    }
    // Runs after the block above has ended, so the order cursor is gone before the line reads
    // start on the same connection. Each order costs one more read: a bill with 4 orders makes 1 +
    // 4.
    for (auto& order : orders) {
        auto items = order_items_of(conn, order.local_id);
        if (!items) return fail(std::move(items.error()));
        order.items = std::move(*items);
    }
    return orders;
}

// Both ids are in the condition, so an order that exists but belongs to another bill counts as
// absent.
Result<std::optional<OrderRecord>> session_order(Connection& conn, std::int64_t session_local_id,
                                                 std::int64_t order_local_id) {
    auto stmt =
        conn.prepare(fmt::format("SELECT {} FROM orders WHERE local_id = ?1 AND session_local_id = ?2", kOrderColumns));
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind_all(order_local_id, session_local_id); !b) return fail(std::move(b.error()));
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));
    // Absence is a successful result holding an empty optional; callers have to test both the
    // Result and the optional inside it.
    if (!*row) return std::optional<OrderRecord>{};
    auto order = read_order_row(*stmt);
    if (!order) return fail(std::move(order.error()));
    auto items = order_items_of(conn, order_local_id);
    if (!items) return fail(std::move(items.error()));
    order->items = std::move(*items);
    return std::optional<OrderRecord>(std::move(*order));
}

Result<std::vector<RemoteOrderRow>> remote_orders_open(Connection& conn, std::int64_t table_id) {
    auto stmt = conn.prepare(
        fmt::format("SELECT server_id, table_id, session_server_id, session_status, order_no, status, source, total, "
                    "customer_note, items_json, created_at, updated_at, kds_prepared FROM remote_orders "
                    "WHERE table_id = ?1 AND {} ORDER BY server_id",
                    kOpenRemoteOrderFilter));
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind(1, table_id); !b) return fail(std::move(b.error()));
    std::vector<RemoteOrderRow> rows;
    while (true) {
        auto has_row = stmt->step();
        if (!has_row) return fail(std::move(has_row.error()));
        if (!*has_row) break;
        RemoteOrderRow r;
        // One error slot serves all the column reads of the row and is tested once after the last
        // of them, before anything from the row is used. The column numbers follow the SELECT list
        // by position, so a column added in the middle shifts every number after it.
        std::optional<Error> e;
        std::string items_json;
        col(*stmt, 0, r.server_id, e);
        col(*stmt, 1, r.table_id, e);
        col(*stmt, 2, r.session_server_id, e);
        col(*stmt, 3, r.session_status, e);
        col(*stmt, 4, r.order_no, e);
        col(*stmt, 5, r.status, e);
        col(*stmt, 6, r.source, e);
        col(*stmt, 7, r.total, e);
        col(*stmt, 8, r.customer_note, e);
        col(*stmt, 9, items_json, e);
        col(*stmt, 10, r.created_at, e);
        col(*stmt, 11, r.updated_at, e);
        col(*stmt, 12, r.kds_prepared, e);
        if (e) return fail(std::move(*e));
        // The items are stored as JSON text in one column and unpacked only after the error check,
        // when the text is known to have been read.
        r.items = read_remote_order_items(items_json);
        rows.push_back(std::move(r));
    }
    return rows;
}

// The LEFT JOIN keeps a bill whose table row is gone: its payment columns then come back NULL, and
// COALESCE turns the amount and the lock into 0, so it reads as unpaid and unlocked rather than
// failing.
Result<SessionView> session_row(Connection& conn, std::int64_t session_local_id) {
    SessionView v;
    {
        auto stmt = conn.prepare(
            "SELECT s.local_id, s.server_id, s.table_id, s.table_no, s.table_label, s.status, s.guest_count, "
            "s.subtotal, s.service_charge, s.total, s.opened_at, s.closed_at, COALESCE(s.remote_total, 0), "
            "COALESCE(t.online_paid, 0), COALESCE(t.payment_lock, 0), t.payment_lock_since, s.bill_printed_at, "
            "s.note, s.note_remind_at, s.waiter_staff_id, COALESCE(s.cash_rounding_diff, 0), "
            "COALESCE(s.transfer_rev, 0), COALESCE(s.reopen_rev, 0) "
            "FROM sessions s LEFT JOIN tables t ON t.id = s.table_id WHERE s.local_id = ?1");
        if (!stmt) return fail(std::move(stmt.error()));
        if (auto b = stmt->bind(1, session_local_id); !b) return fail(std::move(b.error()));
        auto has_row = stmt->step();
        if (!has_row) return fail(std::move(has_row.error()));
        // Unlike session_order, a missing row is an error here, since the callers asked for the
        // bill itself.
        if (!*has_row) return fail(session_not_found(session_local_id));
        std::optional<Error> e;
        col(*stmt, 0, v.local_id, e);
        col(*stmt, 1, v.server_id, e);
        col(*stmt, 2, v.table_id, e);
        col(*stmt, 3, v.table_no, e);
        col(*stmt, 4, v.table_label, e);
        col(*stmt, 5, v.status, e);
        col(*stmt, 6, v.guest_count, e);
        col(*stmt, 7, v.subtotal, e);
        col(*stmt, 8, v.service_charge, e);
        col(*stmt, 9, v.total, e);
        col(*stmt, 10, v.opened_at, e);
        col(*stmt, 11, v.closed_at, e);
        col(*stmt, 12, v.remote_total, e);
        col(*stmt, 13, v.online_paid, e);
        col(*stmt, 14, v.payment_lock, e);
        col(*stmt, 15, v.payment_lock_since, e);
        col(*stmt, 16, v.bill_printed_at, e);
        col(*stmt, 17, v.note, e);
        col(*stmt, 18, v.note_remind_at, e);
        col(*stmt, 19, v.waiter_staff_id, e);
        col(*stmt, 20, v.cash_rounding_diff, e);
        col(*stmt, 21, v.transfer_rev, e);
        col(*stmt, 22, v.reopen_rev, e);
        if (e) return fail(std::move(*e));
    }
    return v;
}

Result<SessionView> session_view(Connection& conn, std::int64_t session_local_id, SysTime now) {
    auto row = session_row(conn, session_local_id);
    if (!row) return row;
    // v refers into row, so everything filled in below is already part of what is returned.
    SessionView& v = *row;

    // Local orders are read for a closed bill too; only the cloud part below depends on the
    // status.
    auto orders = session_orders(conn, session_local_id);
    if (!orders) return fail(std::move(orders.error()));
    v.orders = std::move(*orders);

    // For a bill that is not open, remote_orders stays empty and the hint false, while
    // remote_total still carries the stored amount.
    if (v.status != "open") return row;
    auto remote = remote_orders_open(conn, v.table_id);
    if (!remote) return fail(std::move(remote.error()));
    v.remote_orders = std::move(*remote);
    // A bill without a server id is not known to the cloud, so a table shown free there says
    // nothing about it.
    if (v.server_id) {
        auto server_status =
            conn.query_value<std::optional<std::string>>("SELECT server_status FROM tables WHERE id = ?1", v.table_id);
        if (!server_status) return fail(std::move(server_status.error()));
        // Three layers are unwrapped: the query succeeded, the table has a row, and its status is
        // not NULL. A missing row or a NULL status gives no hint.
        const bool cloud_shows_free = *server_status && **server_status && ***server_status == "available";
        // Compared as text, as the stored timestamps are written: both are UTC RFC 3339 of the same form.
        v.server_closed_hint = cloud_shows_free && format_rfc3339(now - kServerClosedHintAge) > v.opened_at;
    }
    return row;
}

}  // namespace tavolin::orders
