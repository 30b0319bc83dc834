/*
 * Opens, closes, reopens and lists the business days. Opening and the two queries run as units on
 * the shared store, while closing and reopening hand the whole store to the day functions. Both
 * kinds of close pass through one helper, which starts the follow-up work only when the close
 * succeeded.
 */
#include "app/pos_commands/day_commands.hpp"

#include <chrono>
#include <memory>
#include <utility>

#include "app/dispatch/command_helpers.hpp"
#include "app/pos_commands/backup_commands.hpp"
#include "core/pos/day/carry_and_reopen.hpp"
#include "core/pos/day/day_open.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/runtime/clock.hpp"

namespace tavolin::app {
namespace {

using Json = nlohmann::ordered_json;

// After a committed close: the fiscal export and a backup start in the background; their outcome never reaches the
// caller.
Result<store::DaySession> after_close(App& app, Result<store::DaySession> closed) {
    // A failed close is handed back untouched and starts nothing, so no export or backup runs for
    // a day that is still open.
    if (closed) {
        spawn_fiscal_flush(app);
        backup_after_day_close(app);
    }
    return closed;
}

}  // namespace

// No open day is a valid answer and gives null; only a database failure gives an error, here as
// its full text.
CommandAnswer pos_day_current(App& app) {
    auto open = blocking_unit(app, [](store::Connection& c) { return store::open_day_session(c); });
    if (!open) return std::unexpected(open.error().full());
    return store::or_null<Json>(*open);
}

CommandAnswer pos_day_list(App& app, std::optional<std::int64_t> limit) {
    // Without a limit from the caller, at most 30 closed days are asked for.
    auto days = unit(app, [&](store::Connection& c) { return store::closed_day_sessions(c, limit.value_or(30)); });
    if (!days) return std::unexpected(days.error().full());
    return Json(*days);
}

Result<store::DaySession> pos_day_open(App& app, double opening_float, std::optional<std::string> note) {
    // The opening instant is taken under the hold, after any close that held the lock before it.
    return blocking_unit(app, [&](store::Connection& c, const Clock& clock) {
        return day::open_day(c, opening_float, note, clock.now());
    });
}

Result<store::DaySession> pos_day_close(App& app, double counted_cash, std::optional<std::string> note,
                                        std::optional<std::vector<day::DenominationLine>> denominations,
                                        std::optional<std::string> variance_reason,
                                        std::optional<std::string> approver_pin, std::optional<double> counted_card,
                                        std::optional<double> counted_meal_card) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    const auto clock = clock_of(app);
    // Filled by position, so the order must follow the fields of the struct. The card and meal
    // card counts have the same type, and swapping them would compile without a warning.
    const day::DayCloseInput input{
        counted_cash, std::move(note),  std::move(denominations), std::move(variance_reason), std::move(approver_pin),
        counted_card, counted_meal_card};
    // The close runs as blocking work, and its lambda refers to locals of this function. Its
    // result is needed before `after_close` can start, so the export and the backup cannot
    // overtake the close.
    return after_close(app, app.runtime().run_blocking([&] { return day::close_day(**store, input, *clock); }));
}

Result<store::DaySession> pos_day_close_carry(App& app, double counted_cash, std::optional<std::string> note,
                                              std::optional<std::string> approver_pin) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    const auto clock = clock_of(app);
    const day::CarryCloseInput input{counted_cash, std::move(note), std::move(approver_pin)};
    // The same path as the full close, with a smaller input: only the counted cash, a note and the
    // PIN.
    return after_close(app, app.runtime().run_blocking([&] { return day::close_day_carry(**store, input, *clock); }));
}

Result<store::DaySession> pos_day_reopen(App& app, std::int64_t day_session_id, std::string reason,
                                         std::optional<std::string> approver_pin) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    const auto clock = clock_of(app);
    const day::ReopenInput input{day_session_id, std::move(reason), std::move(approver_pin)};
    // Called directly and not through `after_close`: reopening a day starts neither an export nor
    // a backup.
    return day::reopen_day(**store, input, *clock);
}

// The argument names stand in the order of the function parameters. In the close command the
// counts come last, after the PIN, although "countedCash" is first.
void register_day_commands(CommandTable& table) {
    table.task(
        "pos_day_close",
        {"countedCash", "note", "denominations", "varianceReason", "approverPin", "countedCard", "countedMealCard"},
        &pos_day_close);
    table.task("pos_day_close_carry", {"countedCash", "note", "approverPin"}, &pos_day_close_carry);
    table.task("pos_day_current", &pos_day_current);
    table.task("pos_day_list", {"limit"}, &pos_day_list);
    table.task("pos_day_open", {"openingFloat", "note"}, &pos_day_open);
    table.task("pos_day_reopen", {"daySessionId", "reason", "approverPin"}, &pos_day_reopen);
}

}  // namespace tavolin::app
