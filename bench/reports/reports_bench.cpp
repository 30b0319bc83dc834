// The calendar-day report of a busy day of a year of sales, against its own statements run as bare SQL (its
// floor, in the same rounds); the VAT split of a month; and how long a cashier's unit of work waits for the store
// lock while the report runs on its snapshot.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bare_statements.hpp"
#include "bench/common/interleaved.hpp"
#include "bench/common/lock_probe.hpp"
#include "bench/day/year_seed.hpp"
#include "core/pos/reports/day_report.hpp"
#include "core/pos/reports/vat.hpp"

namespace {

using namespace tavolin;

store::StoreHandle* year() { return &bench::shared_year_database(TAVOLIN_BENCH_CACHE_DIR); }

constexpr const char* kBusyDay = "2025-07-05";

// The report and its floor in turns, so both see the same load. The floor is the report's own statements with
// their bound values written in, prepared beforehand and only stepped.
void BM_DayReport_BusyDayVsFloor(benchmark::State& state) {
    auto guard = year()->lock();
    store::Connection& c = guard.conn();
    bench::BareStatements statements(c, bench::statements_of(c, [&] { (void)reports::build_day_report(c, kBusyDay); }));
    bench::Interleaved run;
    for (auto _ : state) {
        const bool built = run.op(state, [&]() -> Status {
            auto r = reports::build_day_report(c, kBusyDay);
            if (!r) return fail(std::move(r.error()));
            benchmark::DoNotOptimize(r->total_revenue);
            return {};
        });
        if (!built || !run.floor(state, [&] { return statements.run(); })) break;
        run.end_iteration(state);
    }
    run.report(state);
    state.counters["statements"] = static_cast<double>(statements.size());
}

void BM_VatBreakdown_Month(benchmark::State& state) {
    auto guard = year()->lock();
    for (auto _ : state) {
        auto v = reports::vat_breakdown(guard.conn(), "2025-07-01", "2025-07-31", false);
        if (!v) {
            state.SkipWithError(v.error().full().c_str());
            return;
        }
        benchmark::DoNotOptimize(v->size());
    }
}

// A probe takes the store lock every millisecond while the report runs on its snapshot; the counter is the
// longest wait in milliseconds.
void BM_DayReport_LockWaitOfAProbe(benchmark::State& state) {
    auto* store = year();
    double worst = 0;
    for (auto _ : state) {
        Result<reports::EndOfDayReport> r = fail("");
        worst = std::max(worst, bench::longest_lock_wait_ms(*store, [&] {
                             r = store->with_report_snapshot(
                                 [](store::Connection& c) { return reports::build_day_report(c, kBusyDay); });
                         }));
        if (!r) {
            state.SkipWithError(r.error().full().c_str());
            return;
        }
    }
    state.counters["max_wait_ms"] = worst;
}

}  // namespace

BENCHMARK(BM_DayReport_BusyDayVsFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(bench::with_min_max);
BENCHMARK(BM_VatBreakdown_Month)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DayReport_LockWaitOfAProbe)->Unit(benchmark::kMillisecond);

TAVOLIN_BENCH_MAIN();
