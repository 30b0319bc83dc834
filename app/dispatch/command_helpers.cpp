/*
 * Gives command handlers the shared store and clock and starts the work that follows a commit. The
 * objects come from the application state, and a missing one is an ordinary case: the helper then
 * returns an error, falls back or does nothing. The two spawn functions queue a task and log its
 * failures instead of returning them.
 */
#include "app/dispatch/command_helpers.hpp"

#include <fmt/format.h>

#include <exception>
#include <string_view>

#include "core/agent/agent_handle.hpp"
#include "core/config/logging.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/pos/store/store_handle.hpp"

namespace tavolin::app {
namespace {

constexpr std::string_view kLogTarget = "tavolin_dozadid_lib::dispatch";

}  // namespace

Result<std::shared_ptr<store::StoreHandle>> shared_store(App& app) {
    auto handle = app.state().get<store::StoreHandle>();
    if (!handle) return fail("veritabanı açık değil");
    return handle;
}

// The state is searched by exact type, so a test's clock has to be put as a shared_ptr<Clock>;
// under its own derived type it would not be found and the wall clock would answer.
std::shared_ptr<const Clock> clock_of(App& app) {
    if (auto clock = app.state().get<Clock>()) return clock;
    // The wall clock lasts as long as the program: a pointer that owns nothing.
    return std::shared_ptr<const Clock>(std::shared_ptr<const Clock>(), &staff::system_clock());
}

SysTime now_of(App& app) { return clock_of(app)->now(); }

std::string current_business_day(App& app) {
    auto store = app.state().get<store::StoreHandle>();
    if (!store) return store::today_in_business_tz();
    return store->with_unit([](store::Connection& conn) { return store::business_day(conn); });
}

void spawn_background_sync(App& app) {
    auto pass = app.state().get<BackgroundSyncPass>();
    auto images = app.state().get<BackgroundImageRun>();
    const bool has_pass = pass && pass->run;
    const bool has_images = images && images->run;
    if (!has_pass && !has_images) return;
    auto agent = app.state().get<agent::AgentHandle>();
    if (!agent) return;
    auto config = agent->config();
    if (!config || !config::is_paired(*config)) return;
    // The task owns its shared pointers and its configuration, so they last until it ends, but it
    // holds `app` by reference: the application must outlive it.
    app.runtime().post([&app, pass, images, has_pass, has_images, config = std::move(*config)] {
        if (has_pass) {
            if (auto done = pass->run(app, config); !done) {
                log::warn(kLogTarget, "pos sync push hatasi: {}", done.error().message());
            }
        }
        if (has_images) images->run(app);
    });
}

void log_swallowed_print(std::string_view what, const std::string& error) {
    log::warn(kLogTarget, "{}: {}", what, error);
}

void spawn_fiscal_flush(App& app) {
    auto pass = app.state().get<FiscalFlushPass>();
    if (!pass || !pass->run) return;
    // A task that could not be queued is logged below. Inside, exceptions are caught so that none
    // leaves the task.
    const bool queued = app.runtime().post([&app, pass] {
        try {
            if (auto done = pass->run(app); !done) {
                log::warn(kLogTarget, "mali olay flush hatasi (yutuldu): {:#}", done.error());
            }
        } catch (const std::exception& e) {
            log::warn(kLogTarget, "mali olay flush gorevi calismadi (yutuldu): {}", e.what());
        } catch (...) {
            log::warn(kLogTarget, "mali olay flush gorevi calismadi (yutuldu): {}", "bilinmeyen hata");
        }
    });
    if (!queued) log::warn(kLogTarget, "mali olay flush gorevi calismadi (yutuldu): {}", "program kapaniyor");
}

}  // namespace tavolin::app
