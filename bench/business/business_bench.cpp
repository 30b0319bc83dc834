// The day close runs the per-business breakdown and the distribution check together under the store lock: for a
// busy day of the year of sales they must stay a few milliseconds, and a month's reports well under a second. The
// per-business reports run as their commands run them, on a committed snapshot: a day within 50 ms, a month within
// 300 ms, and a cashier's unit of work never waits 50 ms for the store lock meanwhile. The year is reported too,
// with no bound.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <string>

#include "bench/common/interleaved.hpp"
#include "bench/common/lock_probe.hpp"
#include "bench/day/year_seed.hpp"
#include "core/pos/business/reports.hpp"
#include "core/pos/business/split.hpp"
#include "core/pos/reports/product_reports.hpp"

namespace {

using namespace tavolin;

store::StoreHandle* year() { return &bench::shared_year_database(TAVOLIN_BENCH_CACHE_DIR); }

// A day in the middle of the year, from its opening to its close, and its month.
const std::string kDayFrom = "2025-07-01T05:00:00+00:00";
const std::optional<std::string> kDayTo = "2025-07-01T21:00:00+00:00";
const std::string kMonthFrom = "2025-07-01T00:00:00+00:00";
const std::optional<std::string> kMonthTo = "2025-07-31T23:59:59.999999999+00:00";
const std::string kYearFrom = "2025-01-01T00:00:00+00:00";
const std::optional<std::string> kYearTo = "2025-12-31T23:59:59.999999999+00:00";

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

void BM_BreakdownAndCheck_OneDay(benchmark::State& state) { breakdown_and_check(state, kDayFrom, *kDayTo); }

void BM_BreakdownAndCheck_Month(benchmark::State& state) { breakdown_and_check(state, kMonthFrom, *kMonthTo); }

// One of the per-business reports over the window.
enum class Report {
    hourly,
    breakdown,
    settlement,
    consumption,
    staff_sales,
    cross_amends,
    cross_basket,
    payment_breakdown,
    product_profit,
    companion_usage,
};

Result<std::size_t> run_report(store::Connection& c, Report report, const std::string& from,
                               const std::optional<std::string>& to) {
    auto rows_of = [](auto rows) -> Result<std::size_t> {
        if (!rows) return fail(std::move(rows.error()));
        return rows->size();
    };
    switch (report) {
        case Report::hourly:
            return rows_of(business::business_hourly(c, from, to));
        case Report::breakdown:
            return rows_of(business::business_breakdown(c, from, to));
        case Report::consumption:
            return rows_of(business::business_consumption(c, "personel", from, to));
        case Report::staff_sales:
            return rows_of(business::business_staff_sales(c, from, to));
        case Report::cross_amends: {
            auto amends = business::business_cross_amends(c, from, to);
            if (!amends) return fail(std::move(amends.error()));
            return amends->rows.size();
        }
        case Report::cross_basket: {
            auto basket = business::business_cross_basket(c, from, to);
            if (!basket) return fail(std::move(basket.error()));
            return static_cast<std::size_t>(basket->total_orders);
        }
        case Report::payment_breakdown:
            return rows_of(business::business_payment_breakdown(c, from, to, std::nullopt));
        case Report::product_profit:
            return rows_of(reports::product_sales_by_business(c, from, to, std::nullopt));
        case Report::companion_usage:
            return rows_of(reports::companion_usage_report(c, from, to));
        case Report::settlement:
            break;
    }
    return rows_of(business::business_settlement(c, from, to));
}

// The report on its snapshot, as the command runs it; the counter is the probe's longest wait for the store lock.
void report_on_snapshot(benchmark::State& state, Report report, const std::string& from,
                        const std::optional<std::string>& to) {
    auto* store = year();
    double worst = 0;
    for (auto _ : state) {
        Result<std::size_t> rows = fail("");
        worst = std::max(worst, bench::longest_lock_wait_ms(*store, [&] {
                             rows = store->with_report_snapshot(
                                 [&](store::Connection& c) { return run_report(c, report, from, to); });
                         }));
        if (!rows) {
            state.SkipWithError(rows.error().full().c_str());
            return;
        }
        benchmark::DoNotOptimize(*rows);
        state.counters["rows"] = static_cast<double>(*rows);
    }
    state.counters["max_lock_wait_ms"] = worst;
}

void BM_Hourly_OneDay(benchmark::State& state) { report_on_snapshot(state, Report::hourly, kDayFrom, kDayTo); }
void BM_Hourly_Month(benchmark::State& state) { report_on_snapshot(state, Report::hourly, kMonthFrom, kMonthTo); }
void BM_Breakdown_OneDay(benchmark::State& state) { report_on_snapshot(state, Report::breakdown, kDayFrom, kDayTo); }
void BM_Breakdown_Month(benchmark::State& state) { report_on_snapshot(state, Report::breakdown, kMonthFrom, kMonthTo); }
void BM_Settlement_OneDay(benchmark::State& state) { report_on_snapshot(state, Report::settlement, kDayFrom, kDayTo); }
void BM_Settlement_Month(benchmark::State& state) {
    report_on_snapshot(state, Report::settlement, kMonthFrom, kMonthTo);
}

// The reports of cashiers, consumption, cross-business orders, ways of paying and products, over a day, a month and
// the year; the argument is the Report.
void BM_Report_OneDay(benchmark::State& state) {
    report_on_snapshot(state, static_cast<Report>(state.range(0)), kDayFrom, kDayTo);
}
void BM_Report_Month(benchmark::State& state) {
    report_on_snapshot(state, static_cast<Report>(state.range(0)), kMonthFrom, kMonthTo);
}
void BM_Report_Year(benchmark::State& state) {
    report_on_snapshot(state, static_cast<Report>(state.range(0)), kYearFrom, kYearTo);
}

void eight_reports(benchmark::internal::Benchmark* b) {
    b->ArgName("report");
    for (Report r :
         {Report::settlement, Report::consumption, Report::staff_sales, Report::cross_amends, Report::cross_basket,
          Report::payment_breakdown, Report::product_profit, Report::companion_usage}) {
        b->Arg(static_cast<int>(r));
    }
    b->Unit(benchmark::kMillisecond)->Apply(bench::with_min_max);
}

}  // namespace

BENCHMARK(BM_Report_OneDay)->Apply(eight_reports);
BENCHMARK(BM_Report_Month)->Apply(eight_reports);
BENCHMARK(BM_Report_Year)->Apply(eight_reports)->Iterations(1);

BENCHMARK(BM_BreakdownAndCheck_OneDay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BreakdownAndCheck_Month)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hourly_OneDay)->Unit(benchmark::kMillisecond)->Apply(bench::with_min_max);
BENCHMARK(BM_Hourly_Month)->Unit(benchmark::kMillisecond)->Apply(bench::with_min_max);
BENCHMARK(BM_Breakdown_OneDay)->Unit(benchmark::kMillisecond)->Apply(bench::with_min_max);
BENCHMARK(BM_Breakdown_Month)->Unit(benchmark::kMillisecond)->Apply(bench::with_min_max);
BENCHMARK(BM_Settlement_OneDay)->Unit(benchmark::kMillisecond)->Apply(bench::with_min_max);
BENCHMARK(BM_Settlement_Month)->Unit(benchmark::kMillisecond)->Apply(bench::with_min_max);

BENCHMARK_MAIN();
