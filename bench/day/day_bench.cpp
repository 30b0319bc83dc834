// The five drawer sums over one business day of a year of sales, against the same five queries written as bare
// SQL: the sums must stay index ranges, never a scan of the year.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "bench/day/year_seed.hpp"
#include "core/pos/reports/cash_reckoning.hpp"

namespace {

using namespace tavolin;

store::StoreHandle* year() { return &bench::shared_year_database(TAVOLIN_BENCH_CACHE_DIR); }

// A day in the middle of the year, as the close reckons it: from the opening on, no end.
const std::string kStart = "2025-07-01T05:00:00+00:00";
const std::optional<std::string> kEnd = "2025-07-01T21:00:00+00:00";

void BM_FiveSums_OneDay(benchmark::State& state) {
    auto* store = year();
    auto guard = store->lock();
    for (auto _ : state) {
        auto parts = reports::cash_parts_between(guard.conn(), kStart, kEnd);
        if (!parts) {
            state.SkipWithError(parts.error().full().c_str());
            return;
        }
        benchmark::DoNotOptimize(parts->cash_sales);
    }
}

constexpr const char* kBareQueries[] = {
    "SELECT COALESCE(SUM(CASE payment_method WHEN 'nakit' THEN total WHEN 'parcali' THEN COALESCE(cash_amount, 0) "
    "ELSE 0 END), 0) FROM orders WHERE queue_no IS NOT NULL AND COALESCE(paid_at, created_at) >= ?1 "
    "AND COALESCE(paid_at, created_at) < ?2 AND status != 'void' AND source NOT IN ('personel', 'bedelsiz') "
    "AND (payment_status IS NULL OR payment_status != 'unpaid')",
    "SELECT COALESCE(SUM(amount), 0) FROM session_payments WHERE method = 'nakit' AND created_at >= ?1 "
    "AND created_at < ?2",
    "SELECT COALESCE(SUM(amount_cents), 0) FROM refunds WHERE method = 'nakit' AND created_at >= ?1 "
    "AND created_at < ?2",
    "SELECT COALESCE(SUM(amount), 0) FROM ar_transactions WHERE kind = 'credit' AND method = 'nakit' "
    "AND origin_local = 1 AND created_at >= ?1 AND created_at < ?2",
    "SELECT COALESCE(SUM(tip_amount), 0) FROM session_payments WHERE method = 'nakit' AND created_at >= ?1 "
    "AND created_at < ?2",
    "SELECT COALESCE(SUM(CASE WHEN kind = 'paid_in' THEN amount ELSE -amount END), 0) FROM cash_movements "
    "WHERE created_at >= ?1 AND created_at < ?2",
};

void BM_FiveSums_OneDay_BareSql(benchmark::State& state) {
    auto* store = year();
    auto guard = store->lock();
    for (auto _ : state) {
        for (const char* sql : kBareQueries) {
            auto v = guard.conn().query_value<double>(sql, kStart, *kEnd);
            if (!v) {
                state.SkipWithError(v.error().full().c_str());
                return;
            }
            benchmark::DoNotOptimize(v);
        }
    }
}

}  // namespace

BENCHMARK(BM_FiveSums_OneDay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiveSums_OneDay_BareSql)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
