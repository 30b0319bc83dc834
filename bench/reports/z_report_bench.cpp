// The Z report of a busy day session (≈ 410 orders) of a year of sales, interleaved with the plain set-based queries
// of the day's sums, prepared beforehand (its floor); and how long a cashier's unit of work
// waits for the store lock while the live Z of the open day runs on its report snapshot.
//
// Run with --benchmark_repetitions=N: each repetition is one round; op_us, floor_us and ratio are per round.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/common/day_aggregate.hpp"
#include "bench/common/interleaved.hpp"
#include "bench/common/lock_probe.hpp"
#include "bench/day/year_seed.hpp"
#include "core/pos/reports/z_report.hpp"

namespace {

using namespace tavolin;

store::StoreHandle& year() { return bench::shared_year_database(TAVOLIN_BENCH_CACHE_DIR); }

struct Session {
    std::string opened_at;
    std::optional<std::string> closed_at;
};

// The day session of a busy summer Saturday, and the last one, treated as the open day.
Session session_of(store::Connection& c, std::string_view sql) {
    auto rows = c.query_rows<std::string, std::optional<std::string>>(sql);
    if (!rows || rows->empty()) {
        std::fprintf(stderr, "day session: %s\n", rows ? "none" : rows.error().full().c_str());
        std::exit(1);
    }
    auto& [opened, closed] = rows->front();
    return {opened, closed};
}

void BM_ZReport_BusyDaySessionVsFloor(benchmark::State& state) {
    auto guard = year().lock();
    store::Connection& c = guard.conn();
    const Session busy = session_of(c,
                                    "SELECT opened_at, closed_at FROM day_sessions "
                                    "WHERE opened_at >= '2025-07-05' ORDER BY opened_at LIMIT 1");
    const auto orders = c.query_value<std::int64_t>(
        "SELECT COUNT(*) FROM orders WHERE created_at >= ?1 AND created_at < ?2", busy.opened_at, busy.closed_at);
    bench::DayAggregateQueries floor(c, busy.opened_at, busy.closed_at);
    bench::Interleaved run;
    for (auto _ : state) {
        const bool built = run.op(state, [&]() -> Status {
            auto r = reports::build_z_report(c, busy.opened_at, busy.closed_at);
            if (!r) return fail(std::move(r.error()));
            benchmark::DoNotOptimize(r->net_revenue);
            return {};
        });
        if (!built || !run.floor(state, [&] { return floor.run(); })) break;
        run.end_iteration(state);
    }
    run.report(state);
    state.counters["orders"] = orders && *orders ? static_cast<double>(**orders) : 0;
    state.counters["queries"] = static_cast<double>(floor.size());
}

// A probe takes the store lock every millisecond while the live Z of the open day runs on its snapshot; the
// counter is the longest wait of the round in milliseconds.
void BM_ZReport_LiveLockWaitOfAProbe(benchmark::State& state) {
    store::StoreHandle& store = year();
    const Session open = [&] {
        auto guard = store.lock();
        Session s = session_of(guard.conn(), "SELECT opened_at, closed_at FROM day_sessions ORDER BY id DESC LIMIT 1");
        s.closed_at.reset();
        return s;
    }();
    double worst = 0;
    for (auto _ : state) {
        Result<reports::EndOfDayReport> r = fail("");
        worst = std::max(worst, bench::longest_lock_wait_ms(store, [&] {
                             r = store.with_report_snapshot([&](store::Connection& c) {
                                 return reports::build_z_report(c, open.opened_at, open.closed_at);
                             });
                         }));
        if (!r) {
            state.SkipWithError(r.error().full().c_str());
            return;
        }
    }
    state.counters["max_wait_ms"] = worst;
}

}  // namespace

BENCHMARK(BM_ZReport_BusyDaySessionVsFloor)->Apply(bench::with_min_max)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZReport_LiveLockWaitOfAProbe)->Apply(bench::with_min_max)->Unit(benchmark::kMillisecond);

TAVOLIN_BENCH_MAIN();
