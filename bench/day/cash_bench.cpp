// The expense range list over one month of a year of sales and the movement list of one full day, each interleaved
// with its own query run as bare SQL prepared beforehand (its floor): both must stay index ranges, on created_at
// and on the day. Run with --benchmark_repetitions=N: each repetition is one round.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <optional>
#include <string>

#include "bench/common/interleaved.hpp"
#include "bench/day/year_seed.hpp"
#include "core/pos/day/cash_movements.hpp"
#include "core/pos/day/expenses.hpp"

namespace {

using namespace tavolin;

store::StoreHandle& year() { return bench::shared_year_database(TAVOLIN_BENCH_CACHE_DIR); }

// One statement prepared with its values bound; the floor only steps it.
class Bare {
public:
    Bare(store::Connection& c, const std::string& sql) { sqlite3_prepare_v2(c.raw(), sql.c_str(), -1, &st_, nullptr); }
    ~Bare() { sqlite3_finalize(st_); }
    Bare(const Bare&) = delete;
    Bare& operator=(const Bare&) = delete;
    Status run() {
        if (st_ == nullptr) return fail("floor statement did not prepare");
        while (sqlite3_step(st_) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_int64(st_, 0));
        sqlite3_reset(st_);
        return {};
    }

private:
    sqlite3_stmt* st_ = nullptr;
};

void BM_ExpenseListRange_OneMonthVsFloor(benchmark::State& state) {
    auto guard = year().lock();
    store::Connection& c = guard.conn();
    const std::optional<std::string> from = "2025-06-01T00:00:00+00:00";
    const std::optional<std::string> to = "2025-06-30T23:59:59+00:00";
    Bare floor(c,
               "SELECT e.local_id, e.uid, e.day_session_id, e.business_id, e.supplier, e.invoice_no, e.category, "
               "e.amount_cents, e.vat_cents, e.payment_method, e.from_drawer, e.paid_to, e.cash_movement_id, "
               "e.staff_id, s.name, e.note, e.created_at FROM expenses e LEFT JOIN staff s ON s.id = e.staff_id "
               "WHERE e.deleted_at IS NULL AND e.created_at >= '" +
                   *from + "' AND e.created_at <= '" + *to + "' ORDER BY e.created_at DESC, e.local_id DESC");
    std::size_t rows = 0;
    bench::Interleaved run;
    for (auto _ : state) {
        const bool listed = run.op(state, [&]() -> Status {
            auto list = day::range_expenses(c, std::nullopt, from, to);
            if (!list) return fail(std::move(list.error()));
            rows = list->size();
            return {};
        });
        if (!listed || !run.floor(state, [&] { return floor.run(); })) break;
        run.end_iteration(state);
    }
    run.report(state);
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_CashMovements_FullDayVsFloor(benchmark::State& state) {
    auto guard = year().lock();
    store::Connection& c = guard.conn();
    // A day in the middle of the year made the open one, for this run only.
    auto tx = store::Transaction::begin(c);
    if (!tx) {
        state.SkipWithError(tx.error().full().c_str());
        return;
    }
    auto day_id = c.query_value<std::int64_t>(
        "SELECT id FROM day_sessions WHERE opened_at >= '2025-07-01' ORDER BY opened_at LIMIT 1");
    if (!day_id || !*day_id || !c.execute("UPDATE day_sessions SET closed_at = NULL WHERE id = ?1", **day_id)) {
        state.SkipWithError("no day to open");
        return;
    }
    Bare floor(c,
               "SELECT m.local_id, m.kind, m.amount, m.reason, m.note, m.staff_id, COALESCE(s.name, ''), "
               "m.created_at FROM cash_movements m LEFT JOIN staff s ON s.id = m.staff_id WHERE m.day_session_id = " +
                   std::to_string(**day_id) + " ORDER BY m.local_id DESC");
    std::size_t rows = 0;
    bench::Interleaved run;
    for (auto _ : state) {
        const bool listed = run.op(state, [&]() -> Status {
            auto list = day::open_day_movements(c);
            if (!list) return fail(std::move(list.error()));
            rows = list->size();
            return {};
        });
        if (!listed || !run.floor(state, [&] { return floor.run(); })) break;
        run.end_iteration(state);
    }
    run.report(state);
    state.counters["rows"] = static_cast<double>(rows);
}

}  // namespace

BENCHMARK(BM_ExpenseListRange_OneMonthVsFloor)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CashMovements_FullDayVsFloor)->UseManualTime()->Unit(benchmark::kMillisecond);

TAVOLIN_BENCH_MAIN();
