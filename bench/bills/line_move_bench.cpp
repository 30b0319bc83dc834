// Moving one line of a sent 3-line order to another open table bill: pos_move_order_items through the dispatcher
// (the order number in a commit of its own, then the new order, the moved line, both orders' and bills' money, the
// stock booked again and both orders' "order.create" rows in one transaction, and a dry-run kitchen slip with its
// print-log row), interleaved with its floor: the same rows written plainly in the same two commits, on a database
// holding 100,000 closed orders. Each iteration moves from a fresh order written outside the timing.
// Run with --benchmark_repetitions=N: each repetition is one interleaved round.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <string>

#include "app/pos_commands/line_change_commands.hpp"
#include "bench/support/bench_support.hpp"
#include "core/util/ids.hpp"

namespace {

using namespace tavolin;

constexpr std::int64_t kHistory = 100'000;
constexpr std::string_view kStamp = "2026-03-01T10:00:00+00:00";
constexpr std::size_t kPayloadBytes = 1000;  // about the size of a 3-line order's "order.create" body

Status seed(store::Connection& c) {
    for (std::string_view sql : {
             "INSERT INTO menu_items (id, name, price, uid, vat_rate) VALUES (1, 'Kofte', 120, 'u-1', 10), "
             "(2, 'Ayran', 30, 'u-2', 20), (3, 'Baklava', 90, 'u-3', 10)",
             "INSERT INTO stock_items (local_id, name, unit, qty_on_hand, updated_at) VALUES (1, 'Et', 'kg', 1e9, 'x')",
             "INSERT INTO recipes (menu_item_id, stock_item_id, qty_per_unit, updated_at) VALUES (1, 1, 0.2, 'x')",
             "INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T06:00:00+00:00')",
             "INSERT INTO tables (id, table_no, updated_at, status) VALUES (1, '1', 'x', 'available')",
         }) {
        if (auto s = c.exec(sql); !s) return s;
    }
    return bench::seed_history(c, kHistory, "2026-02-01T12:00:00+00:00");
}

struct Database : bench::SeededDatabase {
    Database() : SeededDatabase("tavolin-line-move-bench", seed) {}
};

Database& database() {
    static Database db;
    return db;
}

// An open bill on a table of its own, and on it (unless `empty`) a sent order of 3 lines with its uid, its stock
// booked and its "order.create" row, as a send leaves them.
struct Bill {
    std::int64_t session = 0;
    std::int64_t table = 0;
    std::int64_t order = 0;
    std::int64_t moved_line = 0;  // the Ayran line
    std::string order_uid;
    std::string create_key;
};

Result<Bill> open_bill(store::Connection& c, std::int64_t& next_table, bool empty) {
    Bill b;
    b.table = ++next_table;
    if (auto s = c.execute("INSERT INTO tables (id, table_no, status, updated_at) VALUES (?1, ?2, 'occupied', 'x')",
                           b.table, std::to_string(b.table));
        !s) {
        return fail(std::move(s.error()));
    }
    if (auto s = c.execute("INSERT INTO sessions (table_id, table_no, status, opened_at, subtotal, total) VALUES (?1, "
                           "?2, 'open', '2026-03-01T09:00:00+00:00', ?3, ?3)",
                           b.table, std::to_string(b.table), empty ? 0.0 : 390.0);
        !s) {
        return fail(std::move(s.error()));
    }
    b.session = c.last_insert_rowid();
    if (empty) return b;
    b.order_uid = new_uuid();
    b.create_key = new_uuid();
    const std::string& key = b.create_key;
    if (auto s = c.execute("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, "
                           "source, subtotal, total, created_at, uid, client_request_id, create_idem_key) VALUES (?1, "
                           "?2, ?3, ?4, 'sent', 'pos', 390, 390, ?5, ?6, ?7, ?8)",
                           b.session, b.table, b.table, fmt::format("POS-{}", b.table), kStamp, b.order_uid, new_uuid(),
                           key);
        !s) {
        return fail(std::move(s.error()));
    }
    b.order = c.last_insert_rowid();
    for (auto [item, name, qty, price] :
         {std::tuple{1, "Kofte", 2, 120.0}, std::tuple{2, "Ayran", 2, 30.0}, std::tuple{3, "Baklava", 1, 90.0}}) {
        if (auto s = c.execute("INSERT INTO order_items (order_local_id, menu_item_id, name_snapshot, qty, unit_price, "
                               "line_total, station, status, vat_rate, business_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                               "'kitchen', 'pending', 10, 1)",
                               b.order, item, name, qty, price, qty * price);
            !s) {
            return fail(std::move(s.error()));
        }
        if (item == 2) b.moved_line = c.last_insert_rowid();
    }
    if (auto s = c.execute("INSERT INTO stock_movements (uid, stock_item_id, delta, reason, ref_order_uid, created_at) "
                           "VALUES (?1, 1, -0.4, 'sale', ?2, ?3)",
                           new_uuid(), b.order_uid, kStamp);
        !s) {
        return fail(std::move(s.error()));
    }
    if (auto s = c.execute("INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, "
                           "idempotency_key, created_at) VALUES ('order', ?1, 'order.create', ?2, ?3, ?4)",
                           b.order, std::string(kPayloadBytes, 'x'), key, kStamp);
        !s) {
        return fail(std::move(s.error()));
    }
    return b;
}

