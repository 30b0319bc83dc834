/*
 * Handles cash movements, corrections to earlier days and expenses, mostly by packing arguments
 * and passing them to the day namespace on the blocking pool. Plain adds, edits and reads run in a
 * blocking_unit that supplies the connection. The cross-day commands and the expense cancel hand
 * over the store handle and the clock instead, so the core functions decide when to open their
 * units. Commands with nothing to return end in answer_null.
 */
#include "app/pos_commands/cash_commands.hpp"

#include <memory>
#include <utility>

#include "app/dispatch/command_helpers.hpp"
#include "core/pos/day/cross_day.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/runtime/clock.hpp"

namespace tavolin::app {
namespace {

using Json = nlohmann::ordered_json;

// Turns a Status into the answer of a command that has no value: JSON null on success, the error's
// full text on failure. CommandAnswer carries its error as text, hence full() and not the error
// object.
CommandAnswer answer_null(const Status& s) {
    if (!s) return std::unexpected(s.error().full());
    return Json(nullptr);
}

}  // namespace

Result<std::int64_t> pos_cash_movement_add(App& app, std::string kind, double amount, std::string reason,
                                           std::optional<std::string> note, std::optional<std::string> idem_uid) {
    const auto clock = clock_of(app);
    return blocking_unit(app, [&](store::Connection& c) {
        // The clock is read inside the unit, so the time passed on is that of the work itself, not
        // of the command's arrival, even if the unit had to wait.
        return day::add_cash_movement_checked(c, kind, amount, reason, note, idem_uid, clock->now());
    });
}

Result<std::vector<day::CashMovement>> pos_cash_movements(App& app) {
    return blocking_unit(app, [](store::Connection& c) { return day::open_day_movements(c); });
}

CommandAnswer pos_cash_movement_edit(App& app, std::int64_t local_id, std::string kind, double amount,
                                     std::string reason, std::optional<std::string> note, std::string edit_reason) {
    // The fields are filled by position. `kind`, `reason` and `edit_reason` are all strings, so a
    // changed order would compile and store one in place of another. The lambda below only refers
    // to this object, which outlives the blocking call.
    const day::MovementEdit edit{local_id,          std::move(kind), amount,
                                 std::move(reason), std::move(note), std::move(edit_reason)};
    return answer_null(
        blocking_unit(app, [&](store::Connection& c, SysTime now) { return day::edit_cash_movement(c, edit, now); }));
}

CommandAnswer pos_cash_movement_delete(App& app, std::int64_t local_id, std::string delete_reason) {
    return answer_null(blocking_unit(app, [&](store::Connection& c, SysTime now) {
        return day::delete_cash_movement(c, local_id, delete_reason, now);
    }));
}

Result<std::int64_t> pos_cross_day_sale_refund(App& app, std::int64_t ref_day_id, std::string item_name, double amount,
                                               bool is_cash, std::optional<std::string> note,
                                               std::optional<std::string> approver_pin, std::optional<bool> is_tip,
                                               std::optional<std::string> idem_uid) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    const auto clock = clock_of(app);
    // Also filled by position. A missing `is_tip` counts as false, so a refund is treated as a tip
    // only when the caller says so.
    const day::CrossDayRefundInput input{ref_day_id,
                                         std::move(item_name),
                                         amount,
                                         is_cash,
                                         std::move(note),
                                         std::move(approver_pin),
                                         is_tip.value_or(false),
                                         std::move(idem_uid)};
    // The core function receives the whole store and not an open connection, so this call must not
    // be wrapped in a unit. The references stay valid because run_blocking gives back the result
    // before this function returns.
    return app.runtime().run_blocking([&] { return day::cross_day_sale_refund(**store, input, *clock); });
}

Result<std::int64_t> pos_cross_day_cash_correction(App& app, std::int64_t ref_day_id, double amount_signed,
                                                   std::optional<std::string> note,
                                                   std::optional<std::string> approver_pin,
                                                   std::optional<std::string> idem_uid) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    const auto clock = clock_of(app);
    // The correction has one signed amount and, unlike the refund, no cash or tip flag, so the
    // sign has to reach the core function unchanged.
    const day::CrossDayCorrectionInput input{ref_day_id, amount_signed, std::move(note), std::move(approver_pin),
                                             std::move(idem_uid)};
    return app.runtime().run_blocking([&] { return day::cross_day_cash_correction(**store, input, *clock); });
}

