#include "app/pos_commands/day_report_commands.hpp"

#include <utility>

#include "app/dispatch/command_helpers.hpp"
#include "app/pos_commands/report_guard.hpp"
#include "core/pos/day/cash_reckoning.hpp"
#include "core/pos/day/day_records.hpp"
#include "core/pos/reports/end_of_day_report.hpp"
#include "core/pos/reports/z_snapshot.hpp"
#include "core/pos/store/store_handle.hpp"

namespace tavolin::app {
namespace {

using Json = nlohmann::ordered_json;

// The day of that id, else the open one.
Result<day::DaySession> chosen_day(store::Connection& c, std::optional<std::int64_t> day_session_id) {
    if (day_session_id) return day::day_session_by_id(c, *day_session_id);
    auto open = day::open_day_session(c);
    if (!open) return fail(std::move(open.error()));
    if (!*open) return fail("Acik gun yok");
    return std::move(**open);
}

}  // namespace

CommandAnswer pos_day_report(App& app, std::optional<std::int64_t> day_session_id) {
    auto store = shared_store(app);
    if (!store) return std::unexpected(store.error().full());
    auto answer = app.runtime().run_blocking([&] {
        return (*store)->with_unit([&](store::Connection& c) -> Result<Json> {
            if (auto s = require_reports(c); !s) return fail(std::move(s.error()));
            auto day = chosen_day(c, day_session_id);
            if (!day) return fail(std::move(day.error()));
            auto report = reports::read_z_snapshot(c, *day);
            if (!report) return fail(std::move(report.error()));
            // A stored snapshot froze the drawer movements at the close; the screen shows them as they are now.
            if (auto moves = day::cash_movements_net_between(c, day->opened_at, day->closed_at)) {
                report->cash_movements_net = *moves;
            }
            return reports::end_of_day_report_json(*report);
        });
    });
    if (!answer) return std::unexpected(answer.error().full());
    return std::move(*answer);
}

void register_day_report_commands(CommandTable& table) {
    table.task("pos_day_report", {"daySessionId"}, &pos_day_report);
}

}  // namespace tavolin::app
