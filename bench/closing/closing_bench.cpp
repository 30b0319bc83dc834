// Closing a table bill of 10 lines paid in two parts (cash and card), with its "session.close" outbox row, as the
// close command does it under the store lock, against the floor of one bare commit on the same kind of database
// (WAL, synchronous FULL). Each iteration closes a fresh bill written outside the timing.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/pos/closing/close.hpp"
#include "core/pos/closing/close_outbox.hpp"
#include "core/pos/store/open.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/runtime/clock.hpp"

namespace {

using namespace tavolin;
using store::Connection;

// A database in a folder of its own for the life of one benchmark.
class BenchDb {
public:
    BenchDb() {
        dir_ = (std::filesystem::temp_directory_path() / "tavolin-closing-bench-XXXXXX").string();
        if (::mkdtemp(dir_.data()) == nullptr) return;
        auto opened = store::open_pos_db(std::filesystem::path(dir_) / store::kPosDbFileName);
        if (opened) store_.emplace(std::move(*opened));
    }
    ~BenchDb() {
        store_.reset();
        std::filesystem::remove_all(dir_);
    }
    store::StoreHandle* store() { return store_ ? &*store_ : nullptr; }

private:
    std::string dir_;
    std::optional<store::StoreHandle> store_;
};

Status open_day(Connection& c) {
    return c.exec("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T06:00:00+00:00')");
}

// A bill of one order with 10 lines of 12.50, 125.00 in all.
Result<std::int64_t> write_bill(Connection& c, std::int64_t n) {
    if (auto s = c.execute("INSERT INTO tables (id, table_no, status, updated_at) VALUES (?1, ?2, 'occupied', 'x')", n,
                           std::to_string(n));
        !s) {
        return fail(std::move(s.error()));
    }
    if (auto s = c.execute("INSERT INTO sessions (table_id, table_no, status, opened_at) VALUES (?1, ?2, 'open', "
                           "'2026-03-01T09:00:00+00:00')",
                           n, std::to_string(n));
        !s) {
        return fail(std::move(s.error()));
    }
    const std::int64_t session = c.last_insert_rowid();
    if (auto s = c.execute("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, subtotal, "
                           "total, created_at) VALUES (?1, ?2, 1, 'A-1', 125, 125, '2026-03-01T09:05:00+00:00')",
                           session, n);
        !s) {
        return fail(std::move(s.error()));
    }
    const std::int64_t order = c.last_insert_rowid();
    for (int i = 0; i < 10; ++i) {
        if (auto s = c.execute("INSERT INTO order_items (order_local_id, name_snapshot, qty, unit_price, line_total, "
                               "vat_rate) VALUES (?1, 'Köfte', 1, 12.5, 12.5, ?2)",
                               order, i % 2 == 0 ? 10.0 : 20.0);
            !s) {
            return fail(std::move(s.error()));
        }
    }
    return session;
}

void BM_CloseBillTenLinesTwoPayments(benchmark::State& state) {
    BenchDb db;
    store::StoreHandle* store = db.store();
    if (store == nullptr) {
        state.SkipWithError("database did not open");
        return;
    }
    if (auto s = store->with_unit(open_day); !s) {
        state.SkipWithError(s.error().full().c_str());
        return;
    }
    FakeClock clock(SysTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1)) + std::chrono::hours(10));
    std::int64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto bill = store->with_unit([&](Connection& c) { return write_bill(c, ++n); });
        state.ResumeTiming();
        if (!bill) {
            state.SkipWithError(bill.error().full().c_str());
            return;
        }
        closing::SplitCloseRequest request;
        request.session_local_id = *bill;
        request.parts = {closing::SplitPart{"nakit", 75, std::nullopt, {}, std::nullopt},
                         closing::SplitPart{"kart", 50, std::nullopt, {}, std::nullopt}};
        auto closed = store->with_unit([&](Connection& c) -> Status {
            auto view = closing::close_session_split(c, request, clock);
            if (!view) return fail(std::move(view.error()));
            return closing::enqueue_session_close(c, *bill, clock.now());
        });
        if (!closed) {
            state.SkipWithError(closed.error().full().c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// The floor: one row in one transaction on the same kind of database.
void BM_BareCommit(benchmark::State& state) {
    BenchDb db;
    store::StoreHandle* store = db.store();
    if (store == nullptr) {
        state.SkipWithError("database did not open");
        return;
    }
    std::int64_t n = 0;
    for (auto _ : state) {
        auto r = store->transaction([&](Connection& c) {
            return c.execute(
                "INSERT INTO print_log (kind, label, ok, created_at, day) VALUES ('bench', ?1, 1, "
                "'2026-03-01T10:00:00+00:00', '2026-03-01')",
                std::to_string(++n));
        });
        if (!r) {
            state.SkipWithError(r.error().full().c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_BareCommit)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CloseBillTenLinesTwoPayments)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