// The rows the move writes, plainly: the order number in its own commit; then the new order with its uid and
// create key, the moved line, both orders' and bills' totals, the source's stock booked again (given back and
// booked anew) and the source's "order.create" row rewritten, and the new order's row, in one transaction.
Status same_rows_plainly(const store::StoreHandle& store, const Bill& source, const Bill& target) {
    auto numbered = store.transaction([](store::Connection& c) {
        return c.execute("UPDATE order_sequence SET next_order_no = next_order_no + 1 WHERE tenant_id = 0");
    });
    if (!numbered) return numbered;
    return store.transaction([&](store::Connection& c) -> Status {
        const std::string uid = new_uuid();
        const std::string key = new_uuid();
        if (auto s = c.execute("INSERT INTO orders (tenant_id, session_local_id, table_id, local_order_no, "
                               "local_order_ref, status, source, subtotal, total, currency, created_at, uid, "
                               "moved_from_order_id, create_idem_key) VALUES (0, ?1, ?2, ?3, ?4, 'sent', 'pos', 60, "
                               "60, 'TRY', ?5, ?6, ?7, ?8)",
                               target.session, target.table, target.table, fmt::format("POS-{}m", target.table), kStamp,
                               uid, source.order, key);
            !s) {
            return s;
        }
        const std::int64_t moved = c.last_insert_rowid();
        if (auto s = c.execute("UPDATE order_items SET order_local_id = ?2, amended_at = ?3 WHERE local_id = ?1",
                               source.moved_line, moved, kStamp);
            !s) {
            return s;
        }
        if (auto s = c.execute("UPDATE orders SET subtotal = 330, total = 330 WHERE local_id = ?1", source.order); !s) {
            return s;
        }
        for (auto [session, total] : {std::pair{source.session, 330.0}, std::pair{target.session, 60.0}}) {
            if (auto s = c.execute("UPDATE sessions SET subtotal = ?2, total = ?2 WHERE local_id = ?1", session, total);
                !s) {
                return s;
            }
        }
        for (auto [reason, delta] : {std::pair{"void", 0.4}, std::pair{"sale", -0.4}}) {
            if (auto s = c.execute("INSERT INTO stock_movements (uid, stock_item_id, delta, reason, ref_order_uid, "
                                   "created_at) VALUES (?1, 1, ?2, ?3, ?4, ?5)",
                                   new_uuid(), delta, reason, source.order_uid, kStamp);
                !s) {
                return s;
            }
            if (auto s = c.execute("UPDATE stock_items SET qty_on_hand = qty_on_hand + ?1 WHERE local_id = 1", delta);
                !s) {
                return s;
            }
        }
        if (auto s = c.execute("UPDATE sync_queue SET payload_json = ?2, created_at = ?3, synced_at = NULL, "
                               "last_error = NULL, attempts = 0 WHERE idempotency_key = ?1",
                               source.create_key, std::string(kPayloadBytes, 'y'), kStamp);
            !s) {
            return s;
        }
        if (auto s = c.execute(
                "INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, "
                "created_at) VALUES ('order', ?1, 'order.create', ?2, ?3, ?4)",
                moved, std::string(kPayloadBytes, 'x'), key, kStamp);
            !s) {
            return s;
        }
        return c.execute(
            "INSERT INTO print_log (kind, label, ok, error, created_at, day, target) VALUES ('order_ticket', ?1, 1, "
            "NULL, ?2, '2026-03-01', 'kitchen')",
            fmt::format("#POS-{}m", target.table), kStamp);
    });
}

void BM_MoveOrderLineVsFloor(benchmark::State& state) {
    Database& db = database();
    if (!db.error.empty()) {
        state.SkipWithError(db.error.c_str());
        return;
    }
    static std::int64_t next_table = 1'000;
    bench::DryRunProgram program(*db.store, &app::register_line_change_commands);
    bench::Interleaved run;
    for (auto _ : state) {
        // Two pairs outside the timing, in one commit: the command's and the floor's.
        auto bills = db.store->transaction([&](store::Connection& c) -> Result<std::array<Bill, 4>> {
            std::array<Bill, 4> out;
            for (std::size_t i = 0; i < out.size(); ++i) {
                auto b = open_bill(c, next_table, i % 2 == 1);
                if (!b) return fail(std::move(b.error()));
                out[i] = std::move(*b);
            }
            return out;
        });
        if (!bills) {
            state.SkipWithError(bills.error().full().c_str());
            break;
        }
        const auto& [source, target, bare_source, bare_target] = *bills;
        const bool moved = run.op(state, [&]() -> Status {
            if (auto error = program.call("pos_move_order_items", {{"fromOrderId", source.order},
                                                                   {"itemIds", {source.moved_line}},
                                                                   {"targetSessionId", target.session}});
                !error.empty()) {
                return fail(std::move(error));
            }
            return {};
        });
        if (!moved || !run.floor(state, [&] { return same_rows_plainly(*db.store, bare_source, bare_target); })) break;
        run.end_iteration(state);
    }
    run.report(state);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_MoveOrderLineVsFloor)->Apply(bench::with_min_max)->UseManualTime()->Unit(benchmark::kMillisecond);

TAVOLIN_BENCH_MAIN();
