// Voiding a whole order of an open table bill: pos_void_order through the dispatcher (its checks, the order and
// its lines, the stock given back, the bill's totals and view, the order.status outbox row), interleaved with its
// floor, writing the same rows in one bare transaction, on a database of one year of table sales (150,000 closed
// orders with their lines, sale stock movements and outbox rows). Each iteration voids an order not voided before:
// the open bills hold four orders of two lines each, and the command and the floor take turns over them.
// Run with --benchmark_repetitions=N: each repetition is one interleaved round.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <string>

#include "app/pos_commands/order_commands.hpp"
#include "bench/support/bench_support.hpp"
#include "core/util/ids.hpp"

namespace {

using namespace tavolin;
using namespace tavolin::app;

constexpr std::int64_t kHistory = 150'000;
constexpr std::int64_t kOpenBills = 6'000;
constexpr std::int64_t kOrdersPerBill = 4;
constexpr std::int64_t kIterations = 1'000;
constexpr std::string_view kStamp = "2026-03-01T10:00:00+00:00";

// Every order, closed or open, sold 0.2 kg of one stock item and was queued for the cloud.
Status seed(store::Connection& c) {
    for (std::string_view sql : {
             "INSERT INTO menu_items (id, name, price, uid) VALUES (1, 'Kofte', 80, 'u-1'), (2, 'Ayran', 30, 'u-2'), "
             "(3, 'Baklava', 90, 'u-3')",
             "INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T06:00:00+00:00')",
             "INSERT INTO tables (id, table_no, updated_at, status) VALUES (1, '1', 'x', 'available')",
             "INSERT INTO stock_items (local_id, name, unit, qty_on_hand, updated_at) VALUES (1, 'Et', 'kg', 1e9, 'x')",
         }) {
        if (auto s = c.exec(sql); !s) return s;
    }
    if (auto s = bench::seed_history(c, kHistory, "2025-06-01T12:00:00+00:00"); !s) return s;
    if (auto s = c.exec("BEGIN IMMEDIATE"); !s) return s;
    auto bill = c.prepare("INSERT INTO sessions (table_id, table_no, status, opened_at) VALUES (1, '1', 'open', ?1)");
    auto order = c.prepare(
        "INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, subtotal, total, "
        "created_at, uid) VALUES (?1, 1, ?2, ?3, 'sent', 110, 110, ?4, ?5)");
    auto line = c.prepare(
        "INSERT INTO order_items (order_local_id, menu_item_id, name_snapshot, qty, unit_price, line_total) "
        "VALUES (?1, ?2, 'Kofte', 1, ?3, ?3)");
    if (!bill) return fail(std::move(bill.error()));
    if (!order) return fail(std::move(order.error()));
    if (!line) return fail(std::move(line.error()));
    for (std::int64_t b = 0; b < kOpenBills; ++b) {
        if (auto s = bill->bind_all(kStamp); !s) return s;
        if (auto s = bill->run(); !s) return s;
        bill->reset();
        const std::int64_t session = c.last_insert_rowid();
        for (std::int64_t o = 0; o < kOrdersPerBill; ++o) {
            const std::int64_t no = kHistory + b * kOrdersPerBill + o + 1;
            if (auto s = order->bind_all(session, no, fmt::format("POS-{:04}", no), kStamp, new_uuid()); !s) return s;
            if (auto s = order->run(); !s) return s;
            order->reset();
            const std::int64_t id = c.last_insert_rowid();
            for (auto [item, price] : {std::pair{1, 80.0}, std::pair{2, 30.0}}) {
                if (auto s = line->bind_all(id, item, price); !s) return s;
                if (auto s = line->run(); !s) return s;
                line->reset();
            }
        }
    }
    for (std::string_view sql : {
             "UPDATE sessions SET subtotal = 440, total = 440 WHERE status = 'open'",
             "INSERT INTO stock_movements (uid, stock_item_id, delta, reason, ref_order_uid, created_at) "
             "SELECT lower(hex(randomblob(16))), 1, -0.2, 'sale', uid, created_at FROM orders",
             "INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, "
             "created_at, synced_at) SELECT 'order', local_id, 'order.create', '{}', 'order.create:' || uid, "
             "created_at, CASE WHEN session_local_id IN (SELECT local_id FROM sessions WHERE status = 'closed') "
             "THEN created_at END FROM orders",
         }) {
        if (auto s = c.exec(sql); !s) return s;
    }
    return c.exec("COMMIT");
}

struct Database : bench::SeededDatabase {
    std::int64_t first_open_order = 0;

