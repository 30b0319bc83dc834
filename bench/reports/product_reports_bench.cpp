// The product reports over a month and over the year of sales, each read through the report snapshot as the
// report commands run them: the filtered report (grouped by product, with the box drinks), product sales by
// business, companion usage and the tip pool; and how long a cashier's unit of work waits for the store lock
// meanwhile. Run with --benchmark_repetitions=N for min, median and max over N rounds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "bench/common/interleaved.hpp"
#include "bench/common/lock_probe.hpp"
#include "bench/day/year_seed.hpp"
#include "core/pos/reports/filtered_report.hpp"
#include "core/pos/reports/product_reports.hpp"
#include "core/pos/reports/sections.hpp"
#include "core/pos/reports/tip_pool.hpp"

namespace {

using namespace tavolin;

store::StoreHandle* year() { return &bench::shared_year_database(TAVOLIN_BENCH_CACHE_DIR); }

struct Range {
    const char* first;
    const char* last;
};
constexpr Range kMonth{"2025-07-01", "2025-07-31"};
constexpr Range kYear{"2025-01-01", "2025-12-31"};

// The range's window as the product reports take it: its first instant up to its last one.
std::pair<std::string, std::string> window_of(const Range& range) {
    auto w = reports::day_range_window(range.first, range.last);
    return w ? *w : std::pair<std::string, std::string>{};
}

template <class F>
void run_on_snapshot(benchmark::State& state, F&& report) {
    auto* store = year();
    for (auto _ : state) {
        auto r = store->with_report_snapshot(report);
        if (!r) {
            state.SkipWithError(r.error().full().c_str());
            return;
        }
        benchmark::DoNotOptimize(r->size());
    }
}

void BM_FilteredReport(benchmark::State& state, Range range) {
    reports::FilteredReportArgs args{.from_day = range.first, .to_day = range.last, .include_box_drinks = true};
    run_on_snapshot(state, [&](store::Connection& c) -> Result<std::vector<reports::FilteredReportRow>> {
        auto r = reports::build_filtered_report(c, args);
        if (!r) return fail(std::move(r.error()));
        return std::move(r->rows);
    });
}

void BM_ProductSalesByBusiness(benchmark::State& state, Range range) {
    const auto [start, end] = window_of(range);
    run_on_snapshot(
        state, [&](store::Connection& c) { return reports::product_sales_by_business(c, start, end, std::nullopt); });
}

void BM_CompanionUsage(benchmark::State& state, Range range) {
    const auto [start, end] = window_of(range);
    run_on_snapshot(state, [&](store::Connection& c) { return reports::companion_usage_report(c, start, end); });
}

void BM_TipPool(benchmark::State& state, Range range) {
    run_on_snapshot(
        state, [&](store::Connection& c) { return reports::distribute_tip_pool(c, range.first, range.last, "ciro"); });
}

// A probe takes the store lock every millisecond while the year's reports run on the snapshot; the counter is the
// longest wait in milliseconds.
void BM_ProductReports_LockWaitOfAProbe(benchmark::State& state) {
    auto* store = year();
    const auto [start, end] = window_of(kYear);
    double worst = 0;
    for (auto _ : state) {
        Status r;
        worst = std::max(worst, bench::longest_lock_wait_ms(*store, [&] {
                             r = store->with_report_snapshot([&](store::Connection& c) -> Status {
                                 reports::FilteredReportArgs args{
                                     .from_day = kYear.first, .to_day = kYear.last, .include_box_drinks = true};
                                 if (auto f = reports::build_filtered_report(c, args); !f)
                                     return fail(std::move(f.error()));
                                 if (auto p = reports::product_sales_by_business(c, start, end, std::nullopt); !p) {
                                     return fail(std::move(p.error()));
                                 }
                                 if (auto u = reports::companion_usage_report(c, start, end); !u)
                                     return fail(std::move(u.error()));
                                 if (auto t = reports::distribute_tip_pool(c, kYear.first, kYear.last, "ciro"); !t) {
                                     return fail(std::move(t.error()));
                                 }
                                 return {};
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

BENCHMARK_CAPTURE(BM_FilteredReport, Month, kMonth)->Unit(benchmark::kMillisecond)->Apply(bench::with_min_max);
BENCHMARK_CAPTURE(BM_FilteredReport, Year, kYear)->Unit(benchmark::kMillisecond)->Apply(bench::with_min_max);
BENCHMARK_CAPTURE(BM_ProductSalesByBusiness, Month, kMonth)->Unit(benchmark::kMillisecond)->Apply(bench::with_min_max);
BENCHMARK_CAPTURE(BM_ProductSalesByBusiness, Year, kYear)->Unit(benchmark::kMillisecond)->Apply(bench::with_min_max);
BENCHMARK_CAPTURE(BM_CompanionUsage, Month, kMonth)->Unit(benchmark::kMillisecond)->Apply(bench::with_min_max);
BENCHMARK_CAPTURE(BM_CompanionUsage, Year, kYear)->Unit(benchmark::kMillisecond)->Apply(bench::with_min_max);
BENCHMARK_CAPTURE(BM_TipPool, Month, kMonth)->Unit(benchmark::kMillisecond)->Apply(bench::with_min_max);
BENCHMARK(BM_ProductReports_LockWaitOfAProbe)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
