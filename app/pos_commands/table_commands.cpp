#include "app/pos_commands/table_commands.hpp"

#include <chrono>
#include <memory>
#include <utility>

#include "app/dispatch/command_helpers.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/agent/current_config.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/pos/tables/attributes.hpp"
#include "core/pos/tables/table_claim.hpp"
#include "core/runtime/clock.hpp"

namespace tavolin::app {

// The table map polls this: it reads beside the store's lock, so a sync pass or a sale never holds it up.
Result<std::vector<tables::TableRow>> pos_list_tables(App& app) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    return (*store)->with_live_read([](store::Connection& conn) { return tables::list_tables(conn); });
}

Result<orders::SessionView> pos_open_session(App& app, std::int64_t table_id, std::int64_t guest_count) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));

    // The local checks come before the claim, so a refused opening leaves no claim in the cloud.
    auto open =
        (*store)->with_unit([&](store::Connection& conn) { return tables::check_open_session(conn, table_id); });
    if (!open) return fail(std::move(open.error()));

    // The claim waits for the cloud without the store lock.
    if (!*open) {
        const auto agent = app.state().get<agent::AgentHandle>();
        const auto claim = tables::claim_table_lock(agent::current_config(agent.get()), table_id);
        // Only the cloud's refusal stops the opening; a claim that failed opens the bill all the same.
        if (claim.verdict == tables::ClaimOutcome::Verdict::refused) return fail(claim.text);
    }

    // Another opening on this device, or the day's close, may have come in between: the opening checks again.
    const SysTime now = now_of(app);
    auto view = (*store)->with_unit(
        [&](store::Connection& conn) { return tables::open_table_session(conn, table_id, guest_count, now); });
    if (!view) return view;
    spawn_background_sync(app);
    return view;
}

Result<orders::SessionView> pos_get_session(App& app, std::int64_t session_id) {
    return unit(app, [&](store::Connection& conn, SysTime now) { return orders::session_view(conn, session_id, now); });
}

Result<orders::SessionView> pos_assign_session_waiter(App& app, std::int64_t session_id,
                                                      std::optional<std::int64_t> staff_id) {
    return unit(app, [&](store::Connection& conn, SysTime now) {
        return tables::assign_session_waiter(conn, session_id, staff_id, now);
    });
}

Result<orders::SessionView> pos_update_session_guests(App& app, std::int64_t session_id, std::int64_t guest_count) {
    return unit(app, [&](store::Connection& conn, SysTime now) {
        return tables::update_session_guests(conn, session_id, guest_count, now);
    });
}

Result<orders::SessionView> pos_set_session_note(App& app, std::int64_t session_id, std::optional<std::string> note,
                                                 std::optional<std::string> remind_at) {
    return unit(app, [&](store::Connection& conn, SysTime now) {
        return tables::set_session_note(conn, session_id, note, remind_at, now);
    });
}

void register_table_commands(CommandTable& table) {
    table.task("pos_list_tables", &pos_list_tables);
    table.task("pos_open_session", {"tableId", "guestCount"}, &pos_open_session);
    table.task("pos_get_session", {"sessionId"}, &pos_get_session);
    table.task("pos_assign_session_waiter", {"sessionId", "staffId"}, &pos_assign_session_waiter);
    table.task("pos_update_session_guests", {"sessionId", "guestCount"}, &pos_update_session_guests);
    table.task("pos_set_session_note", {"sessionId", "note", "remindAt"}, &pos_set_session_note);
}

}  // namespace tavolin::app
