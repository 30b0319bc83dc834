/*
 * Builds the Z, end-of-day and filtered sales reports, as JSON for the screen or as a document for
 * the receipt printer. The main reads run inside a guarded unit on the store connection, and the
 * printing commands hand a finished document to print() once that unit has ended. The Z starts
 * from a day session picked by chosen_day, the end-of-day report from a date string, and the
 * filtered one from decoded arguments. A failed main read ends the command with the error's full
 * text, while a failed side list is only left empty.
 */
#include "app/pos_commands/day_report_commands.hpp"

#include <utility>
#include <vector>

#include "app/dispatch/command_helpers.hpp"
#include "app/pos_commands/printing_commands.hpp"
#include "app/pos_commands/report_guard.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/agent/current_config.hpp"
#include "core/pos/business/business.hpp"
#include "core/pos/business/split.hpp"
#include "core/pos/business/windows.hpp"
#include "core/pos/day/expenses.hpp"
#include "core/pos/day/report_prints.hpp"
#include "core/pos/documents/bill_documents.hpp"
#include "core/pos/documents/day_report_text.hpp"
#include "core/pos/reports/cash_reckoning.hpp"
#include "core/pos/reports/day_report.hpp"
#include "core/pos/reports/end_of_day_report.hpp"
#include "core/pos/reports/filtered_report.hpp"
#include "core/pos/reports/product_reports.hpp"
#include "core/pos/reports/z_snapshot.hpp"
#include "core/pos/store/day_records.hpp"
#include "core/pos/store/store_handle.hpp"

