#pragma once

// The floor plan and the opening of a table's bill. Every operation runs on the connection it is given, under the
// caller's hold of the store lock; only open_table_session opens a transaction, around the insert of a new bill.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/orders/session_view.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::tables {

using store::Connection;

// One table of the floor plan with its open bill, if any.
struct TableRow {
    std::int64_t id = 0;
    std::string table_no;
    std::optional<std::string> label;
    std::int64_t capacity = 0;
    std::string status;
    std::int64_t sort_order = 0;
    std::optional<std::int64_t> open_session_id;
    double open_total = 0;  // 0 without an open bill
    std::optional<std::string> open_since;
    std::optional<std::string> zone;
    double remote_open_total = 0;  // the table's open cloud orders, whether or not a bill is open here
    double prepaid_total = 0;      // every payment of the open bill, whatever its method

    friend bool operator==(const TableRow&, const TableRow&) = default;
};

// Members in the order of the fields above.
void to_json(nlohmann::ordered_json& j, const TableRow& row);

// Every table by sort_order, then id, in one query.
Result<std::vector<TableRow>> list_tables(Connection& conn);

// Sets the table's status and updated_at; a table id without a row changes nothing and is no error.
Status set_table_status(Connection& conn, std::int64_t table_id, std::string_view status,
                        SysTime now = std::chrono::system_clock::now());

// Inserts an open bill with zero amounts, opened at `now`, sets its table "occupied" and gives the bill's local
// id. Opens no transaction: the caller wraps it in one.
Result<std::int64_t> open_session_row(Connection& conn, std::int64_t table_id, std::int64_t guest_count,
                                      std::string_view table_no, const std::optional<std::string>& table_label,
                                      std::int64_t tenant_id, SysTime now = std::chrono::system_clock::now());

// Sets remote_total of every open bill to its table's open cloud orders, then recomputes each open bill's totals
// in id order; the first failure stops and is returned.
Status refresh_remote_totals(Connection& conn);
// The same for the open bills of the two tables only (they may be one table): after a change that moved orders or
// cloud orders between them and left every other bill as it was.
Status refresh_remote_totals_on(Connection& conn, std::int64_t table_a, std::int64_t table_b);

// Queues "session.create:<local id>" for the bill; a row with that key already present is left as it is.
Status enqueue_session_create(Connection& conn, const orders::SessionView& view,
                              SysTime now = std::chrono::system_clock::now());

// The local id of the table's open bill (the lowest, should there be more), or none.
Result<std::optional<std::int64_t>> find_open_session(Connection& conn, std::int64_t table_id);

// The checks of an opening that can be made before the cloud claim: the table's open bill when it has one;
// otherwise the business day must be open ("POS_ERR:DAY_CLOSED:…") and the table must exist
// ("masa bulunamadi: <id>"), and the result is none: a new bill may be started, after the claim.
Result<std::optional<std::int64_t>> check_open_session(Connection& conn, std::int64_t table_id);

// The opening itself, in one hold of the lock, re-checking what may have changed since check_open_session: the
// table's open bill when there is one (no open day needed), else a new bill in a transaction of its own, with the
// remote totals refreshed. Either way the bill's "session.create" row is queued, so a row a failed earlier
// opening left out is written now. A failure after the new bill's commit is returned while the bill stays open.
Result<orders::SessionView> open_table_session(Connection& conn, std::int64_t table_id, std::int64_t guest_count,
                                               SysTime now = std::chrono::system_clock::now());

}  // namespace tavolin::tables
