/*
 * Lists the tables with what is open on them and opens bills, keeping the table's status, the
 * bill's remote total and its outbox row in step. open_table_session either returns the bill
 * already open on the table or, inside one transaction, inserts a bill, refreshes the remote
 * totals, reads the view and enqueues it. check_open_session applies the same refusals without
 * writing. Both public refreshes share one routine that sums the open cloud orders before
 * recalculating each bill.
 */
#include "core/pos/tables/tables.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "core/pos/orders/totals.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/store/day_records.hpp"
#include "core/pos/store/row_read.hpp"

namespace tavolin::tables {
namespace {

using OJson = nlohmann::ordered_json;
using store::col;
using store::or_null;

// The positions follow the SELECT list of list_tables, so a column added or moved there must be
// moved here too. Failures collect in one variable, tested once after the last column, so a
// half-read row is not returned.
Result<TableRow> read_table_row(const store::Statement& s) {
    TableRow r;
    std::optional<Error> failure;
    col(s, 0, r.id, failure);
    col(s, 1, r.table_no, failure);
    col(s, 2, r.label, failure);
    col(s, 3, r.capacity, failure);
    col(s, 4, r.status, failure);
    col(s, 5, r.sort_order, failure);
    col(s, 6, r.open_session_id, failure);
    col(s, 7, r.open_total, failure);
    col(s, 8, r.open_since, failure);
    col(s, 9, r.zone, failure);
    col(s, 10, r.remote_open_total, failure);
    col(s, 11, r.prepaid_total, failure);
    if (failure) return fail(std::move(*failure));
    return r;
}

}  // namespace

void to_json(OJson& j, const TableRow& r) {
    j = OJson::object();
    j["id"] = r.id;
    j["table_no"] = r.table_no;
    j["label"] = or_null(r.label);
    j["capacity"] = r.capacity;
    j["status"] = r.status;
    j["sort_order"] = r.sort_order;
    j["open_session_id"] = or_null(r.open_session_id);
    j["open_total"] = r.open_total;
    j["open_since"] = or_null(r.open_since);
    j["zone"] = or_null(r.zone);
    j["remote_open_total"] = r.remote_open_total;
    j["prepaid_total"] = r.prepaid_total;
}

// The LEFT JOIN keeps tables with no open bill; their bill columns are NULL, while the open total
// and the payments sum are 0. Cloud orders and payments are summed in subqueries rather than
// joined, since two orders joined to three payments would give six rows and count every amount
// several times.
Result<std::vector<TableRow>> list_tables(Connection& conn) {
    // Inside the correlated sums the open-order filter's bare column names are those of remote_orders.
    auto stmt = conn.prepare(fmt::format(
        "SELECT t.id, t.table_no, t.label, t.capacity, t.status, t.sort_order, s.local_id, COALESCE(s.total, 0), "
        "s.opened_at, t.zone, "
        "(SELECT COALESCE(SUM(total), 0) FROM remote_orders WHERE remote_orders.table_id = t.id AND {}), "
        "(SELECT COALESCE(SUM(p.amount), 0) FROM session_payments p WHERE p.session_local_id = s.local_id) "
        "FROM tables t LEFT JOIN sessions s ON s.table_id = t.id AND s.status = 'open' "
        "ORDER BY t.sort_order, t.id",
        orders::kOpenRemoteOrderFilter));
    if (!stmt) return fail(std::move(stmt.error()));
    std::vector<TableRow> rows;
    while (true) {
        auto more = stmt->step();
        if (!more) return fail(std::move(more.error()));
        if (!*more) break;
        auto row = read_table_row(*stmt);
        if (!row) return fail(std::move(row.error()));
        rows.push_back(std::move(*row));
    }
    return rows;
}

Status set_table_status(Connection& conn, std::int64_t table_id, std::string_view status, SysTime now) {
    return conn.execute("UPDATE tables SET status = ?1, updated_at = ?2 WHERE id = ?3", status, format_rfc3339(now),
                        table_id);
}

// Makes two writes with no transaction of its own: the caller's has to hold them together, or a
// failing status update would leave a bill on a table not marked occupied. The totals start at 0
// and are filled by the later refresh.
Result<std::int64_t> open_session_row(Connection& conn, std::int64_t table_id, std::int64_t guest_count,
                                      std::string_view table_no, const std::optional<std::string>& table_label,
                                      std::int64_t tenant_id, SysTime now) {
    if (auto s = conn.execute(
            "INSERT INTO sessions (tenant_id, table_id, table_no, table_label, status, guest_count, subtotal, "
            "service_charge, total, opened_at) VALUES (?1, ?2, ?3, ?4, 'open', ?5, 0, 0, 0, ?6)",
            tenant_id, table_id, table_no, table_label, guest_count, format_rfc3339(now));
        !s) {
        return fail(std::move(s.error()));
    }
    const std::int64_t local_id = conn.last_insert_rowid();
    if (auto s = set_table_status(conn, table_id, "occupied", now); !s) return fail(std::move(s.error()));
    return local_id;
}

namespace {

// The open bills of the two tables, or every open bill: their remote totals from their tables' open cloud orders,
// then each one's totals in id order.
Status refresh_open_bills(Connection& conn, std::optional<std::pair<std::int64_t, std::int64_t>> tables) {
    // The sum is taken afresh rather than adjusted, so repeating it over the same orders gives the
    // same result, and a table without open cloud orders gets 0, not NULL.
    const std::string update = fmt::format(
        "UPDATE sessions SET remote_total = (SELECT COALESCE(SUM(total), 0) FROM remote_orders "
        "WHERE remote_orders.table_id = sessions.table_id AND {}) WHERE status = 'open'",
        orders::kOpenRemoteOrderFilter);
    constexpr std::string_view kOpen = "SELECT local_id FROM sessions WHERE status = 'open'";
    constexpr std::string_view kOnTables = " AND table_id IN (?1, ?2)";
    const Status updated =
        tables ? conn.execute(update + std::string(kOnTables), tables->first, tables->second) : conn.exec(update);
    if (!updated) return updated;
    // The ids are collected before the loop, so no SELECT is still stepping over sessions while
    // recalc_session_totals runs. The remote totals are already written by then.
    auto open = tables ? conn.query_rows<std::int64_t>(fmt::format("{}{} ORDER BY local_id", kOpen, kOnTables),
                                                       tables->first, tables->second)
                       : conn.query_rows<std::int64_t>(fmt::format("{} ORDER BY local_id", kOpen));
    if (!open) return fail(std::move(open.error()));
    for (const auto& [id] : *open) {
        // The first failure stops the loop with earlier bills already recalculated; undoing them
        // is up to a transaction of the caller.
        if (auto s = orders::recalc_session_totals(conn, id); !s) return s;
    }
    return {};
}

}  // namespace

Status refresh_remote_totals(Connection& conn) { return refresh_open_bills(conn, std::nullopt); }

Status refresh_remote_totals_on(Connection& conn, std::int64_t table_a, std::int64_t table_b) {
    return refresh_open_bills(conn, std::pair{table_a, table_b});
}

// The key depends on the bill id alone: bill 17 gives "session.create:17", in the payload as in
// the outbox row, and a second call for it carries the same key.
Status enqueue_session_create(Connection& conn, const orders::SessionView& view, SysTime now) {
    const std::string key = fmt::format("session.create:{}", view.local_id);
    // A payload the program builds as a map: its keys in ascending byte order, as every outbox payload.
    nlohmann::json payload = {
        {"guest_count", view.guest_count}, {"idempotency_key", key},    {"local_session_id", view.local_id},
        {"opened_at", view.opened_at},     {"table_id", view.table_id}, {"table_no", view.table_no},
    };
    // Invalid UTF-8 in a text becomes the replacement character, where the default handler would
    // throw; non-ASCII letters are written as they are.
    return outbox::outbox_enqueue(conn, "session", view.local_id, "session.create",
                                  payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), key, now);
}

