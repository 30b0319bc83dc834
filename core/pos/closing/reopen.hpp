#pragma once

// Undoing the normal end of a table bill: writing an open bill off as a loss, and reopening a closed or written-off
// bill within the business day it was closed in. Each runs its checks with nothing written (a manager PIN check
// only counts its failures), then one transaction that also queues the bill's outbox row. The caller holds the
// store lock; the sync request follows in the command.

#include <cstdint>
#include <optional>
#include <string>

#include "core/pos/orders/session_view.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"

namespace tavolin::closing {

using store::Connection;

// Beyond this many seconds between the device and the server the close's time stamps are not trusted.
inline constexpr std::int64_t kReopenMaxClockSkewSeconds = 86'400;

struct BillUndoRequest {
    std::int64_t session_local_id = 0;
    std::string reason;
    std::optional<std::string> approver_pin;
};

// Writes an open bill off: closed without payment, its table freed, the part already paid by QR recorded as an
// 'online' payment, and the loss in a "write_off" fiscal event and a "session.write_off" outbox row. A bill that
// is written off already is returned as it is; only its outbox row is queued again.
Result<orders::SessionView> write_off_session(Connection& conn, const BillUndoRequest& request, const Clock& clock);

// Puts a closed or written-off bill back to open: the payments taken at or after the close and the 'online'
// payments are removed (the QR money goes back to the table), the account charges of the removed payments are
// reversed, the table is occupied, and the reversal goes to the fiscal record, the audit log and the outbox. A bill
// that is open already is returned as it is; only its "session.reopen" row is queued again.
Result<orders::SessionView> reopen_session(Connection& conn, const BillUndoRequest& request, const Clock& clock);

}  // namespace tavolin::closing
