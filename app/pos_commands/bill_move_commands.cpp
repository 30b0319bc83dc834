/*
 * Moves bills between tables and reads closed bills, each command opening a unit on the app's
 * store and handing its ids to the closing namespace, which does the work. Merge and transfer pass
 * their unit's result through sync_after; unmerge does not, and it first turns the call down while
 * a sync pass is in flight. The reads change nothing here and return their rows directly.
 */
#include "app/pos_commands/bill_move_commands.hpp"

#include <utility>

#include "app/dispatch/command_helpers.hpp"
#include "core/pos/closing/merge.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/pos/sync/sync_flight.hpp"
#include "core/runtime/clock.hpp"

namespace tavolin::app {
Result<orders::SessionView> pos_merge_sessions(App& app, std::int64_t source_session_id,
                                               std::int64_t target_session_id) {
    return sync_after(app, unit(app, [&](store::Connection& conn, const Clock& clock) {
                          return closing::merge_sessions(conn, source_session_id, target_session_id, clock);
                      }));
}

Result<orders::SessionView> pos_unmerge_session(App& app, std::int64_t merged_session_id) {
    // The handle is fetched here rather than left to unit, because the in-flight check needs it
    // before the unit opens.
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    // A running pass may be sending the merge row that the undo withdraws.
    if (sync::sync_in_flight(**store)) {
        return fail("Senkronizasyon şu an çalışıyor — birkaç saniye bekleyip tekrar deneyin.");
    }
    return unit(app, [&](store::Connection& conn, const Clock& clock) {
        return closing::unmerge_session(conn, merged_session_id, clock);
    });
}

Result<orders::SessionView> pos_transfer_session(App& app, std::int64_t session_id, std::int64_t target_table_id) {
    return sync_after(app, unit(app, [&](store::Connection& conn, const Clock& clock) {
                          return closing::transfer_session(conn, session_id, target_table_id, clock);
                      }));
}

Result<std::vector<closing::ClosedSessionRow>> pos_closed_sessions(App& app, std::optional<std::string> day) {
    return blocking_unit(app, [&](store::Connection& conn, SysTime now) {
        // A missing day becomes the business day worked out from the unit's own `now`; a given day
        // is passed on as it came.
        return closing::closed_sessions(conn, day ? *day : store::business_day(conn, now));
    });
}

Result<std::vector<orders::OrderRecord>> pos_closed_session_orders(App& app, std::int64_t session_id) {
    return unit(app, [&](store::Connection& conn) { return closing::closed_session_orders(conn, session_id); });
}

void register_bill_move_commands(CommandTable& table) {
    // The names in braces stand in the order of the parameters after `app`. Both ids are 64-bit
    // integers, so swapping the two names would still compile and merge the wrong way round.
    table.task("pos_merge_sessions", {"sourceSessionId", "targetSessionId"}, &pos_merge_sessions);
    table.task("pos_unmerge_session", {"mergedSessionId"}, &pos_unmerge_session);
    table.task("pos_transfer_session", {"sessionId", "targetTableId"}, &pos_transfer_session);
    table.task("pos_closed_sessions", {"day"}, &pos_closed_sessions);
    table.task("pos_closed_session_orders", {"sessionId"}, &pos_closed_session_orders);
}

}  // namespace tavolin::app
