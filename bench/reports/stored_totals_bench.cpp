// The long-range reports over a year of closed days once their stored totals are in place: the filtered report
// for a month and for the year, and product sales by business for the year, each against the same report read
// from the lines alone (the stored totals set aside), in turns op by op; and what storing one day's totals costs,
// the share the day close adds. The kept year gets its totals on the first run.
//
// Run with --benchmark_repetitions=N: each repetition is one round; op_us, floor_us and ratio are per round, the
// "floor" here being the lines.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "bench/common/interleaved.hpp"
#include "bench/day/year_seed.hpp"
#include "core/pos/reports/day_totals.hpp"
#include "core/pos/reports/filtered_report.hpp"
#include "core/pos/reports/product_reports.hpp"
#include "core/pos/reports/sections.hpp"

namespace {

using namespace tavolin;

store::StoreHandle& year() {
    static store::StoreHandle& handle = [] -> store::StoreHandle& {
        auto& h = bench::shared_year_database(TAVOLIN_BENCH_CACHE_DIR);
        const auto begun = std::chrono::steady_clock::now();
        int days = 0;
        auto s = h.with_unit([&](store::Connection& c) -> Status {
            auto tx = store::Transaction::begin(c, store::Transaction::Mode::Immediate);
            if (!tx) return fail(std::move(tx.error()));
            auto n = reports::refresh_day_totals(c, 100000);
            if (!n) return fail(std::move(n.error()));
            days = *n;
            return tx->commit();
        });
        if (!s) {
            std::fprintf(stderr, "stored totals bench: %s\n", s.error().full().c_str());
            std::exit(1);
        }
        if (days > 0) {
            std::fprintf(stderr, "stored totals bench: %d days built in %.0f ms\n", days,
                         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count());
        }
        return h;
    }();
    return handle;
}

struct Range {
    const char* first;
    const char* last;
};
constexpr Range kMonth{"2025-07-01", "2025-07-31"};
constexpr Range kYear{"2025-01-01", "2025-12-31"};

// The report on a snapshot with the stored totals, and on another with them set aside, in turns.
template <class F>
void stored_against_lines(benchmark::State& state, F&& report) {
    auto& store = year();
    bench::Interleaved run;
    for (auto _ : state) {
        const bool ok = run.op(state, [&]() -> Status { return store.with_report_snapshot(report); });
        if (!ok || !run.floor(state, [&]() -> Status {
                return store.with_unit([&](store::Connection& c) -> Status {
                    if (auto s = c.exec("SAVEPOINT lines_only; UPDATE report_day_state SET fresh = 0"); !s) return s;
                    Status r = report(c);
                    (void)c.exec("ROLLBACK TO lines_only; RELEASE lines_only");
                    return r;
                });
            })) {
            break;
        }
        run.end_iteration(state);
    }
    run.report(state);
}

void BM_StoredTotals_FilteredReport(benchmark::State& state, Range range) {
    const reports::FilteredReportArgs args{.from_day = range.first, .to_day = range.last, .include_box_drinks = true};
    stored_against_lines(state, [&](store::Connection& c) -> Status {
        auto r = reports::build_filtered_report(c, args);
        if (!r) return fail(std::move(r.error()));
        benchmark::DoNotOptimize(r->total_revenue);
        return {};
    });
}

void BM_StoredTotals_ProductSalesByBusiness(benchmark::State& state, Range range) {
    auto w = reports::day_range_window(range.first, range.last);
    const auto window = w ? *w : std::pair<std::string, std::string>{};
    stored_against_lines(state, [&](store::Connection& c) -> Status {
        auto r = reports::product_sales_by_business(c, window.first, window.second, std::nullopt);
        if (!r) return fail(std::move(r.error()));
        benchmark::DoNotOptimize(r->size());
        return {};
    });
}

// One busy day's totals written again, as the close writes them, rolled back each time.
void BM_StoredTotals_StoreOneDay(benchmark::State& state) {
    auto& store = year();
    for (auto _ : state) {
        auto s = store.with_unit([](store::Connection& c) -> Status {
            if (auto b = c.exec("SAVEPOINT one_day"); !b) return b;
            Status r = reports::store_day_totals(c, "2025-07-05");
            (void)c.exec("ROLLBACK TO one_day; RELEASE one_day");
            return r;
        });
        if (!s) {
            state.SkipWithError(s.error().full().c_str());
            return;
        }
    }
}

}  // namespace

BENCHMARK_CAPTURE(BM_StoredTotals_FilteredReport, Month, kMonth)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(bench::with_min_max);
BENCHMARK_CAPTURE(BM_StoredTotals_FilteredReport, Year, kYear)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Apply(bench::with_min_max);
BENCHMARK_CAPTURE(BM_StoredTotals_ProductSalesByBusiness, Year, kYear)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Apply(bench::with_min_max);
BENCHMARK(BM_StoredTotals_StoreOneDay)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
