// The day's reports on a year of sales, each as the command runs it under the store lock: the day report of the
// last day while it is open (the live build) against the plain set-based queries of the day's sums (its floor), of a
// closed day (its stored snapshot), the Z print's gathering, and the filtered sales report over one month and over the
// year. The kept year is left as it was: the last day is treated as open by leaving out its close.
//
// Run with --benchmark_repetitions=N: each repetition is one round; op_us, floor_us and ratio are per round.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench/common/day_aggregate.hpp"
#include "bench/common/interleaved.hpp"
#include "bench/day/year_seed.hpp"
#include "core/pos/business/business.hpp"
#include "core/pos/business/split.hpp"
#include "core/pos/reports/cash_reckoning.hpp"
#include "core/pos/reports/end_of_day_report.hpp"
#include "core/pos/reports/filtered_report.hpp"
#include "core/pos/reports/product_reports.hpp"
#include "core/pos/reports/z_report.hpp"
#include "core/pos/reports/z_snapshot.hpp"
#include "core/pos/store/day_records.hpp"

namespace {

using namespace tavolin;

store::StoreHandle& year() { return bench::shared_year_database(TAVOLIN_BENCH_CACHE_DIR); }

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "day report bench: %s\n", what.c_str());
    std::exit(1);
}

// The last day of the year, open (its close left out) or as closed.
store::DaySession last_day(bool open) {
    auto day = year().with_unit([](store::Connection& c) -> Result<store::DaySession> {
        auto id = c.query_value<std::int64_t>("SELECT MAX(id) FROM day_sessions");
        if (!id) return fail(std::move(id.error()));
        return store::day_session_by_id(c, id->value_or(0));
    });
    if (!day) die(day.error().full());
    if (open) day->closed_at.reset();
    return *day;
}

// What pos_day_report does under the lock.
Status day_report(store::Connection& c, const store::DaySession& day) {
    auto report = reports::read_z_snapshot(c, day);
    if (!report) return fail(std::move(report.error()));
    if (auto moves = reports::cash_movements_net_between(c, day.opened_at, day.closed_at)) {
        report->cash_movements_net = *moves;
    }
    benchmark::DoNotOptimize(reports::end_of_day_report_json(*report));
    return {};
}

void BM_DayReport_OpenDayVsFloor(benchmark::State& state) {
    const auto day = last_day(true);
    std::optional<bench::DayAggregateQueries> floor;
    {
        auto guard = year().lock();
        floor.emplace(guard.conn(), day.opened_at, day.closed_at);
    }
    bench::Interleaved run;
    for (auto _ : state) {
        if (!run.op(state,
                    [&] { return year().with_unit([&](store::Connection& c) { return day_report(c, day); }); })) {
            break;
        }
        if (!run.floor(state, [&] { return year().with_unit([&](store::Connection&) { return floor->run(); }); })) {
            break;
        }
        run.end_iteration(state);
    }
    run.report(state);
    state.counters["queries"] = static_cast<double>(floor->size());
}

// The kept year's days hold a stub for a snapshot, which would be rebuilt: the last day's whole report is written
// in a transaction that is rolled back afterwards.
void BM_DayReport_ClosedDaySnapshot(benchmark::State& state) {
    const auto day = last_day(false);
    auto stored = year().with_unit([&](store::Connection& c) -> Status {
        if (auto s = c.exec("BEGIN"); !s) return s;
        auto report = reports::build_z_report(c, day.opened_at, day.closed_at);
        if (!report) return fail(std::move(report.error()));
        return c.execute("UPDATE day_sessions SET z_snapshot_json = ?1 WHERE id = ?2",
                         reports::serialize_end_of_day_report(*report), day.id);
    });
    if (!stored) die(stored.error().full());
    for (auto _ : state) {
        auto s = year().with_unit([&](store::Connection& c) { return day_report(c, day); });
        if (!s) {
            state.SkipWithError(s.error().full().c_str());
            break;
        }
    }
    if (auto s = year().with_unit([](store::Connection& c) { return c.exec("ROLLBACK"); }); !s) die(s.error().full());
}

// The Z print's work under the lock for the open last day: the report, the live expected cash, the business lists.
void BM_ZPrint_GatheringOfTheOpenDay(benchmark::State& state) {
    const auto day = last_day(true);
    for (auto _ : state) {
        auto s = year().with_unit([&](store::Connection& c) -> Status {
            auto report = reports::read_z_snapshot(c, day);
            if (!report) return fail(std::move(report.error()));
            auto parts = reports::cash_parts_between(c, day.opened_at, std::nullopt);
            if (!parts) return fail(std::move(parts.error()));
            benchmark::DoNotOptimize(reports::expected_cash(day.opening_float, *parts));
            if (business::active_business_count(c) >= 2) {
                benchmark::DoNotOptimize(business::business_breakdown(c, day.opened_at, day.closed_at));
                benchmark::DoNotOptimize(reports::product_sales_by_business(c, day.opened_at, day.closed_at, {}));
            }
            benchmark::DoNotOptimize(*report);
            return {};
        });
        if (!s) {
            state.SkipWithError(s.error().full().c_str());
            return;
        }
    }
}

// Arg 0: December; arg 1: the whole year.
void BM_FilteredReport(benchmark::State& state) {
    reports::FilteredReportArgs args;
    args.from_day = state.range(0) == 0 ? "2025-12-01" : "2025-01-01";
    args.to_day = "2025-12-31";
    for (auto _ : state) {
        auto report = year().with_unit([&](store::Connection& c) { return reports::build_filtered_report(c, args); });
        if (!report) {
            state.SkipWithError(report.error().full().c_str());
            return;
        }
        benchmark::DoNotOptimize(report->total_revenue);
    }
}

}  // namespace

BENCHMARK(BM_DayReport_OpenDayVsFloor)
    ->Apply(bench::with_min_max)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DayReport_ClosedDaySnapshot)->Apply(bench::with_min_max)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZPrint_GatheringOfTheOpenDay)->Apply(bench::with_min_max)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilteredReport)->Apply(bench::with_min_max)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

TAVOLIN_BENCH_MAIN();
