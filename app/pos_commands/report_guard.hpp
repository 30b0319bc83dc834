#pragma once

// The commands that show the day's takings: their guard, then their reads on one committed snapshot.

#include <type_traits>
#include <utility>

#include "app/dispatch/command_helpers.hpp"
#include "core/config/logging.hpp"
#include "core/pos/reports/day_totals.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// Brings the closed days' stored report totals up to date before a long-range report reads them: a few days a
// unit, so a sale waits at most for a few days' rebuild. A failure is logged and the report reads the lines.
inline void refresh_report_totals(const store::StoreHandle& handle) {
    constexpr int kDaysPerUnit = 4;
    for (;;) {
        auto rebuilt = handle.with_unit([&](store::Connection& c) -> Result<int> {
            auto tx = store::Transaction::begin(c, store::Transaction::Mode::Immediate);
            if (!tx) return fail(std::move(tx.error()));
            auto n = reports::refresh_day_totals(c, kDaysPerUnit);
            if (!n) return fail(std::move(n.error()));
            if (auto s = tx->commit(); !s) return fail(std::move(s.error()));
            return *n;
        });
        if (!rebuilt) {
            log::warn("tavolin_dozadid_lib::pos_commands", "rapor toplamlari guncellenemedi: {:#}", rebuilt.error());
            return;
        }
        if (*rebuilt < kDaysPerUnit) return;
    }
}

// The reports guard (the cashier's permission, then the head office's flag) on the main connection, then `work` on
// one committed snapshot, all on the blocking pool: a long report never holds the store lock that sales wait for.
template <class F>
auto guarded_report_unit(App& app, F&& work) -> std::invoke_result_t<F, store::Connection&> {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    const store::StoreHandle& handle = **store;
    return app.runtime().run_blocking([&]() -> std::invoke_result_t<F, store::Connection&> {
        if (auto s = handle.with_unit(staff::require_report_view); !s) return fail(std::move(s.error()));
        return handle.with_report_snapshot(work);
    });
}

// The same for a report over stored day totals: they are brought up to date after the guard.
template <class F>
auto guarded_totals_report_unit(App& app, F&& work) -> std::invoke_result_t<F, store::Connection&> {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    const store::StoreHandle& handle = **store;
    return app.runtime().run_blocking([&]() -> std::invoke_result_t<F, store::Connection&> {
        if (auto s = handle.with_unit(staff::require_report_view); !s) return fail(std::move(s.error()));
        refresh_report_totals(handle);
        return handle.with_report_snapshot(work);
    });
}

}  // namespace tavolin::app
