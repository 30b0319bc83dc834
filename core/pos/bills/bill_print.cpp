/*
 * Stamps an open bill as printed with one conditional update, then reads the bill back as the
 * answer.
 */
#include "core/pos/bills/bill_print.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/util/time.hpp"

namespace tavolin::bills {

Result<orders::SessionView> record_bill_printed(store::Connection& conn, std::int64_t session_id, SysTime now) {
    if (auto s = conn.execute("UPDATE sessions SET bill_printed_at = ?1 WHERE local_id = ?2 AND status = 'open'",
                              format_rfc3339(now), session_id);
        !s) {
        return fail(std::move(s.error()));
    }
    // The status test sits in the UPDATE itself, so no changed row covers a closed bill and an
    // unknown id alike.
    if (conn.changes() == 0) {
        return fail(
            fmt::format("hesap fisi basildi ancak adisyon artik ACIK degil (eszamanli kapanis): {}", session_id));
    }
    return orders::session_view(conn, session_id, now);
}

}  // namespace tavolin::bills
