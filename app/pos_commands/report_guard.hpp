#pragma once

// The commands that show the day's takings: their guard, then their reads on one committed snapshot.

#include <type_traits>
#include <utility>

#include "app/dispatch/command_helpers.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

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

}  // namespace tavolin::app