Result<store::Expense> pos_expense_create(App& app, day::ExpenseInput input) {
    return blocking_unit(app, [&](store::Connection& c, SysTime now) { return day::create_expense(c, input, now); });
}

CommandAnswer pos_expense_cancel(App& app, std::int64_t id, std::optional<std::string> reason,
                                 std::optional<std::string> approver_pin, std::optional<bool> cash_returned_today) {
    auto store = shared_store(app);
    // This command answers with CommandAnswer, so a missing store is reported as the error's full
    // text, in the same form answer_null gives for a failed cancel.
    if (!store) return std::unexpected(store.error().full());
    const auto clock = clock_of(app);
    // A missing `cash_returned_today` counts as false; the caller has to state that the cash came
    // back.
    const day::ExpenseCancelInput input{id, std::move(reason), std::move(approver_pin),
                                        cash_returned_today.value_or(false)};
    return answer_null(app.runtime().run_blocking([&] { return day::cancel_expense(**store, input, *clock); }));
}

Result<std::vector<store::Expense>> pos_expense_list_day(App& app, std::optional<std::int64_t> day_session_id) {
    return blocking_unit(app, [&](store::Connection& c) -> Result<std::vector<store::Expense>> {
        // The permission and the rows are read in the same unit, so a refusal returns before an
        // expense is read and the two cannot come from different states.
        if (auto s = day::require_expense_view(c); !s) return fail(std::move(s.error()));
        return day::day_expenses(c, day_session_id);
    });
}

Result<std::vector<store::Expense>> pos_expense_list_range(App& app, std::optional<std::string> day,
                                                           std::optional<std::string> from,
                                                           std::optional<std::string> to) {
    return blocking_unit(app, [&](store::Connection& c) -> Result<std::vector<store::Expense>> {
        // The range list repeats the guard because day::range_expenses is called directly, not
        // through the day list; a new expense read added here needs the same line first.
        if (auto s = day::require_expense_view(c); !s) return fail(std::move(s.error()));
        return day::range_expenses(c, day, from, to);
    });
}

// Neither the store nor the app state is used. The unnamed App parameter is there to give the
// function the same leading parameter as the other commands.
nlohmann::ordered_json pos_expense_meta(App&) { return day::expense_meta(); }

// Argument names follow the order of the parameters after `app`, so adding a parameter to a
// function means adding its name at the same place here.
void register_cash_commands(CommandTable& table) {
    table.task("pos_cash_movement_add", {"kind", "amount", "reason", "note", "idemUid"}, &pos_cash_movement_add);
    table.task("pos_cash_movements", &pos_cash_movements);
    table.task("pos_cash_movement_edit", {"localId", "kind", "amount", "reason", "note", "editReason"},
               &pos_cash_movement_edit);
    table.task("pos_cash_movement_delete", {"localId", "deleteReason"}, &pos_cash_movement_delete);
    table.task("pos_cross_day_sale_refund",
               {"refDayId", "itemName", "amount", "isCash", "note", "approverPin", "isTip", "idemUid"},
               &pos_cross_day_sale_refund);
    table.task("pos_cross_day_cash_correction", {"refDayId", "amountSigned", "note", "approverPin", "idemUid"},
               &pos_cross_day_cash_correction);
    // The expense arrives as one object under "input" and is turned into a day::ExpenseInput as a
    // whole, not field by field.
    table.task("pos_expense_create", {"input"}, &pos_expense_create);
    table.task("pos_expense_cancel", {"id", "reason", "approverPin", "cashReturnedToday"}, &pos_expense_cancel);
    table.task("pos_expense_list_day", {"daySessionId"}, &pos_expense_list_day);
    table.task("pos_expense_list_range", {"day", "from", "to"}, &pos_expense_list_range);
    // This is the one command here registered with at_once and not task; it opens no unit and does
    // not go to the blocking pool.
    table.at_once("pos_expense_meta", &pos_expense_meta);
}

}  // namespace tavolin::app
