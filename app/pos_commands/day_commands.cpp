#include "app/pos_commands/day_commands.hpp"

#include <chrono>
#include <memory>
#include <utility>

#include "app/dispatch/command_helpers.hpp"
#include "core/pos/day/day_open.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/runtime/clock.hpp"

namespace tavolin::app {
namespace {

using Json = nlohmann::ordered_json;

}  // namespace

CommandAnswer pos_day_current(App& app) {
    auto store = shared_store(app);
    if (!store) return std::unexpected(store.error().full());
    auto open = app.runtime().run_blocking(
        [&] { return (*store)->with_unit([](store::Connection& c) { return day::open_day_session(c); }); });
    if (!open) return std::unexpected(open.error().full());
    return *open ? Json(**open) : Json(nullptr);
}

CommandAnswer pos_day_list(App& app, std::optional<std::int64_t> limit) {
    auto store = shared_store(app);
    if (!store) return std::unexpected(store.error().full());
    auto days =
        (*store)->with_unit([&](store::Connection& c) { return day::closed_day_sessions(c, limit.value_or(30)); });
    if (!days) return std::unexpected(days.error().full());
    return Json(*days);
}

Result<day::DaySession> pos_day_open(App& app, double opening_float, std::optional<std::string> note) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    const SysTime now = now_of(app);
    return app.runtime().run_blocking([&] {
        return (*store)->with_unit([&](store::Connection& c) { return day::open_day(c, opening_float, note, now); });
    });
}

void register_day_commands(CommandTable& table) {
    table.task("pos_day_current", &pos_day_current);
    table.task("pos_day_list", {"limit"}, &pos_day_list);
    table.task("pos_day_open", {"openingFloat", "note"}, &pos_day_open);
}

}  // namespace tavolin::app
