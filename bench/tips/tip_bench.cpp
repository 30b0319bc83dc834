// The tip report and the "ciro" proposal over 31 days of a year of sales, against the same statements as bare
// SQL: both must stay index ranges over the bills, never a scan of the year.
//
// The year's bills carry no tips or closing cashiers; a transaction held open for the whole run gives every fifth
// bill of July a tip and one of three cashiers, and is rolled back at the end, so the kept file stays as it is.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "bench/day/year_seed.hpp"
#include "core/pos/reports/tip_pool.hpp"
#include "core/pos/store/business_day.hpp"

namespace {

using namespace tavolin;

// Times two report functions, each beside a twin that runs plain SQL on the same shared
// connection. year() opens the kept database at first use, takes its lock, begins a transaction
// and writes the test tips; later calls return the same connection. The twins build their
// statements from kInRange and bind the times from window(). Setup failures end the program, while
// a failure inside a loop skips only that benchmark.
constexpr const char* kFirst = "2025-07-01";
constexpr const char* kLast = "2025-07-31";

// The order of the members matters: they are destroyed from last to first, so the transaction ends
// before the lock is released, and the lock is released before the store closes.
struct Year {
    std::optional<store::StoreHandle> handle;
    std::optional<store::StoreGuard> guard;
    std::optional<store::Transaction> tx;
};

store::Connection& year() {
    static Year y = [] {
        Year made;
        auto opened = bench::open_year_database(TAVOLIN_BENCH_CACHE_DIR);
        if (!opened) {
            std::fprintf(stderr, "year database: %s\n", opened.error().full().c_str());
            std::exit(1);
        }
        made.handle.emplace(std::move(*opened));
        made.guard.emplace(made.handle->lock());
        auto& c = made.guard->conn();
        auto tx = store::Transaction::begin(c);
        if (!tx) std::exit(1);
        made.tx.emplace(std::move(*tx));
        // The update covers every closed bill; the reports' date range does the narrowing to July.
        // Bill 10 gets staff 9001 + 10 % 3 = 9002 and a tip of 7.5, bill 11 gets 9003 and no tip.
        // ANALYZE comes last, so the planner's statistics describe the updated rows.
        auto tipped = c.exec(
            "INSERT INTO staff (id, name, pin_hash, role, is_active, created_at) VALUES "
            "(9001, 'Ada', 'x', 'kasiyer', 1, 'x'), (9002, 'Ece', 'x', 'kasiyer', 1, 'x'), "
            "(9003, 'Naz', 'x', 'yonetici', 1, 'x');"
            "UPDATE sessions SET settled_day = substr(closed_at, 1, 10), closed_by_staff_id = 9001 + local_id % 3, "
            "tip = CASE WHEN local_id % 5 = 0 THEN 7.5 ELSE 0 END WHERE status = 'closed';"
            "ANALYZE");
        if (!tipped) {
            std::fprintf(stderr, "tips: %s\n", tipped.error().full().c_str());
            std::exit(1);
        }
        return made;
    }();
    return y.guard->conn();
}

// A bill counts by settled_day when it has one, otherwise by closed_at. The day range includes
// both ends, while the time range leaves out ?4. Statements using this text must alias sessions as
// s and keep ?1 to ?4 for these values.
const char* kInRange =
    "((s.settled_day IS NOT NULL AND s.settled_day <> '' AND s.settled_day BETWEEN ?1 AND ?2) "
    "OR ((s.settled_day IS NULL OR s.settled_day = '') AND s.closed_at >= ?3 AND s.closed_at < ?4))";

std::pair<std::string, std::string> window() {
    auto w = reports::day_range_window(kFirst, kLast);
    if (!w) std::exit(1);
    return *w;
}

Status bare_report(store::Connection& c, const std::pair<std::string, std::string>& w) {
    // The staff id and name are optional because the left join keeps bills whose closer is null or
    // not in staff.
    auto rows = c.query_rows<std::optional<std::int64_t>, std::optional<std::string>, std::int64_t, double>(
        std::string("SELECT s.closed_by_staff_id, st.name, COUNT(*), SUM(s.tip) FROM sessions s "
                    "LEFT JOIN staff st ON st.id = s.closed_by_staff_id WHERE s.status = 'closed' AND s.tip > 0 AND ") +
            kInRange + " GROUP BY s.closed_by_staff_id, st.name",
        kFirst, kLast, w.first, w.second);
    if (!rows) return fail(std::move(rows.error()));
    benchmark::DoNotOptimize(rows->size());
    return {};
}

void BM_TipReport_31Days(benchmark::State& state) {
    auto& c = year();
    for (auto _ : state) {
        auto rows = reports::tips_by_staff(c, kFirst, kLast);
        // An empty report would time a query that found nothing, so it counts as a failure.
        if (!rows || rows->empty()) return state.SkipWithError("no tips");
        benchmark::DoNotOptimize(rows->size());
    }
}

void BM_TipReport_31Days_BareSql(benchmark::State& state) {
    auto& c = year();
    const auto w = window();
    for (auto _ : state) {
        if (auto s = bare_report(c, w); !s) return state.SkipWithError(s.error().full().c_str());
    }
}

void BM_TipPoolCiro_31Days(benchmark::State& state) {
    auto& c = year();
    for (auto _ : state) {
        auto shares = reports::distribute_tip_pool(c, kFirst, kLast, "ciro");
        if (!shares || shares->empty()) return state.SkipWithError("no shares");
        benchmark::DoNotOptimize(shares->size());
    }
}

void BM_TipPoolCiro_31Days_BareSql(benchmark::State& state) {
    auto& c = year();
    const auto w = window();
    // Both sides fall back to -1, so a null ?5 would match bills without a closer, which a plain =
    // never does. The COALESCE around the sum gives 0 instead of NULL when no bill matches.
    const std::string turnover = std::string(
                                     "SELECT COALESCE(SUM(s.total), 0) FROM sessions s WHERE s.status = 'closed' "
                                     "AND COALESCE(s.closed_by_staff_id, -1) = COALESCE(?5, -1) AND ") +
                                 kInRange;
    for (auto _ : state) {
        if (auto s = bare_report(c, w); !s) return state.SkipWithError(s.error().full().c_str());
        // One turnover query for each seeded cashier, so an iteration runs four statements with
        // the report.
        for (std::int64_t id : {9001, 9002, 9003}) {
            auto v = c.query_value<double>(turnover, kFirst, kLast, w.first, w.second, id);
            if (!v) return state.SkipWithError(v.error().full().c_str());
            benchmark::DoNotOptimize(v);
        }
    }
}

}  // namespace

BENCHMARK(BM_TipReport_31Days)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TipReport_31Days_BareSql)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TipPoolCiro_31Days)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TipPoolCiro_31Days_BareSql)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