// An empty optional is a success meaning no open bill. Should a table have several, the lowest id
// wins: with 12 and 15 open the answer is 12.
Result<std::optional<std::int64_t>> find_open_session(Connection& conn, std::int64_t table_id) {
    return conn.query_value<std::int64_t>(
        "SELECT local_id FROM sessions WHERE table_id = ?1 AND status = 'open' ORDER BY local_id LIMIT 1", table_id);
}

Result<std::optional<std::int64_t>> check_open_session(Connection& conn, std::int64_t table_id) {
    auto open = find_open_session(conn, table_id);
    // A failure and a found bill both leave here, before the day check, so an existing bill is
    // still found when the day is not open.
    if (!open || *open) return open;
    if (auto day = store::require_day_open(conn); !day) return fail(std::move(day.error()));
    auto exists = conn.query_value<std::int64_t>("SELECT 1 FROM tables WHERE id = ?1", table_id);
    if (!exists) return fail(std::move(exists.error()));
    if (!*exists) return fail(fmt::format("masa bulunamadi: {}", table_id));
    return std::optional<std::int64_t>{};
}

Result<orders::SessionView> open_table_session(Connection& conn, std::int64_t table_id, std::int64_t guest_count,
                                               SysTime now) {
    // guest_count applies to a new bill only; an open one keeps its own count, and neither the day
    // nor the table is checked for it.
    auto open = find_open_session(conn, table_id);
    if (!open) return fail(std::move(open.error()));
    if (!*open) {
        if (auto day = store::require_day_open(conn); !day) return fail(std::move(day.error()));
        auto table = conn.query_rows<std::string, std::optional<std::string>, std::int64_t>(
            "SELECT table_no, label, tenant_id FROM tables WHERE id = ?1", table_id);
        if (!table) return fail(std::move(table.error()));
        if (table->empty()) return fail(fmt::format("masa bulunamadi: {}", table_id));
        const auto& [table_no, label, tenant] = table->front();

        // The bill, its totals and its outbox row commit together: no opened bill is ever without its
        // "session.create" row, even when the program stops right after.
        auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
        if (!tx) return fail(std::move(tx.error()));
        auto inserted = open_session_row(conn, table_id, guest_count, table_no, label, tenant, now);
        if (!inserted) return fail(std::move(inserted.error()));
        // The new bill counts the orders that already wait on its table in the cloud.
        if (auto s = refresh_remote_totals(conn); !s) return fail(std::move(s.error()));
        auto view = orders::session_view(conn, *inserted, now);
        if (!view) return fail(std::move(view.error()));
        if (auto s = enqueue_session_create(conn, *view, now); !s) return fail(std::move(s.error()));
        if (auto c = tx->commit(); !c) return fail(std::move(c.error()));
        return view;
    }
    // A row that a failed earlier opening left out is written now.
    auto view = orders::session_view(conn, **open, now);
    if (!view) return fail(std::move(view.error()));
    // A failure here is returned although the bill stays open; the next call finds the same bill
    // and tries again with the same key.
    if (auto s = enqueue_session_create(conn, *view, now); !s) return fail(std::move(s.error()));
    return view;
}

}  // namespace tavolin::tables
