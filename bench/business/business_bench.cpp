// The day close runs the per-business breakdown and the distribution check together under the store lock: for a
// busy day of the year of sales they must stay a few milliseconds, and a month's reports well under a second.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "bench/day/year_seed.hpp"
#include "core/pos/business/split.hpp"

namespace {

using namespace tavolin;

store::StoreHandle* year() { return &bench::shared_year_database(TAVOLIN_BENCH_CACHE_DIR); }

void breakdown_and_check(benchmark::State& state, const std::string& from, const std::string& to) {
    auto* store = year();
    auto guard = store->lock();
    for (auto _ : state) {
        auto rows = business::business_breakdown(guard.conn(), from, to);
        auto check = business::check_business_invariant(guard.conn(), from, to);
        if (!rows || !check) {
            state.SkipWithError((rows ? check.error() : rows.error()).full().c_str());
            return;
        }
        benchmark::DoNotOptimize(rows->size());
        benchmark::DoNotOptimize(check->ok);
    }
}

// A day in the middle of the year, from its opening to its close.
void BM_BreakdownAndCheck_OneDay(benchmark::State& state) {
    breakdown_and_check(state, "2025-07-01T05:00:00+00:00", "2025-07-01T21:00:00+00:00");
}

void BM_BreakdownAndCheck_Month(benchmark::State& state) {
    breakdown_and_check(state, "2025-07-01T00:00:00+00:00", "2025-07-31T23:59:59.999999999+00:00");
}

}  // namespace

BENCHMARK(BM_BreakdownAndCheck_OneDay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BreakdownAndCheck_Month)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