namespace tavolin::app {
namespace {

using Json = nlohmann::ordered_json;

// The day of that id, else the open one.
Result<store::DaySession> chosen_day(store::Connection& c, std::optional<std::int64_t> day_session_id) {
    // A given id wins even while another day is open; the open day is looked up only without one.
    if (day_session_id) return store::day_session_by_id(c, *day_session_id);
    auto open = store::open_day_session(c);
    if (!open) return fail(std::move(open.error()));
    // Two layers are unwrapped here: the Result tells whether the read worked, the optional inside
    // it whether a day is open. A missing open day therefore becomes an error and not an empty
    // report.
    if (!*open) return fail("Acik gun yok");
    return std::move(**open);
}

// Turns a failed read into an empty list and drops its error without a log line, so it suits only
// the parts a report can do without.
template <class T>
std::vector<T> or_empty(Result<std::vector<T>> rows) {
    return rows ? std::move(*rows) : std::vector<T>{};
}

// The business breakdown and the product sales per business of a window, only with two or more active
// businesses; a list that cannot be read is empty and the print goes on.
void business_lists(store::Connection& c, const std::string& from, const std::optional<std::string>& to,
                    std::vector<business::BusinessBreakdownRow>& businesses,
                    std::vector<reports::ProductProfitRow>& products) {
    // With 0 or 1 active businesses both output vectors stay untouched; the two lists are read
    // from 2 upwards. `to` is null for the Z of a day that is still open, which leaves the window
    // without an end.
    if (business::active_business_count(c) < 2) return;
    businesses = or_empty(business::business_breakdown(c, from, to));
    products = or_empty(reports::product_sales_by_business(c, from, to, std::nullopt));
}

// The printer waits happen here, after the store lock was released.
CommandAnswer print(App& app, const printer::Payload& doc) {
    const auto agent = app.state().get<agent::AgentHandle>();
    // The print error is passed on as it stands, whereas store errors are first turned into text
    // with full().
    if (auto printed = print_to_target(app, agent::current_config(agent.get()), doc); !printed) {
        return std::unexpected(printed.error());
    }
    return Json(nullptr);
}

// Carries the finished document out of the guarded unit, so that printing needs nothing more from
// the connection.
struct Gathered {
    printer::Payload doc;
};

// The grouping first, before any permission or read; then the record as the command layer decodes arguments.
Result<reports::FilteredReport> filtered(App& app, std::string_view command, const nlohmann::json& args) {
    // Arguments that are no object, or whose groupBy is absent or not a string, pass this check
    // and are left to the strict decoder below. Only a string that parse_grouping refuses fails
    // here, with that function's own error.
    if (args.is_object()) {
        if (auto g = args.find("groupBy"); g != args.end() && g->is_string()) {
            if (auto grouping = reports::parse_grouping(g->get_ref<const std::string&>()); !grouping) {
                return fail(std::move(grouping.error()));
            }
        }
    }
    reports::FilteredReportArgs in;
    // `command` serves only to label this error; the screen and print commands otherwise share the
    // whole path, so the same arguments are decoded alike for both.
    if (auto s = reports::from_json_strict(args, in); !s) {
        return fail(invalid_argument_error(command, "args", s.error().full()));
    }
    // Both filtered commands come through this totals guard, while the Z and end-of-day commands
    // use guarded_report_unit.
    return guarded_totals_report_unit(app, [&](store::Connection& c) { return reports::build_filtered_report(c, in); });
}

}  // namespace

CommandAnswer pos_day_report(App& app, std::optional<std::int64_t> day_session_id) {
    auto answer = guarded_report_unit(app, [&](store::Connection& c) -> Result<Json> {
        auto day = chosen_day(c, day_session_id);
        if (!day) return fail(std::move(day.error()));
        auto report = reports::read_z_snapshot(c, *day);
        if (!report) return fail(std::move(report.error()));
        // A stored snapshot froze the drawer movements at the close; the screen shows them as they are now.
        if (auto moves = reports::cash_movements_net_between(c, day->opened_at, day->closed_at)) {
            // When this read fails, the report keeps the net that came with the snapshot and the
            // screen is still answered.
            report->cash_movements_net = *moves;
        }
        return reports::end_of_day_report_json(*report);
    });
    if (!answer) return std::unexpected(answer.error().full());
    return std::move(*answer);
}

CommandAnswer pos_print_z_report(App& app, std::optional<std::int64_t> day_session_id) {
    auto gathered = guarded_report_unit(app, [&](store::Connection& c) -> Result<Gathered> {
        day::ZPrintInput in;
        auto day = chosen_day(c, day_session_id);
        if (!day) return fail(std::move(day.error()));
        // From here on the session lives in `in.day`; the local `day` has been moved from and must
        // not be read again.
        in.day = std::move(*day);
        auto report = reports::read_z_snapshot(c, in.day);
        if (!report) return fail(std::move(report.error()));
        in.report = std::move(*report);
        // Only a day without a closing time gets its expected cash worked out now, from the
        // opening float and the cash parts since the opening. Unlike the business lists, a failure
        // here stops the print.
        if (!in.day.closed_at) {
            auto parts = reports::cash_parts_between(c, in.day.opened_at, std::nullopt);
            if (!parts) return fail(std::move(parts.error()));
            in.live_expected_cash = reports::expected_cash(in.day.opening_float, *parts);
        }
        business_lists(c, in.day.opened_at, in.day.closed_at, in.businesses, in.business_products);
        // The local variable `day` does not hide the namespace: a name before :: is looked up only
        // among namespaces, types and templates.
        return Gathered{day::z_report_document(in, documents::receipt_header(c))};
    });
    if (!gathered) return std::unexpected(gathered.error().full());
    return print(app, gathered->doc);
}

CommandAnswer pos_print_eod_report(App& app, std::optional<std::string> day) {
    // The date is fixed once, before the unit, so the report, the window and the expenses all
    // speak of the same day even if the business day changes meanwhile. `day` may be moved from
    // after this, so the code below uses `d`.
    const std::string d = day ? std::move(*day) : current_business_day(app);
    auto gathered = guarded_report_unit(app, [&](store::Connection& c) -> Result<Gathered> {
        auto report = reports::build_day_report(c, d);
        if (!report) return fail(std::move(report.error()));
        // The same day is needed in two forms: the business lists and the companion usage are read
        // by this time window, the report and the expenses by the date itself.
        const auto window = business::business_day_windows(c, d, std::nullopt, std::nullopt);
        std::vector<business::BusinessBreakdownRow> businesses;
        std::vector<reports::ProductProfitRow> products;
        business_lists(c, window.from, window.to, businesses, products);
        const auto usage = or_empty(reports::companion_usage_report(c, window.from, window.to));
        // The printed day's own expenses, not those of whichever day is open now.
        const auto expenses = or_empty(day::business_day_expenses(c, d));
        auto note = documents::end_of_day_report_text(*report, {businesses, products, usage, expenses});
        return Gathered{day::end_of_day_document(*report, documents::receipt_header(c), reports::parse_report_day(d),
                                                 std::move(note))};
    });
    if (!gathered) return std::unexpected(gathered.error().full());
    return print(app, gathered->doc);
}

CommandAnswer pos_filtered_report(App& app, nlohmann::json args) {
    auto report = filtered(app, "pos_filtered_report", args);
    if (!report) return std::unexpected(report.error().full());
    return reports::filtered_report_json(*report);
}

CommandAnswer pos_print_filtered_report(App& app, nlohmann::json args) {
    auto report = filtered(app, "pos_print_filtered_report", args);
    if (!report) return std::unexpected(report.error().full());
    auto store = shared_store(app);
    if (!store) return std::unexpected(store.error().full());
    // The report is a plain value by now and its unit has ended; only the receipt header still has
    // to be read from the store before the print.
    return print(app, day::filtered_report_document(*report, documents::receipt_header(**store)));
}

void register_day_report_commands(CommandTable& table) {
    // The names in braces are the argument keys, in the order of the handler's parameters after
    // `app`. Handlers that reach the printer are registered with printing(), the others with
    // task().
    table.task("pos_day_report", {"daySessionId"}, &pos_day_report);
    table.task("pos_filtered_report", {"args"}, &pos_filtered_report);
    table.printing("pos_print_eod_report", {"day"}, &pos_print_eod_report);
    table.printing("pos_print_filtered_report", {"args"}, &pos_print_filtered_report);
    table.printing("pos_print_z_report", {"daySessionId"}, &pos_print_z_report);
}

}  // namespace tavolin::app