    Database() : SeededDatabase("tavolin-void-bench", seed) {
        if (!error.empty()) return;
        auto first = store->with_unit([](store::Connection& c) {
            return c.query_value<std::int64_t>("SELECT MIN(local_id) FROM orders WHERE local_order_no > ?1", kHistory);
        });
        if (!first || !*first) {
            error = "no open order";
            return;
        }
        first_open_order = **first;
    }
};

// The rows the command writes for one order, written bare: the order's status, reason and voider, its lines, the
// stock movement giving back its sale with the item's quantity, the bill's totals and the outbox row.
Status same_rows_one_transaction(Database& db, std::int64_t order_id) {
    return db.store->transaction([&](store::Connection& c) -> Status {
        auto order = c.query_rows<std::int64_t, std::string, double>(
            "SELECT session_local_id, uid, total FROM orders WHERE local_id = ?1", order_id);
        if (!order) return fail(std::move(order.error()));
        if (order->empty()) return fail("no order");
        const auto& [session, uid, total] = order->front();
        if (auto s = c.execute("UPDATE orders SET status = 'void', voided_by_staff_id = NULL, void_reason = "
                               "'musteri_vazgecti' WHERE local_id = ?1",
                               order_id);
            !s) {
            return s;
        }
        if (auto s = c.execute("UPDATE order_items SET status = 'void' WHERE order_local_id = ?1", order_id); !s) {
            return s;
        }
        if (auto s = c.execute("INSERT INTO stock_movements (uid, stock_item_id, delta, reason, ref_order_uid, "
                               "created_at) VALUES (?1, 1, 0.2, 'void', ?2, ?3)",
                               new_uuid(), uid, kStamp);
            !s) {
            return s;
        }
        if (auto s = c.execute("UPDATE stock_items SET qty_on_hand = qty_on_hand + 0.2 WHERE local_id = 1"); !s) {
            return s;
        }
        if (auto s = c.execute("UPDATE sessions SET subtotal = subtotal - ?2, total = total - ?2 WHERE local_id = ?1",
                               session, total);
            !s) {
            return s;
        }
        const std::string key = new_uuid();
        return c.execute(
            "INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, "
            "created_at) VALUES ('order', ?1, 'order.status', ?2, ?3, ?4)",
            order_id,
            fmt::format(R"({{"idempotency_key":"{}","order_local_id":{},"queue_status":"void","status":"void"}})", key,
                        order_id),
            key, kStamp);
    });
}

void BM_VoidOrderVsFloor(benchmark::State& state) {
    static Database db;
    if (!db.error.empty()) {
        state.SkipWithError(db.error.c_str());
        return;
    }
    bench::DryRunProgram program(*db.store, &register_order_commands);
    bench::Interleaved run;
    static std::int64_t next = 0;  // each order is voided once, by the command or by the floor
    for (auto _ : state) {
        if (2 * next + 1 >= kOpenBills * kOrdersPerBill) {
            state.SkipWithError("out of orders to void: fewer repetitions");
            break;
        }
        const std::int64_t mine = db.first_open_order + 2 * next;
        const std::int64_t floors = mine + 1;
        ++next;
        const bool voided = run.op(state, [&]() -> Status {
            nlohmann::json args{{"orderId", mine}, {"reason", "musteri_vazgecti"}, {"approverPin", nullptr}};
            if (auto error = program.call("pos_void_order", std::move(args)); !error.empty()) {
                return fail(std::move(error));
            }
            return {};
        });
        if (!voided || !run.floor(state, [&] { return same_rows_one_transaction(db, floors); })) break;
        run.end_iteration(state);
    }
    run.report(state);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_VoidOrderVsFloor)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMillisecond);

TAVOLIN_BENCH_MAIN();
