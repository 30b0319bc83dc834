/*
 * Opens, closes, hands over, lists and reports cash shifts. The opening and the short reads run as
 * one unit each, while closing and handover pass the store handle itself on to the day functions.
 * The X report has one shared path, x_report, used both for the plain answer and for the printed
 * document, so both meet the same guard.
 */
#include "app/pos_commands/shift_commands.hpp"

#include <memory>
#include <utility>

#include "app/dispatch/command_helpers.hpp"
#include "app/pos_commands/printing_commands.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/agent/current_config.hpp"
#include "core/pos/day/handover.hpp"
#include "core/pos/documents/bill_documents.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/day_records.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/runtime/clock.hpp"

namespace tavolin::app {
namespace {

using Json = nlohmann::ordered_json;

// The reports permission first, then the head office's reports flag, then the report itself.
Result<day::ShiftXReport> guarded_x_report(store::Connection& c, SysTime now) {
    if (auto s = staff::require_report_view(c); !s) return fail(std::move(s.error()));
    return day::shift_x_report(c, now);
}

// Takes the time once, then runs guard and report in a single unit, so the permission that was
// checked and the figures come from the same hold. That hold has ended when this returns.
Result<day::ShiftXReport> x_report(App& app, const store::StoreHandle& store) {
    const SysTime now = now_of(app);
    return app.runtime().run_blocking(
        [&] { return store.with_unit([&](store::Connection& c) { return guarded_x_report(c, now); }); });
}

}  // namespace

Result<store::Shift> pos_shift_open(App& app, double opening_float, std::optional<std::string> note) {
    // The two-argument form of the lambda receives the time from unit along with the connection.
    return unit(app,
                [&](store::Connection& c, SysTime now) { return day::open_shift_store(c, opening_float, note, now); });
}

Result<store::Shift> pos_shift_close(App& app, double counted_cash, std::optional<std::string> note,
                                     std::optional<bool> force, std::optional<std::string> variance_reason,
                                     std::optional<std::string> approver_pin) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    const auto clock = clock_of(app);
    // An absent force counts as false. The strings are moved into the input, so the parameters
    // must not be read after this line.
    const day::ShiftCloseInput input{counted_cash, std::move(note), force.value_or(false), std::move(variance_reason),
                                     std::move(approver_pin)};
    // No unit is opened around this call: close_shift_store gets the handle and the clock, not a
    // connection and a fixed time.
    return app.runtime().run_blocking([&] { return day::close_shift_store(**store, input, *clock); });
}

CommandAnswer pos_shift_current(App& app) {
    auto open = unit(app, [](store::Connection& c) { return store::open_shift(c); });
    if (!open) return std::unexpected(open.error().full());
    // Having no open shift is a normal answer, not an error: or_null turns the empty value into
    // JSON null.
    return store::or_null<Json>(*open);
}

CommandAnswer pos_shift_list(App& app, std::optional<std::int64_t> day_session_id) {
    auto shifts = unit(app, [&](store::Connection& c) -> Result<std::vector<store::Shift>> {
        // The open day is looked up in the same unit as its shifts, so it cannot change between
        // the two reads.
        std::int64_t day_id = 0;
        if (day_session_id) {
            day_id = *day_session_id;
        } else {
            auto open = store::open_day_session(c);
            // Two failures are told apart: this check catches a failed read, the next one a read
            // that found no open day.
            if (!open) return fail(std::move(open.error()));
            if (!*open) return fail("Acik gun yok");
            day_id = (*open)->id;
        }
        return store::day_shifts(c, day_id);
    });
    if (!shifts) return std::unexpected(shifts.error().full());
    return Json(*shifts);
}

Result<day::ShiftXReport> pos_shift_x_report(App& app) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    return x_report(app, **store);
}

CommandAnswer pos_print_shift_report(App& app) {
    auto store = shared_store(app);
    if (!store) return std::unexpected(store.error().full());
    auto report = x_report(app, **store);
    if (!report) return std::unexpected(report.error().full());
    const auto agent = app.state().get<agent::AgentHandle>();
    const config::Config config = agent::current_config(agent.get());
    // The receipt header is read through the handle after x_report's unit has ended, and the
    // document is complete before the printer is contacted.
    const printer::Payload doc = day::shift_x_document(*report, documents::receipt_header(**store));
    // The store lock is released: the print may wait on the printer.
    if (auto printed = print_to_target(app, config, doc); !printed) return std::unexpected(printed.error());
    return Json(nullptr);
}

Result<store::Shift> pos_shift_handover(App& app, double counted_cash, std::string new_staff_pin,
                                        std::optional<std::string> note, std::optional<std::string> variance_reason,
                                        std::optional<std::string> approver_pin) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    const auto clock = clock_of(app);
    const day::HandoverInput input{counted_cash, std::move(new_staff_pin), std::move(note), std::move(variance_reason),
                                   std::move(approver_pin)};
    return day::shift_handover(**store, input, *clock);
}

void register_shift_commands(CommandTable& table) {
    table.task("pos_shift_open", {"openingFloat", "note"}, &pos_shift_open);
    table.task("pos_shift_close", {"countedCash", "note", "force", "varianceReason", "approverPin"}, &pos_shift_close);
    table.task("pos_shift_current", &pos_shift_current);
    table.task("pos_shift_list", {"daySessionId"}, &pos_shift_list);
    table.task("pos_shift_x_report", &pos_shift_x_report);
    // The one command here that prints, so it is registered through printing rather than task.
    table.printing("pos_print_shift_report", &pos_print_shift_report);
    table.task("pos_shift_handover", {"countedCash", "newStaffPin", "note", "varianceReason", "approverPin"},
               &pos_shift_handover);
}

}  // namespace tavolin::app
