/*
 * Runs the fiscal export, on request or as the background pass, and reads its counts. Both exports
 * run through run_blocking; the requested one then reads the counts in a unit of its own, so they
 * reflect the state after the export.
 */
#include "app/pos_commands/fiscal_commands.hpp"

#include "core/pos/store/store_handle.hpp"

namespace tavolin::app {

std::shared_ptr<FiscalFlushPass> fiscal_flush_pass() {
    // The pass captures nothing and fetches the store from `app` at each run, so a store that is
    // unavailable fails that run alone.
    return std::make_shared<FiscalFlushPass>(FiscalFlushPass{[](App& app) -> Status {
        auto store = shared_store(app);
        if (!store) return fail(std::move(store.error()));
        return app.runtime().run_blocking([&] { return fiscal::fiscal_flush_task(**store); });
    }});
}

Result<fiscal::FiscalCounts> pos_fiscal_flush(App& app) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    return app.runtime().run_blocking([&]() -> Result<fiscal::FiscalCounts> {
        // A failed export answers with its error and the counts are not read.
        if (auto run = fiscal::export_fiscal_events(**store); !run) return fail(std::move(run.error()));
        return (*store)->with_unit([](store::Connection& c) { return fiscal::fiscal_counts(c); });
    });
}

Result<fiscal::FiscalCounts> pos_fiscal_counts(App& app) {
    return blocking_unit(app, [](store::Connection& c) { return fiscal::fiscal_counts(c); });
}

void register_fiscal_commands(CommandTable& table) {
    table.task("pos_fiscal_flush", &pos_fiscal_flush);
    table.task("pos_fiscal_counts", &pos_fiscal_counts);
}

}  // namespace tavolin::app
