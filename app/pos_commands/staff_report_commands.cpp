/*
 * Answers staff reports as JSON arrays with one element per row, and changes nothing in the store.
 * A command with an optional day settles it first, then hands read_rows a guard, a read and a row
 * writer. read_rows runs the guard and the read in one unit and turns the rows into JSON, or
 * passes on the first error. The days must be settled before that unit starts, because looking up
 * the current business day takes the store lock itself.
 */
#include "app/pos_commands/staff_report_commands.hpp"

#include <utility>
#include <vector>

#include "app/dispatch/command_helpers.hpp"
#include "core/pos/consumption/consumption_reports.hpp"
#include "core/pos/reports/sections.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/staff_reports/staff_reports.hpp"
#include "core/pos/store/store_handle.hpp"

namespace tavolin::app {
namespace {

using Json = nlohmann::ordered_json;

// The manager's report: a manager session, then the head office's reports flag.
Status require_audit(store::Connection& c) {
    // The session is checked first, so a caller without one gets that refusal and the capability
    // is not looked at.
    if (auto s = staff::require_manager_session(c); !s) return s;
    return staff::require_capability(c, staff::CapabilityKind::reports);
}

// Fills the guard's place for the reads that need no permission, so they go through read_rows like
// the others.
Status no_guard(store::Connection&) { return {}; }

// The guard and the read under one hold of the store lock, on the blocking pool; the rows as a JSON array.
template <class Guard, class Read, class Write>
CommandAnswer read_rows(App& app, Guard&& guard, Read&& read, Write&& write) {
    // The return type is spelled out because the lambda returns both errors and JSON. The captures
    // by reference hold because the answer is back before this function returns.
    auto answer = blocking_unit(app, [&](store::Connection& c) -> Result<Json> {
        if (auto s = guard(c); !s) return fail(std::move(s.error()));
        auto rows = read(c);
        if (!rows) return fail(std::move(rows.error()));
        // Starting from an explicit array makes a day without rows answer [] instead of null.
        Json out = Json::array();
        for (const auto& row : *rows) out.push_back(write(row));
        return out;
    });
    if (!answer) return std::unexpected(answer.error().full());
    return std::move(*answer);
}

}  // namespace

CommandAnswer pos_staff_sales(App& app, std::optional<std::string> day) {
    const std::string d = day ? std::move(*day) : staff_reports::local_date(now_of(app));
    return read_rows(
        app, staff::require_report_view, [&](store::Connection& c) { return staff_reports::staff_sales(c, d); },
        staff_reports::staff_sales_row_json);
}

// With neither day given the report covers the current business day. With from_day alone it covers
// that single day, and with to_day alone it runs from the current business day to to_day.
CommandAnswer pos_staff_audit_report(App& app, std::optional<std::string> from_day, std::optional<std::string> to_day) {
    // Resolved before the lock is taken: current_business_day takes it itself.
    const std::string first = from_day ? std::move(*from_day) : current_business_day(app);
    const std::string last = to_day ? std::move(*to_day) : first;
    return read_rows(
        app, require_audit, [&](store::Connection& c) { return staff_reports::staff_audit_report(c, first, last); },
        staff_reports::staff_audit_row_json);
}

CommandAnswer pos_personnel_report(App& app, std::optional<std::string> day) {
    const std::string d = day ? std::move(*day) : current_business_day(app);
    return read_rows(
        app, staff::require_report_view, [&](store::Connection& c) { return reports::personnel_items_of_day(c, d); },
        consumption::product_sale_json);
}

CommandAnswer pos_bedelsiz_report(App& app, std::optional<std::string> day) {
    const std::string d = day ? std::move(*day) : current_business_day(app);
    return read_rows(
        app, staff::require_report_view, [&](store::Connection& c) { return reports::bedelsiz_items_of_day(c, d); },
        consumption::product_sale_json);
}

CommandAnswer pos_list_source_orders(App& app, std::optional<std::string> day, std::string source) {
    // The source is checked before the day is looked up, so an unknown source comes back as an
    // error and costs no store access.
    if (auto s = consumption::is_free_order_source(source); !s) return std::unexpected(s.error().full());
    const std::string d = day ? std::move(*day) : current_business_day(app);
    return read_rows(
        app, no_guard, [&](store::Connection& c) { return consumption::source_orders_of_day(c, d, source); },
        [](const orders::OrderRecord& order) { return Json(order); });
}

// Both days are required here, so no business day is looked up and the strings reach the query as
// they came.
CommandAnswer pos_personnel_report_by_staff(App& app, std::string from_day, std::string to_day) {
    return read_rows(
        app, no_guard, [&](store::Connection& c) { return consumption::personnel_by_staff(c, from_day, to_day); },
        consumption::staff_consumption_row_json);
}

void register_staff_report_commands(CommandTable& table) {
    table.task("pos_bedelsiz_report", {"day"}, &pos_bedelsiz_report);
    table.task("pos_list_source_orders", {"day", "source"}, &pos_list_source_orders);
    table.task("pos_personnel_report", {"day"}, &pos_personnel_report);
    table.task("pos_personnel_report_by_staff", {"fromDay", "toDay"}, &pos_personnel_report_by_staff);
    table.task("pos_staff_audit_report", {"fromDay", "toDay"}, &pos_staff_audit_report);
    table.task("pos_staff_sales", {"day"}, &pos_staff_sales);
}

}  // namespace tavolin::app
