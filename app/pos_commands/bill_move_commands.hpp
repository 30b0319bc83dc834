#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/pos/closing/closed_bills.hpp"
#include "core/pos/orders/records.hpp"
#include "core/pos/orders/session_view.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// Moving bills between tables and the day's closed bills: pos_merge_sessions, pos_unmerge_session,
// pos_transfer_session, pos_closed_sessions, pos_closed_session_orders.
void register_bill_move_commands(CommandTable& table);

Result<orders::SessionView> pos_merge_sessions(App& app, std::int64_t source_session_id,
                                               std::int64_t target_session_id);
Result<orders::SessionView> pos_unmerge_session(App& app, std::int64_t merged_session_id);
Result<orders::SessionView> pos_transfer_session(App& app, std::int64_t session_id, std::int64_t target_table_id);

// `day` null: the current business day.
Result<std::vector<closing::ClosedSessionRow>> pos_closed_sessions(App& app, std::optional<std::string> day);
Result<std::vector<orders::OrderRecord>> pos_closed_session_orders(App& app, std::int64_t session_id);

}  // namespace tavolin::app
