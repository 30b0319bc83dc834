/*
 * Declares the till's cash movement and expense commands as free functions over one App, plus the
 * call that enters them in the command table. Each function takes the App by reference and its own
 * arguments by value, with std::optional marking what a caller may leave out. A Result answer
 * carries either the value or an error, while pos_expense_meta returns bare JSON and so has no
 * error path in its type.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/pos/day/cash_movements.hpp"
#include "core/pos/day/expenses.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// The drawer's cash outside sales: pos_cash_movement_add, pos_cash_movements, pos_cash_movement_edit,
// pos_cash_movement_delete, pos_cross_day_sale_refund, pos_cross_day_cash_correction; and the expenses:
// pos_expense_create, pos_expense_cancel, pos_expense_list_day, pos_expense_list_range, pos_expense_meta.
void register_cash_commands(CommandTable& table);

Result<std::int64_t> pos_cash_movement_add(App& app, std::string kind, double amount, std::string reason,
                                           std::optional<std::string> note, std::optional<std::string> idem_uid);
Result<std::vector<day::CashMovement>> pos_cash_movements(App& app);
// The edit replaces kind, amount, reason and note together, so a caller passes the whole movement
// and not just the changed field. edit_reason is separate from the movement's own reason.
CommandAnswer pos_cash_movement_edit(App& app, std::int64_t local_id, std::string kind, double amount,
                                     std::string reason, std::optional<std::string> note, std::string edit_reason);
CommandAnswer pos_cash_movement_delete(App& app, std::int64_t local_id, std::string delete_reason);
// is_tip is optional where is_cash is not, so the definition has to settle what an absent flag
// means.
Result<std::int64_t> pos_cross_day_sale_refund(App& app, std::int64_t ref_day_id, std::string item_name, double amount,
                                               bool is_cash, std::optional<std::string> note,
                                               std::optional<std::string> approver_pin, std::optional<bool> is_tip,
                                               std::optional<std::string> idem_uid);
Result<std::int64_t> pos_cross_day_cash_correction(App& app, std::int64_t ref_day_id, double amount_signed,
                                                   std::optional<std::string> note,
                                                   std::optional<std::string> approver_pin,
                                                   std::optional<std::string> idem_uid);

Result<store::Expense> pos_expense_create(App& app, day::ExpenseInput input);
CommandAnswer pos_expense_cancel(App& app, std::int64_t id, std::optional<std::string> reason,
                                 std::optional<std::string> approver_pin, std::optional<bool> cash_returned_today);
Result<std::vector<store::Expense>> pos_expense_list_day(App& app, std::optional<std::int64_t> day_session_id);
// The three strings share one type, so swapping day, from and to still compiles; keep their order
// in step with the argument names at registration.
Result<std::vector<store::Expense>> pos_expense_list_range(App& app, std::optional<std::string> day,
                                                           std::optional<std::string> from,
                                                           std::optional<std::string> to);
// Answered by the dispatcher at once: no store, no check.
nlohmann::ordered_json pos_expense_meta(App& app);

}  // namespace tavolin::app
