/*
 * Opens the cash drawer and reports the openings made without a sale. A manual opening takes three
 * steps: a first store unit records the row, the drawer is pulsed with the lock free, and a second
 * unit confirms the row or, after a failed pulse, deletes it. Because the row comes first, a
 * failed record leaves the drawer shut.
 */
#include "app/pos_commands/drawer_commands.hpp"

#include <fmt/format.h>

#include <utility>

#include "app/dispatch/command_helpers.hpp"
#include "app/pos_commands/printing_commands.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/agent/current_config.hpp"
#include "core/config/logging.hpp"
#include "core/pos/day/drawer_events.hpp"
#include "core/pos/staff/guards.hpp"

namespace tavolin::app {
namespace {

constexpr std::string_view kLogTarget = "tavolin_dozadid_lib::pos_commands";

config::Config config_of(App& app) {
    auto agent = app.state().get<agent::AgentHandle>();
    return agent::current_config(agent.get());
}

}  // namespace

Result<nlohmann::ordered_json> pos_open_drawer(App& app) {
    if (auto opened = open_cash_drawer(app, config_of(app)); !opened) return fail(opened.error());
    return nullptr;
}

Result<nlohmann::ordered_json> pos_open_drawer_manual(App& app, std::string reason, std::optional<std::string> note) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    // One reading of the clock serves both the row and its confirmation, so a slow printer does
    // not shift the time between them.
    const SysTime now = now_of(app);
    auto event =
        (*store)->with_unit([&](store::Connection& c) { return day::record_manual_opening(c, reason, note, now); });
    if (!event) return fail(std::move(event.error()));

    // The printer may take its time: the lock is free meanwhile.
    if (auto opened = open_cash_drawer(app, config_of(app)); !opened) {
        // `*event` is what the recording step returned, so the removal targets this opening's row
        // and not simply the latest one.
        auto removed = (*store)->with_unit([&](store::Connection& c) { return day::delete_drawer_event(c, *event); });
        if (!removed) {
            log::warn(kLogTarget, "cekmece kick hatasinda drawer_events satiri geri alinamadi: {}",
                      removed.error().full());
        }
        return fail(fmt::format("Çekmece açılamadı (no-sale kaydı geri alındı): {}", opened.error()));
    }
    (*store)->with_unit([&](store::Connection& c) { day::confirm_manual_opening(c, *event, now); });
    return nullptr;
}

Result<nlohmann::ordered_json> pos_drawer_no_sale_report(App& app) {
    auto report = unit(app, [&](store::Connection& c) -> Result<day::NoSaleReport> {
        // The permission is checked in the same unit and ahead of the query, so a refused user
        // leaves before any report is read.
        if (auto s = staff::require_report_view(c); !s) return fail(std::move(s.error()));
        return day::no_sale_report(c);
    });
    if (!report) return fail(std::move(report.error()));
    return day::to_json(*report);
}

void register_drawer_commands(CommandTable& table) {
    // Both commands that pulse the drawer go through the printer and are registered as printing;
    // the report only reads the store.
    table.printing("pos_open_drawer", &pos_open_drawer);
    table.printing("pos_open_drawer_manual", {"reason", "note"}, &pos_open_drawer_manual);
    table.task("pos_drawer_no_sale_report", &pos_drawer_no_sale_report);
}

}  // namespace tavolin::app
