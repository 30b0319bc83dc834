/*
 * Answers the end-of-day report and the list of stale-priced items as JSON. Each command passes
 * its read as a lambda to guarded_report, which runs it behind the report guard on a snapshot
 * connection; the lambda turns what it read into JSON while still inside that call.
 */
#include "app/pos_commands/report_commands.hpp"

#include <utility>
#include <vector>

#include "app/dispatch/command_helpers.hpp"
#include "app/pos_commands/report_guard.hpp"
#include "core/pos/reports/day_report.hpp"
#include "core/pos/reports/end_of_day_report.hpp"
#include "core/pos/reports/report_rows.hpp"
#include "core/pos/reports/sections.hpp"
#include "core/pos/store/store_handle.hpp"

namespace tavolin::app {
namespace {

using Json = nlohmann::ordered_json;

// Bridges two error forms: the work fails with an error object, while CommandAnswer carries text,
// so full() flattens it here.
template <class F>
CommandAnswer guarded_report(App& app, F&& work) {
    auto answer = guarded_report_unit(app, std::forward<F>(work));
    if (!answer) return std::unexpected(answer.error().full());
    return std::move(*answer);
}

}  // namespace

CommandAnswer pos_end_of_day(App& app, std::optional<std::string> day) {
    // Resolved before the guarded read starts, so the whole report uses one fixed day.
    const std::string d = day ? std::move(*day) : current_business_day(app);
    return guarded_report(app, [&](store::Connection& c) -> Result<Json> {
        auto report = reports::build_day_report(c, d);
        if (!report) return fail(std::move(report.error()));
        return reports::end_of_day_report_json(*report);
    });
}

CommandAnswer pos_stale_price_items(App& app, std::string day) {
    return guarded_report(app, [&](store::Connection& c) -> Result<Json> {
        auto rows = reports::stale_price_items(c, day);
        if (!rows) return fail(std::move(rows.error()));
        Json out = Json::array();
        for (const auto& row : *rows) out.push_back(reports::stale_price_to_json(row));
        return out;
    });
}

void register_report_commands(CommandTable& table) {
    table.task("pos_end_of_day", {"day"}, &pos_end_of_day);
    table.task("pos_stale_price_items", {"day"}, &pos_stale_price_items);
}

}  // namespace tavolin::app
