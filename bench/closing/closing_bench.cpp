// Closing a table bill of 10 lines paid in two parts (cash and card), with its "session.close" outbox row written
// inside the close as the close command does it under the store lock, interleaved with its floor: one bare commit
// of the same rows (the bill's close fields and totals, the freed table, two payment rows, the fiscal event and
// the outbox row) on the same database (WAL, synchronous FULL). The database holds a history of closed orders
// (the argument). Each iteration closes fresh bills written outside the timing.
// Run with --benchmark_repetitions=N: each repetition is one interleaved round.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bench/common/interleaved.hpp"
#include "core/pos/closing/close.hpp"
#include "core/pos/store/open.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/runtime/clock.hpp"

namespace {

using namespace tavolin;
using store::Connection;

// A database with its history, in a folder of its own, kept for the whole run per history size.
class BenchDb {
public:
    explicit BenchDb(std::int64_t orders) {
        if (folder_.path().empty()) return;
        auto opened = store::open_pos_db(folder_.path() / store::kPosDbFileName);
        if (!opened) return;
        store_.emplace(std::move(*opened));
        auto seeded = store_->with_unit([&](Connection& c) -> Status {
            if (auto s = c.exec("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T06:00:00+00:00');"
                                "INSERT INTO tables (id, table_no, status, updated_at) VALUES (1, '1', 'available', "
                                "'x')");
                !s) {
                return s;
            }
            return bench::seed_history(c, orders, "2026-02-01T12:00:00+00:00");
        });
        if (!seeded) {
            error_ = seeded.error().full();
            store_.reset();
        }
    }
    ~BenchDb() { store_.reset(); }
    store::StoreHandle* store() { return store_ ? &*store_ : nullptr; }
    const std::string& error() const { return error_; }

private:
    bench::TempFolder folder_{"tavolin-closing-bench"};
    std::optional<store::StoreHandle> store_;
    std::string error_ = "database did not open";
};

BenchDb& database(std::int64_t orders) {
    static std::map<std::int64_t, std::unique_ptr<BenchDb>> made;
    auto& slot = made[orders];
    if (!slot) slot = std::make_unique<BenchDb>(orders);
    return *slot;
}

// A bill of one order with 10 lines of 12.50, 125.00 in all.
Result<std::int64_t> write_bill(Connection& c, std::int64_t n) {
    n += 1;  // table 1 holds the history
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

// The rows the close writes, bare: the bill's close fields and totals, the freed table, two payment rows, the
// fiscal event and the outbox row, in one transaction.
Status same_rows_one_commit(store::StoreHandle& store, std::int64_t bill, const std::string& payload) {
    return store.transaction([&](Connection& c) -> Status {
        if (auto s =
                c.execute("UPDATE sessions SET service_charge = 0, subtotal = 125, total = 125, status = 'closed', "
                          "closed_at = '2026-03-01T10:00:00+00:00', payment_method = 'parcali', "
                          "settled_day = '2026-03-01', closed_by_staff_id = NULL WHERE local_id = ?1",
                          bill);
            !s) {
            return s;
        }
        if (auto s = c.execute("UPDATE tables SET status = 'available', updated_at = '2026-03-01T10:00:00+00:00', "
                               "online_paid = 0, payment_lock = 0, payment_lock_since = NULL WHERE id = "
                               "(SELECT table_id FROM sessions WHERE local_id = ?1)",
                               bill);
            !s) {
            return s;
        }
        for (auto [method, amount] : {std::pair{"nakit", 75.0}, std::pair{"kart", 50.0}}) {
            if (auto s = c.execute("INSERT INTO session_payments (session_local_id, method, amount, created_at, "
                                   "settled_day, tip_amount, needs_verify) VALUES (?1, ?2, ?3, "
                                   "'2026-03-01T10:00:00+00:00', '2026-03-01', 0, 0)",
                                   bill, method, amount);
                !s) {
                return s;
            }
        }
        if (auto s = c.execute("INSERT INTO fiscal_events (kind, payload_json, created_at) VALUES ('sale', ?1, "
                               "'2026-03-01T10:00:00+00:00')",
                               payload);
            !s) {
            return s;
        }
        return c.execute(
            "INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, "
            "created_at) VALUES ('session', ?1, 'session.close', ?2, ?3, '2026-03-01T10:00:00+00:00')",
            bill, payload, new_uuid());
    });
}

// Argument: the seeded order count.
void BM_CloseBillVsFloor(benchmark::State& state) {
    BenchDb& db = database(state.range(0));
    store::StoreHandle* store = db.store();
    if (store == nullptr) {
        state.SkipWithError(db.error().c_str());
        return;
    }
    FakeClock clock(SysTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1)) + std::chrono::hours(10));
    const std::string payload(600, 'x');  // about the size of the close's outbox payload
    static std::int64_t n = 0;
    bench::Interleaved run;
    for (auto _ : state) {
        auto bills = store->with_unit([&](Connection& c) -> Result<std::pair<std::int64_t, std::int64_t>> {
            auto a = write_bill(c, ++n);
            if (!a) return fail(std::move(a.error()));
            auto b = write_bill(c, ++n);
            if (!b) return fail(std::move(b.error()));
            return std::pair{*a, *b};
        });
        if (!bills) {
            state.SkipWithError(bills.error().full().c_str());
            return;
        }
        closing::SplitCloseRequest request;
        request.session_local_id = bills->first;
        request.parts = {closing::SplitPart{"nakit", 75, std::nullopt, {}, std::nullopt},
                         closing::SplitPart{"kart", 50, std::nullopt, {}, std::nullopt}};
        const bool closed = run.op(state, [&] {
            return store->with_unit([&](Connection& c) -> Status {
                auto view = closing::close_session_split(c, request, clock);
                if (!view) return fail(std::move(view.error()));
                if (view->status != "closed") return fail("the bill did not close");
                return {};
            });
        });
        if (!closed || !run.floor(state, [&] { return same_rows_one_commit(*store, bills->second, payload); })) break;
        run.end_iteration(state);
    }
    run.report(state);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_CloseBillVsFloor)
    ->ArgNames({"orders"})
    ->ArgsProduct({bench::history_sizes()})
    ->Apply(bench::with_min_max)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

TAVOLIN_BENCH_MAIN();
