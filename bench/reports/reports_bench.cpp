// The calendar-day report of a busy day of a year of sales, against its own statements run as bare SQL (its
// floor); the VAT split of a month; and how long a cashier's unit of work waits for the store lock while the
// report runs on its snapshot.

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

#include "bench/day/year_seed.hpp"
#include "core/pos/reports/day_report.hpp"
#include "core/pos/reports/vat.hpp"

namespace {

using namespace tavolin;

store::StoreHandle* year() {
    static std::optional<store::StoreHandle> handle = [] {
        auto opened = bench::open_year_database(TAVOLIN_BENCH_CACHE_DIR);
        if (!opened) {
            std::fprintf(stderr, "year database: %s\n", opened.error().full().c_str());
            std::exit(1);
        }
        return std::optional<store::StoreHandle>(std::move(*opened));
    }();
    return &*handle;
}

constexpr const char* kBusyDay = "2025-07-05";

void BM_DayReport_BusyDay(benchmark::State& state) {
    auto guard = year()->lock();
    for (auto _ : state) {
        auto r = reports::build_day_report(guard.conn(), kBusyDay);
        if (!r) {
            state.SkipWithError(r.error().full().c_str());
            return;
        }
        benchmark::DoNotOptimize(r->total_revenue);
    }
}

int record(unsigned, void* ctx, void* p, void*) {
    if (const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(p))) {
        static_cast<std::vector<std::string>*>(ctx)->push_back(text);
    }
    return 0;
}

// The report's own statements, stepped to their end with every parameter bound to the day's texts.
void BM_DayReport_BusyDay_BareSql(benchmark::State& state) {
    auto guard = year()->lock();
    std::vector<std::string> statements;
    sqlite3_trace_v2(guard.conn().raw(), SQLITE_TRACE_STMT, record, &statements);
    (void)reports::build_day_report(guard.conn(), kBusyDay);
    sqlite3_trace_v2(guard.conn().raw(), 0, nullptr, nullptr);
    const std::string start = "2025-07-04T21:00:00+00:00";
    const std::string end = "2025-07-05T21:00:00+00:00";
    for (auto _ : state) {
        for (const std::string& sql : statements) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(guard.conn().raw(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) continue;
            const int n = sqlite3_bind_parameter_count(st);
            for (int i = 1; i <= n; ++i) {
                const std::string& v = n >= 3 && i >= 3 ? (i == 3 ? start : end) : std::string(kBusyDay);
                sqlite3_bind_text(st, i, v.c_str(), -1, SQLITE_TRANSIENT);
            }
            while (sqlite3_step(st) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_type(st, 0));
            sqlite3_finalize(st);
        }
    }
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
        std::atomic<bool> done{false};
        std::thread probe([&] {
            while (!done.load()) {
                const auto asked = std::chrono::steady_clock::now();
                { auto guard = store->lock(); }
                const std::chrono::duration<double, std::milli> waited = std::chrono::steady_clock::now() - asked;
                worst = std::max(worst, waited.count());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        auto r =
            store->with_report_snapshot([](store::Connection& c) { return reports::build_day_report(c, kBusyDay); });
        done = true;
        probe.join();
        if (!r) {
            state.SkipWithError(r.error().full().c_str());
            return;
        }
    }
    state.counters["max_wait_ms"] = worst;
}

}  // namespace

BENCHMARK(BM_DayReport_BusyDay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DayReport_BusyDay_BareSql)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VatBreakdown_Month)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DayReport_LockWaitOfAProbe)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
