/*
 * Serves the commands for businesses, per-business reports and sale carts as thin layers over the
 * core namespaces. Business edits go through manager_edit, which checks the manager and runs the
 * edit in one unit. Reports go through business_report, which checks the permission, builds the
 * window and the cashier's business, and calls the report on one snapshot; lists that are cut per
 * business then pass through narrowed. Cart commands open a plain unit, and save and load share
 * cart_or_null so that having no cart is an answer and not an error.
 */
#include "app/pos_commands/business_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>
#include <utility>

#include "app/dispatch/command_helpers.hpp"
#include "app/pos_commands/report_guard.hpp"
#include "core/config/logging.hpp"
#include "core/pos/business/admin.hpp"
#include "core/pos/business/windows.hpp"
#include "core/pos/orders/carts.hpp"
#include "core/pos/reports/product_reports.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/util/field_text.hpp"

namespace tavolin::app {
namespace {

constexpr std::string_view kLogTarget = "tavolin_dozadid_lib::pos_commands";

}  // namespace

namespace {

// One edit under the lock: the manager check first, refused with "<command> REDDEDİLDİ (yetki): <text>" in the
// log; then the edit, whose failure `failure_log` (when given) writes as "<command> HATA: <text>".
template <class F>
Result<business::Business> manager_edit(App& app, std::string_view command, bool failure_log, F&& edit) {
    // The check and the edit share one unit and one connection, so the edit cannot run under a
    // different store state than the one that was checked. The return type is spelled out because
    // the refusal and the edit's result are different expressions that must both become a Result.
    return unit(app, [&](store::Connection& c, SysTime now) -> Result<business::Business> {
        if (auto allowed = staff::require_manager_session(c); !allowed) {
            // The refusal is logged before the error is moved into the return value; after the
            // move its text could no longer be relied on.
            log::warn(kLogTarget, "{} REDDEDİLDİ (yetki): {:#}", command, allowed.error());
            return fail(std::move(allowed.error()));
        }
        auto result = edit(c, now);
        // Logging does not alter the outcome: the same error is returned whether or not
        // failure_log is set. A refusal never reaches this line, so it is not logged a second time
        // as HATA.
        if (!result && failure_log) log::warn(kLogTarget, "{} HATA: {:#}", command, result.error());
        return result;
    });
}

}  // namespace

Result<std::vector<business::Business>> pos_business_list(App& app, std::optional<bool> include_inactive) {
    // A missing flag counts as false, so inactive businesses are asked for only when the caller
    // sends true.
    return unit(app,
                [&](store::Connection& c) { return business::list_businesses(c, include_inactive.value_or(false)); });
}

Result<bool> pos_business_is_multi(App& app) {
    // Two active businesses are the threshold: a count of 0 or 1 answers false, 2 or more answers
    // true.
    return unit(app, [](store::Connection& c) { return business::active_business_count(c) >= 2; });
}

Result<business::Business> pos_business_create(App& app, std::string name, std::string short_code, std::string color) {
    // Written before the manager check, so a refused attempt leaves this line followed by the
    // REDDEDİLDİ line, and a successful one leaves it followed by OK with the new id.
    log::info(kLogTarget, "pos_business_create çağrıldı name={} short_code={} color={}", name, short_code, color);
    auto created = manager_edit(app, "pos_business_create", true, [&](store::Connection& c, SysTime now) {
        return business::create_business(c, name, short_code, color, now);
    });
    if (created) log::info(kLogTarget, "pos_business_create OK id={}", created->id);
    return created;
}

Result<business::Business> pos_business_update(App& app, std::int64_t id, std::string name, std::string short_code,
                                               std::string color, bool is_active) {
    log::info(kLogTarget, "pos_business_update çağrıldı id={} name={} short_code={} is_active={}", id, name, short_code,
              is_active);
    // None of the fields is optional, so a caller sends the full set even to change one of them.
    // `is_active` travels with the rest, which makes this the command that switches a business on
    // or off as well.
    auto updated = manager_edit(app, "pos_business_update", true, [&](store::Connection& c, SysTime now) {
        return business::update_business(c, id, name, short_code, color, is_active, now);
    });
    if (updated) log::info(kLogTarget, "pos_business_update OK id={}", updated->id);
    return updated;
}

Result<business::Business> pos_business_set_printer(App& app, std::int64_t id, std::optional<std::string> target) {
    log::info(kLogTarget, "pos_business_set_printer çağrıldı id={} target={}", id, echoed(target.value_or("null")));
    // A target is the name of a configured printer entry: one short line a person can read.
    if (target) {
        // text_refusal gives back a message when the text is turned down and nothing when it
        // passes. The test runs before manager_edit, so a refused target ends the call without
        // opening a unit. A null target skips the test and reaches set_business_printer as null.
        if (auto refused = text_refusal("Yazıcı hedefi", *target, TextKind::name)) return fail(std::move(*refused));
    }
    // failure_log is false here: a failed edit returns its error without a HATA line, while a
    // refused manager check is still logged.
    return manager_edit(app, "pos_business_set_printer", false, [&](store::Connection& c, SysTime now) {
        return business::set_business_printer(c, id, target, now);
    });
}

namespace {

// What a per-business report is given: its window, and the business the logged-in cashier's reports are narrowed
// to (none: every business).
struct ReportScope {
    business::ReportWindow window;
    std::optional<std::int64_t> report_business;
};

// The frame of the per-business reports: the guard, the window and the cashier's business, then `report`, all on one
// committed snapshot on the blocking pool.
template <class F>
auto business_report(App& app, const std::optional<std::string>& day, const std::optional<std::string>& from,
                     const std::optional<std::string>& to, F&& report, bool stored_totals = false)
    -> std::invoke_result_t<F, store::Connection&, const ReportScope&> {
    using R = std::invoke_result_t<F, store::Connection&, const ReportScope&>;
    // `store` stays in this scope until the blocking call has given its result, which keeps the
    // handle alive for the lambdas that hold it by reference.
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    const store::StoreHandle& handle = **store;
    return app.runtime().run_blocking([&]() -> R {
        // Only reports that pass stored_totals take this extra step. The refresh works on the
        // handle and has to finish before the snapshot below is opened, since a snapshot does not
        // show what is written after it began.
        if (stored_totals) {
            // The permission is checked ahead of the refresh so that a cashier who may not see
            // reports does not set that work off. The check has its own unit, which ends before
            // the refresh starts.
            if (auto allowed = handle.with_unit(staff::require_report_view); !allowed) {
                return fail(std::move(allowed.error()));
            }
            refresh_report_totals(handle);
        }
        return handle.with_report_snapshot([&](store::Connection& c) -> R {
            // This repeats the check made for stored_totals on purpose: that one ran in an earlier
            // unit, and the cashier or the permission may have changed before this snapshot began.
            // For reports without stored_totals it is the only check, so it cannot be dropped in
            // either case.
            if (auto allowed = staff::require_report_view(c); !allowed) return fail(std::move(allowed.error()));
            // The window and the cashier's business are read through the snapshot's connection,
            // the same one the report gets. Reading either outside it could pair the rows with
            // another cashier's scope.
            const ReportScope scope{business::business_day_windows(c, day, from, to),
                                    business::staff_report_business(c)};
            return report(c, scope);
        });
    });
}

// The rows of the cashier's report business only, when there is one.
template <class Row>
Result<std::vector<Row>> narrowed(Result<std::vector<Row>> rows, const ReportScope& scope) {
    // A failed result passes through untouched, and so do the rows when the cashier has no report
    // business. With report business 2, rows for businesses 1, 2 and 3 are cut to those of 2, in
    // their old order; if none match, the answer is an empty list and not an error.
    if (rows && scope.report_business) {
        // The cut is made on finished rows, after the query has run for the whole window. It needs
        // a `business_id` on the row type, so a report whose rows lack one cannot be passed
        // through here.
        std::erase_if(*rows, [&](const Row& row) { return row.business_id != *scope.report_business; });
    }
    return rows;
}

}  // namespace

Result<std::vector<business::BusinessHourlyRow>> pos_business_hourly(App& app, std::optional<std::string> day,
                                                                     std::optional<std::string> from,
                                                                     std::optional<std::string> to) {
    // The other narrowed reports follow this pattern: the core query gets only the window's two
    // ends, and the cashier's business is applied to its rows afterwards. Leaving out narrowed
    // would show a cashier held to one business the rows of the others.
    return business_report(app, day, from, to, [](store::Connection& c, const ReportScope& scope) {
        return narrowed(business::business_hourly(c, scope.window.from, scope.window.to), scope);
    });
}

Result<business::BusinessVerifyResult> pos_business_verify(App& app, std::optional<std::string> day,
                                                           std::optional<std::string> from,
                                                           std::optional<std::string> to) {
    return business_report(app, day, from, to, [](store::Connection& c, const ReportScope& scope) {
        // The answer is a single result object and not a list of rows, so narrowed does not apply
        // to it.
        return business::check_business_invariant(c, scope.window.from, scope.window.to);
    });
}

Result<std::vector<business::BusinessBreakdownRow>> pos_business_breakdown(App& app, std::optional<std::string> day,
                                                                           std::optional<std::string> from,
                                                                           std::optional<std::string> to) {
    return business_report(app, day, from, to, [](store::Connection& c, const ReportScope& scope) {
        return narrowed(business::business_breakdown(c, scope.window.from, scope.window.to), scope);
    });
}

Result<std::vector<business::BusinessSettlementRow>> pos_business_settlement(App& app, std::optional<std::string> day,
                                                                             std::optional<std::string> from,
                                                                             std::optional<std::string> to) {
    return business_report(app, day, from, to, [](store::Connection& c, const ReportScope& scope) {
        return narrowed(business::business_settlement(c, scope.window.from, scope.window.to), scope);
    });
}

Result<std::vector<business::BusinessConsumptionRow>> pos_business_consumption(App& app, std::string source,
                                                                               std::optional<std::string> day,
                                                                               std::optional<std::string> from,
                                                                               std::optional<std::string> to) {
    // `source` is captured by reference, which holds because business_report returns only once the
    // lambda has run.
    return business_report(app, day, from, to, [&](store::Connection& c, const ReportScope& scope) {
        return narrowed(business::business_consumption(c, source, scope.window.from, scope.window.to), scope);
    });
}

Result<std::vector<business::BusinessStaffSalesRow>> pos_business_staff_sales(App& app, std::optional<std::string> day,
                                                                              std::optional<std::string> from,
                                                                              std::optional<std::string> to) {
    return business_report(app, day, from, to, [](store::Connection& c, const ReportScope& scope) {
        return narrowed(business::business_staff_sales(c, scope.window.from, scope.window.to), scope);
    });
}

Result<business::CrossAmendsReport> pos_business_cross_amends(App& app, std::optional<std::string> day,
                                                              std::optional<std::string> from,
                                                              std::optional<std::string> to) {
    return business_report(app, day, from, to, [](store::Connection& c, const ReportScope& scope) {
        return business::business_cross_amends(c, scope.window.from, scope.window.to);
    });
}

Result<business::CrossBasketReport> pos_business_cross_basket(App& app, std::optional<std::string> day,
                                                              std::optional<std::string> from,
                                                              std::optional<std::string> to) {
    return business_report(app, day, from, to, [](store::Connection& c, const ReportScope& scope) {
        return business::business_cross_basket(c, scope.window.from, scope.window.to);
    });
}

Result<std::vector<business::BusinessPaymentBreakdownRow>> pos_business_payment_breakdown(
    App& app, std::optional<std::string> day, std::optional<std::string> from, std::optional<std::string> to,
    std::optional<std::int64_t> business_id) {
    // Two filters apply in turn: `business_id` inside the query, then the cashier's business on
    // the rows. For a cashier held to business 2, asking for 2 keeps its rows, while asking for 3
    // fetches the rows of 3 and then drops them all.
    return business_report(app, day, from, to, [&](store::Connection& c, const ReportScope& scope) {
        // Asking for another business than the cashier's own gives nothing.
        return narrowed(business::business_payment_breakdown(c, scope.window.from, scope.window.to, business_id),
                        scope);
    });
}

Result<std::vector<reports::ProductProfitRow>> pos_business_product_profit(App& app, std::optional<std::string> day,
                                                                           std::optional<std::string> from,
                                                                           std::optional<std::string> to,
                                                                           std::optional<std::int64_t> business_id) {
    // Here the cashier's business replaces the requested one before the query, where the payment
    // breakdown filters afterwards. Held to business 2 and asking for 3, the query runs for 2 and
    // its rows come back, not an empty list; with no report business, the requested id, or none,
    // goes to the query. The closing `true` turns on stored_totals, so the totals are refreshed
    // before the snapshot.
    return business_report(
        app, day, from, to,
        [&](store::Connection& c, const ReportScope& scope) {
            // A cashier held to one business sees that one, whichever the screen asks for.
            return reports::product_sales_by_business(c, scope.window.from, scope.window.to,
                                                      scope.report_business ? scope.report_business : business_id);
        },
        true);
}

Result<std::vector<reports::CompanionUsageRow>> pos_business_companion_usage(App& app, std::optional<std::string> day,
                                                                             std::optional<std::string> from,
                                                                             std::optional<std::string> to) {
    return business_report(app, day, from, to, [](store::Connection& c, const ReportScope& scope) {
        // The kept rows keep what every business's box menus gave out of them.
        return narrowed(reports::companion_usage_report(c, scope.window.from, scope.window.to), scope);
    });
}

namespace {

// The cart, or null.
Result<nlohmann::ordered_json> cart_or_null(Result<std::optional<orders::CartDraft>> cart) {
    // Two layers are opened in turn. A failed Result stays a failure, whereas a successful Result
    // holding an empty optional becomes JSON null, so the screen can tell "no cart" from "could
    // not read the cart".
    if (!cart) return fail(std::move(cart.error()));
    if (!*cart) return nlohmann::ordered_json(nullptr);
    // The first star opens the Result and the second the optional; both were tested above, and the
    // order of those tests matters because an errored Result has no optional to look into.
    return nlohmann::ordered_json(**cart);
}

}  // namespace

Result<nlohmann::ordered_json> pos_cart_save(App& app, std::string mode, std::string lines_json) {
    // Saving goes through the same conversion as loading, so a save that leaves no draft behind
    // answers null and does not fail.
    return cart_or_null(
        unit(app, [&](store::Connection& c, SysTime now) { return orders::save_cart(c, mode, lines_json, now); }));
}

Result<nlohmann::ordered_json> pos_cart_load(App& app, std::string mode) {
    return cart_or_null(unit(app, [&](store::Connection& c) { return orders::cart_draft_active(c, mode); }));
}

Status pos_cart_clear(App& app, std::string mode) {
    return unit(app, [&](store::Connection& c) { return orders::cart_draft_delete_active(c, mode); });
}

Result<orders::CartDraft> pos_cart_park(App& app, std::string mode, std::string lines_json,
                                        std::optional<std::string> label) {
    // Parking gives a plain CartDraft where saving gives an optional one, so a success carries a
    // cart and cart_or_null is not needed. A missing label is handed on as null.
    return unit(app,
                [&](store::Connection& c, SysTime now) { return orders::park_cart(c, mode, lines_json, label, now); });
}

Result<std::vector<orders::CartDraft>> pos_cart_list_parked(App& app) {
    return unit(app, [](store::Connection& c) { return orders::parked_carts(c); });
}

std::int64_t pos_cart_parked_count(App& app) {
    auto counted = unit(app, [](store::Connection& c) -> Result<std::int64_t> { return orders::parked_cart_count(c); });
    // The return type has no room for an error, so a failed unit shows up as 0, the same as having
    // no parked carts. A caller that must tell the two apart can use the list, which does report
    // failures.
    return counted.value_or(0);
}

Result<orders::CartDraft> pos_cart_resume(App& app, std::int64_t id) {
    return unit(app, [&](store::Connection& c, SysTime now) { return orders::resume_cart(c, id, now); });
}

Status pos_cart_discard(App& app, std::int64_t id) {
    return unit(app, [&](store::Connection& c) { return orders::discard_cart(c, id); });
}

// Each brace list names the arguments in the order of the function's parameters after `app`;
// functions that take `app` alone have no list. `day`, `from` and `to` share one type, so putting
// two of them in the wrong order would compile and quietly give the report another window.
void register_business_commands(CommandTable& table) {
    table.task("pos_business_list", {"includeInactive"}, &pos_business_list);
    table.task("pos_business_is_multi", &pos_business_is_multi);
    table.task("pos_business_create", {"name", "shortCode", "color"}, &pos_business_create);
    table.task("pos_business_update", {"id", "name", "shortCode", "color", "isActive"}, &pos_business_update);
    table.task("pos_business_set_printer", {"id", "target"}, &pos_business_set_printer);
    table.task("pos_business_hourly", {"day", "from", "to"}, &pos_business_hourly);
    table.task("pos_business_verify", {"day", "from", "to"}, &pos_business_verify);
    table.task("pos_business_breakdown", {"day", "from", "to"}, &pos_business_breakdown);
    table.task("pos_business_settlement", {"day", "from", "to"}, &pos_business_settlement);
    table.task("pos_business_consumption", {"source", "day", "from", "to"}, &pos_business_consumption);
    table.task("pos_business_staff_sales", {"day", "from", "to"}, &pos_business_staff_sales);
    table.task("pos_business_cross_amends", {"day", "from", "to"}, &pos_business_cross_amends);
    table.task("pos_business_cross_basket", {"day", "from", "to"}, &pos_business_cross_basket);
    table.task("pos_business_payment_breakdown", {"day", "from", "to", "businessId"}, &pos_business_payment_breakdown);
    table.task("pos_business_product_profit", {"day", "from", "to", "businessId"}, &pos_business_product_profit);
    table.task("pos_business_companion_usage", {"day", "from", "to"}, &pos_business_companion_usage);
    table.task("pos_cart_save", {"mode", "linesJson"}, &pos_cart_save);
    table.task("pos_cart_load", {"mode"}, &pos_cart_load);
    table.task("pos_cart_clear", {"mode"}, &pos_cart_clear);
    table.task("pos_cart_park", {"mode", "linesJson", "label"}, &pos_cart_park);
    table.task("pos_cart_list_parked", &pos_cart_list_parked);
    table.task("pos_cart_parked_count", &pos_cart_parked_count);
    table.task("pos_cart_resume", {"id"}, &pos_cart_resume);
    table.task("pos_cart_discard", {"id"}, &pos_cart_discard);
}

}  // namespace tavolin::app
