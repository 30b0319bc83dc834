// Refunding an order of a closed table bill: refund_order (its checks, the refunds row, the stock given back, the
// fiscal event and the refund.create outbox row, in one transaction) under the store's lock, interleaved with its
// floor, writing the same rows in one bare transaction, on one year of sales: 150,000 closed orders with their
// lines, sale stock movements, outbox rows, fiscal events and a refund on every fiftieth order. Two cases: a
// partial refund of one line with restock, and a full refund. Each iteration refunds orders not refunded before.
// Run with --benchmark_repetitions=N: each repetition is one interleaved round.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "bench/support/bench_support.hpp"
#include "core/pos/refunds/refund.hpp"
#include "core/util/ids.hpp"

namespace {

using namespace tavolin;

constexpr std::int64_t kHistory = 150'000;
constexpr std::int64_t kIterations = 1'000;
constexpr std::string_view kStamp = "2026-03-01T10:00:00+00:00";

Status seed(store::Connection& c) {
    for (std::string_view sql : {
             "INSERT INTO menu_items (id, name, price, uid, vat_rate) VALUES (1, 'Kofte', 80, 'u-1', 10), "
             "(2, 'Ayran', 80, 'u-2', 20), (3, 'Baklava', 80, 'u-3', 10)",
             "INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T06:00:00+00:00')",
             "INSERT INTO tables (id, table_no, updated_at, status) VALUES (1, '1', 'x', 'available')",
             "INSERT INTO stock_items (local_id, name, unit, qty_on_hand, updated_at) VALUES (1, 'Et', 'kg', 1e9, 'x')",
             "INSERT INTO recipes (menu_item_id, stock_item_id, qty_per_unit, updated_at) VALUES (1, 1, 0.2, 'x')",
         }) {
        if (auto s = c.exec(sql); !s) return s;
    }
    if (auto s = bench::seed_history(c, kHistory, "2025-06-01T12:00:00+00:00"); !s) return s;
    if (auto s = c.exec("BEGIN IMMEDIATE"); !s) return s;
    for (std::string_view sql : {
             "UPDATE sessions SET subtotal = 960, total = 960, payment_method = 'nakit'",
             "UPDATE order_items SET vat_rate = 10, business_id = 1",
             "UPDATE orders SET create_idem_key = 'order.create:' || uid",
             "INSERT INTO stock_movements (uid, stock_item_id, delta, reason, ref_order_uid, created_at) "
             "SELECT lower(hex(randomblob(16))), 1, -0.2, 'sale', uid, created_at FROM orders",
             "INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, "
             "created_at, synced_at) SELECT 'order', local_id, 'order.create', '{}', 'order.create:' || uid, "
             "created_at, created_at FROM orders",
             "INSERT INTO fiscal_events (kind, order_local_id, payload_json, created_at, export_status) "
             "SELECT 'sale', local_id, '{}', created_at, 'exported' FROM orders",
             "INSERT INTO refunds (order_local_id, day, created_at, amount_cents, method, reason, scope, lines_json) "
             "SELECT local_id, '2025-06-01', created_at, 8000, 'nakit', 'x', 'partial', "
             "'[{\"name\":\"Ayran\",\"qty\":1,\"amount\":80.0,\"menu_item_id\":2}]' FROM orders "
             "WHERE local_id % 50 = 0",
         }) {
        if (auto s = c.exec(sql); !s) return s;
    }
    return c.exec("COMMIT");
}

struct Database : bench::SeededDatabase {
    Database() : SeededDatabase("tavolin-refund-bench", seed) {}
};

Database& database() {
    static Database db;
    return db;
}

// The rows refund_order writes, written bare: the refunds row, for a restock the movement giving back 0.2 kg with
// the item's quantity, the fiscal event and the outbox row.
Status same_rows_one_transaction(Database& db, std::int64_t order_id, bool full) {
    return db.store->transaction([&](store::Connection& c) -> Status {
        auto uid = c.query_value<std::string>("SELECT uid FROM orders WHERE local_id = ?1", order_id);
        if (!uid || !*uid) return fail("no order");
        const std::int64_t cents = full ? 24000 : 8000;
        if (auto s = c.execute(
                "INSERT INTO refunds (order_local_id, day, created_at, amount_cents, method, reason, scope, "
                "lines_json, staff_id, provider, stock_disposition, vat_breakdown_json, approved_by_staff_id) "
                "VALUES (?1, '2026-03-01', ?2, ?3, 'nakit', 'soğuk', ?4, ?5, NULL, NULL, 'restock', "
                "'[{\"gross\":80.0,\"rate\":10.0}]', NULL)",
                order_id, kStamp, cents, full ? "full" : "partial",
                full ? "[]" : R"([{"name":"Kofte","qty":1,"amount":80.0,"menu_item_id":1}])");
            !s) {
            return s;
        }
        const std::int64_t refund = c.last_insert_rowid();
        if (auto s = c.execute("INSERT INTO stock_movements (uid, stock_item_id, delta, reason, ref_order_uid, "
                               "created_at) VALUES (?1, 1, 0.2, 'refund_restock', ?2, ?3)",
                               new_uuid(), **uid, kStamp);
            !s) {
            return s;
        }
        if (auto s = c.execute("UPDATE stock_items SET qty_on_hand = qty_on_hand + 0.2 WHERE local_id = 1"); !s) {
            return s;
        }
        if (auto s = c.execute("INSERT INTO fiscal_events (kind, order_local_id, payload_json, created_at, "
                               "export_status, business_id) VALUES ('refund', ?1, ?2, ?3, 'pending', 1)",
                               order_id, std::string(330, 'x'), kStamp);
            !s) {
            return s;
        }
        const std::string key = fmt::format("refund:{}", refund);
        return c.execute(
            "INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, "
            "created_at) VALUES ('refund', ?1, 'refund.create', ?2, ?3, ?4)",
            refund, std::string(400, 'x'), key, kStamp);
    });
}

// Argument: 1 for a full refund, 0 for a partial one of one line with restock. The orders of the two cases lie in
// different ranges of the history, and the command and its floor take turns over them.
void BM_RefundOrderVsFloor(benchmark::State& state) {
    Database& db = database();
    if (!db.error.empty()) {
        state.SkipWithError(db.error.c_str());
        return;
    }
    const bool full = state.range(0) != 0;
    // Odd orders only: the seeded refunds lie on even ones, which only the floor touches.
    const std::int64_t base = full ? kHistory / 2 + 1 : 1;
    SystemClock clock;
    bench::Interleaved run;
    static std::int64_t next[2] = {0, 0};
    for (auto _ : state) {
        const std::int64_t mine = base + 2 * next[full];
        ++next[full];
        if (mine + 1 >= base + kHistory / 2) {
            state.SkipWithError("out of orders to refund: fewer repetitions");
            break;
        }
        const bool refunded = run.op(state, [&]() -> Status {
            refunds::RefundInput in;
            in.order_local_id = mine;
            in.method = "nakit";
            in.reason = "soğuk";
            in.full = full;
            in.stock_disposition = "restock";
            if (!full) in.lines = {{"Kofte", 1, 80, 1}};
            return db.store->with_unit([&](store::Connection& c) -> Status {
                auto r = refunds::refund_order(c, in, clock);
                if (!r) return fail(std::move(r.error()));
                return {};
            });
        });
        if (!refunded || !run.floor(state, [&] { return same_rows_one_transaction(db, mine + 1, full); })) break;
        run.end_iteration(state);
    }
    run.report(state);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_RefundOrderVsFloor)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(kIterations)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(tavolin::bench::with_min_max);

TAVOLIN_BENCH_MAIN();
