#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/pos/orders/session_view.hpp"
#include "core/pos/tables/tables.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// The table area: pos_list_tables, pos_open_session, pos_get_session, pos_assign_session_waiter,
// pos_update_session_guests, pos_set_session_note.
void register_table_commands(CommandTable& table);

// The floor plan.
Result<std::vector<tables::TableRow>> pos_list_tables(App& app);
// The table's open bill, or a new one after the cloud claim; a sync pass is asked for afterwards.
Result<orders::SessionView> pos_open_session(App& app, std::int64_t table_id, std::int64_t guest_count);
Result<orders::SessionView> pos_get_session(App& app, std::int64_t session_id);
Result<orders::SessionView> pos_assign_session_waiter(App& app, std::int64_t session_id,
                                                      std::optional<std::int64_t> staff_id);
Result<orders::SessionView> pos_update_session_guests(App& app, std::int64_t session_id, std::int64_t guest_count);
Result<orders::SessionView> pos_set_session_note(App& app, std::int64_t session_id, std::optional<std::string> note,
                                                 std::optional<std::string> remind_at);

}  // namespace tavolin::app
