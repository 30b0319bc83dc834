/*
 * Serves the tip commands: one sets a session's tip, and three work on a range of business days.
 * Those three settle both days first through resolve_days, then run a permission check and the
 * work inside one blocking unit, on the same connection. A failure at any step ends the command
 * with that step's error. The report and the pool shares go out as JSON arrays, while applying a
 * distribution returns a number.
 */
#include "app/pos_commands/tip_commands.hpp"

#include <utility>

#include "app/dispatch/command_helpers.hpp"
#include "core/pos/reports/tip_pool.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/pos/tips/tips.hpp"
#include "core/util/bounds.hpp"

namespace tavolin::app {
namespace {

using Json = nlohmann::ordered_json;

struct Days {
    std::string first;
    std::string last;
};

// Resolved before the store is locked: current_business_day takes the lock itself.
Days resolve_days(App& app, std::optional<std::string> from_day, std::optional<std::string> to_day) {
    std::string first = from_day ? std::move(*from_day) : current_business_day(app);
    // `first` is copied here, not moved, because the next line still needs it. With only from_day
    // "2024-03-05" both days become "2024-03-05"; with neither, both are the current business day,
    // which is asked for once.
    std::string last = to_day ? std::move(*to_day) : first;
    return Days{std::move(first), std::move(last)};
}

}  // namespace

Status pos_set_session_tip(App& app, std::int64_t session_id, double tip) {
    // Checked before the unit begins, so an amount over the bound is refused without touching the
    // store.
    if (auto refused = amount_over_bound("Bahşiş", tip)) return fail(std::move(*refused));
    return unit(app, [&](store::Connection& c) { return tips::set_session_tip(c, session_id, tip); });
}

Result<Json> pos_tip_report(App& app, std::optional<std::string> from_day, std::optional<std::string> to_day) {
    const Days days = resolve_days(app, std::move(from_day), std::move(to_day));
    // The closure refers to `days` on this frame; that holds because the command returns only with
    // the closure's result.
    return blocking_unit(app, [&](store::Connection& c) -> Result<Json> {
        // Comes before the query, so a refused caller gets the error and no rows are read.
        if (auto s = staff::require_report_view(c); !s) return fail(std::move(s.error()));
        auto rows = reports::tips_by_staff(c, days.first, days.last);
        if (!rows) return fail(std::move(rows.error()));
        // An explicit array, since a default Json is null: a range without rows must come out as
        // [].
        Json out = Json::array();
        for (const auto& r : *rows) out.push_back(reports::serialize_tip_entry(r));
        return out;
    });
}

Result<Json> pos_distribute_tip_pool(App& app, std::optional<std::string> from_day, std::optional<std::string> to_day,
                                     std::string mode) {
    const Days days = resolve_days(app, std::move(from_day), std::move(to_day));
    return blocking_unit(app, [&](store::Connection& c) -> Result<Json> {
        // Asks for a manager session, where the plain report asks only for the right to view
        // reports.
        if (auto s = staff::require_manager_session(c); !s) return fail(std::move(s.error()));
        auto shares = reports::distribute_tip_pool(c, days.first, days.last, mode);
        if (!shares) return fail(std::move(shares.error()));
        Json out = Json::array();
        for (const auto& s : *shares) out.push_back(reports::serialize_tip_share(s));
        return out;
    });
}

Result<std::int64_t> pos_apply_tip_distribution(App& app, std::optional<std::string> from_day,
                                                std::optional<std::string> to_day, std::string mode,
                                                std::optional<std::string> approver_pin,
                                                std::optional<bool> paid_from_drawer) {
    Days days = resolve_days(app, std::move(from_day), std::move(to_day));
    // One clock serves both the approval check and the time handed to the distribution.
    const auto clock = clock_of(app);
    return blocking_unit(app, [&](store::Connection& c) -> Result<std::int64_t> {
        // The approval is more than a yes or no: its approved_by is passed on with the
        // distribution below. A missing PIN is handed over as it is, for this check to judge.
        auto approval = staff::require_manager_approval(c, approver_pin, *clock);
        if (!approval) return fail(std::move(approval.error()));
        return tips::apply_tip_distribution(c,
                                            tips::TipApplication{.first_day = days.first,
                                                                 .last_day = days.last,
                                                                 .mode = mode,
                                                                 .approved_by = approval->approved_by,
                                                                 .paid_from_drawer = paid_from_drawer.value_or(false)},
                                            clock->now());
    });
}

void register_tip_commands(CommandTable& table) {
    // In each entry the names stand in the order of the function's parameters after `app`. Keep
    // them aligned: fromDay and toDay have the same type, so the compiler would not notice a swap.
    table.task("pos_set_session_tip", {"sessionId", "tip"}, &pos_set_session_tip);
    table.task("pos_tip_report", {"fromDay", "toDay"}, &pos_tip_report);
    table.task("pos_distribute_tip_pool", {"fromDay", "toDay", "mode"}, &pos_distribute_tip_pool);
    table.task("pos_apply_tip_distribution", {"fromDay", "toDay", "mode", "approverPin", "paidFromDrawer"},
               &pos_apply_tip_distribution);
}

}  // namespace tavolin::app
