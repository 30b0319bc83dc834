#pragma once

// Small operations that command handlers of many areas share. The guards themselves live with the staff rules
// (core/pos/staff/guards.hpp: require_capability, require_staff_permission) and new identifiers with the other
// ids (core/util/ids.hpp: new_uid); they run under the caller's hold of the connection lock.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/dispatch/app.hpp"
#include "core/config/config.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// The database of the application state, or "veritabanı açık değil" when the program has none open.
Result<std::shared_ptr<store::StoreHandle>> shared_store(App& app);

// The clock the application state carries (a test's fake one), else the wall clock. The pointer keeps it alive.
std::shared_ptr<const Clock> clock_of(App& app);
// Its time now.
SysTime now_of(App& app);

namespace detail {

// What one unit's body returns: it takes the connection, and the time now or the clock when it asks for one.
template <class F>
auto unit_body_result() {
    if constexpr (std::is_invocable_v<F&, store::Connection&>) {
        return std::type_identity<std::invoke_result_t<F&, store::Connection&>>{};
    } else if constexpr (std::is_invocable_v<F&, store::Connection&, SysTime>) {
        return std::type_identity<std::invoke_result_t<F&, store::Connection&, SysTime>>{};
    } else {
        return std::type_identity<std::invoke_result_t<F&, store::Connection&, const Clock&>>{};
    }
}
template <class F>
using unit_body_t = typename decltype(unit_body_result<F>())::type;

// A body that cannot fail answers as a Result, so that the missing store has somewhere to go.
template <class R>
struct as_result {
    using type = Result<R>;
};
template <class T, class E>
struct as_result<std::expected<T, E>> {
    using type = std::expected<T, E>;
};
template <class F>
using unit_result_t = typename as_result<unit_body_t<F>>::type;

// The time is read once, before the lock is taken.
template <class F>
unit_body_t<F> run_unit(App& app, const store::StoreHandle& store, F& fn) {
    if constexpr (std::is_invocable_v<F&, store::Connection&>) {
        return store.with_unit(fn);
    } else if constexpr (std::is_invocable_v<F&, store::Connection&, SysTime>) {
        const SysTime now = now_of(app);
        return store.with_unit([&](store::Connection& c) { return fn(c, now); });
    } else {
        const auto clock = clock_of(app);
        return store.with_unit([&](store::Connection& c) { return fn(c, *clock); });
    }
}

}  // namespace detail

// One unit of work under the store lock: fn(conn), fn(conn, now) or fn(conn, clock) with the program's clock.
// Without a database: "veritabanı açık değil". For a short unit, run on the calling worker.
template <class F>
detail::unit_result_t<F> unit(App& app, F&& fn) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    return detail::run_unit(app, **store, fn);
}

// The same on the blocking pool, for a unit of many statements or a long read: the pool, not the shared workers,
// bounds how many long units of database work run at once (the calling worker waits for it).
template <class F>
detail::unit_result_t<F> blocking_unit(App& app, F&& fn) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    return app.runtime().run_blocking([&] { return detail::run_unit(app, **store, fn); });
}

// The business day ("%Y-%m-%d"): the open day's opening date, else today, in the business time zone. Takes the
// store's lock itself, so the caller must not hold it. Without a database: today.
std::string current_business_day(App& app);

// One sync pass over the store with a configuration, as the cloud sync area runs it. Registered in the application
// state by that area; until then a sync request has nothing to run.
struct BackgroundSyncPass {
    std::function<Status(App&, const config::Config&)> run;
};

// The product-picture run that follows a background sync pass, registered by the picture commands.
struct BackgroundImageRun {
    std::function<void(App&)> run;
};

// The background sync that a command asks for after a committed change: returns at once. Nothing happens while
// the print agent holds no paired configuration; otherwise the registered pass runs as a task of its own, and a
// failure is only written to standard error as "pos sync push hatasi: <message>", since the outbox keeps its rows
// for the next pass. The picture run follows in the same task, whether the pass succeeded or not and also while
// no pass is registered.
void spawn_background_sync(App& app);

// A change that committed asks for the background sync, once the store lock is let go; a failure asks for none.
template <class R>
R sync_after(App& app, R result) {
    if (result) spawn_background_sync(app);
    return result;
}

// A print that follows a commit, run once the store lock is let go: the change stands either way, so a failure is
// only logged as "<what>: <the printer's text>" (the print log holds its row). print() returns a PrintResult.
void log_swallowed_print(std::string_view what, const std::string& error);
template <class F>
void print_after_commit(std::string_view what, F&& print) {
    if (auto printed = std::forward<F>(print)(); !printed) log_swallowed_print(what, printed.error());
}

// One export of the pending fiscal events, registered in the application state by the fiscal export; until then
// a flush request has nothing to run.
struct FiscalFlushPass {
    std::function<Status(App&)> run;
};

// The fiscal export that a sale asks for after its commit: returns at once and runs the export as a task of its
// own; a failure is only written to standard error as "mali olay flush hatasi (yutuldu): <message>", and a task
// that throws or cannot be queued as "mali olay flush gorevi calismadi (yutuldu): <cause>", since the events stay
// pending for the next export.
void spawn_fiscal_flush(App& app);

}  // namespace tavolin::app
