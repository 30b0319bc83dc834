// Sending a 3-line order to a table bill: pos_send_order through the dispatcher (the order's transaction, the
// bill's totals and outbox row, a dry-run station ticket with its print-log row) on a database that already holds
// 100,000 orders, against the floor of inserting the same rows in one bare transaction with the same pragmas.
// Uids and request ids are random UUIDs, as the program and the screens make them, so both write into the same
// unordered indexes.
// Run with --benchmark_repetitions=N to get the median of each.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/pos_commands/order_commands.hpp"
#include "bench/support/bench_support.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/pos/orders/numbering.hpp"
#include "core/pos/store/open.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/runtime/runtime.hpp"
#include "core/util/ids.hpp"

namespace {

using namespace tavolin;
using namespace tavolin::app;

constexpr std::int64_t kSeedOrders = 100'000;
constexpr std::int64_t kOpenBills = 500;  // orders go round these, so no one bill grows long
constexpr std::string_view kStamp = "2026-03-01T10:00:00+00:00";

// The menu, the open bills and day, and 100,000 closed orders of 3 lines each on closed bills: one transaction,
// one prepared statement per table.
Status seed(store::Connection& c) {
    if (auto s = c.exec("BEGIN IMMEDIATE"); !s) return s;
    for (std::string_view sql : {
             "INSERT INTO menu_items (id, name, price, uid) VALUES (1, 'Kofte', 120, 'u-1'), (2, 'Ayran', 30, 'u-2'), "
             "(3, 'Baklava', 90, 'u-3')",
             "INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T06:00:00+00:00')",
         }) {
        if (auto s = c.exec(sql); !s) return s;
    }
    {
        auto table = c.prepare("INSERT INTO tables (id, table_no, updated_at, status) VALUES (?1, ?2, ?3, 'occupied')");
        auto bill =
            c.prepare("INSERT INTO sessions (table_id, table_no, status, opened_at) VALUES (?1, ?2, 'open', ?3)");
        if (!table) return std::unexpected(table.error());
        if (!bill) return std::unexpected(bill.error());
        for (std::int64_t t = 1; t <= kOpenBills; ++t) {
            const std::string no = std::to_string(t);
            if (auto s = table->bind_all(t, no, kStamp); !s) return s;
            if (auto s = table->run(); !s) return s;
            table->reset();
            if (auto s = bill->bind_all(t, no, kStamp); !s) return s;
            if (auto s = bill->run(); !s) return s;
            bill->reset();
        }
    }
    auto closed = c.prepare(
        "INSERT INTO sessions (table_id, table_no, status, opened_at, closed_at) VALUES (1, '1', 'closed', ?1, ?1)");
    auto order = c.prepare(
        "INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, subtotal, total, "
        "created_at, uid, client_request_id) VALUES (?1, 1, ?2, ?3, 'sent', 240, 240, ?4, ?5, ?6)");
    auto line = c.prepare(
        "INSERT INTO order_items (order_local_id, menu_item_id, name_snapshot, qty, unit_price, line_total) "
        "VALUES (?1, ?2, 'Kofte', 1, 80, 80)");
    if (!closed) return std::unexpected(closed.error());
    if (!order) return std::unexpected(order.error());
    if (!line) return std::unexpected(line.error());
    std::int64_t session = 0;
    for (std::int64_t n = 1; n <= kSeedOrders; ++n) {
        if (n % 4 == 1) {  // four orders per closed bill
            if (auto s = closed->bind_all("2026-02-01T12:00:00+00:00"); !s) return s;
            if (auto s = closed->run(); !s) return s;
            closed->reset();
            session = c.last_insert_rowid();
        }
        if (auto s = order->bind_all(session, n, fmt::format("POS-{:04}", n), "2026-02-01T12:00:00+00:00", new_uuid(),
                                     new_uuid());
            !s) {
            return s;
        }
        if (auto s = order->run(); !s) return s;
        order->reset();
        const std::int64_t id = c.last_insert_rowid();
        for (std::int64_t item = 1; item <= 3; ++item) {
            if (auto s = line->bind_all(id, item); !s) return s;
            if (auto s = line->run(); !s) return s;
            line->reset();
        }
    }
    if (auto s = c.execute("INSERT OR REPLACE INTO order_sequence (tenant_id, next_order_no) VALUES (0, ?1)",
                           kSeedOrders + 1);
        !s) {
        return s;
    }
    return c.exec("COMMIT");
}

struct Database : bench::SeededDatabase {
    Database() : SeededDatabase("tavolin-bills-bench", seed) {}
};

nlohmann::json three_lines() {
    return nlohmann::json::array({
        {{"menu_item_id", 1}, {"name", "Kofte"}, {"qty", 2}, {"unit_price", 120}},
        {{"menu_item_id", 2}, {"name", "Ayran"}, {"qty", 2}, {"unit_price", 30}},
        {{"menu_item_id", 3}, {"name", "Baklava"}, {"qty", 1}, {"unit_price", 90}},
    });
}

void BM_SendOrderThroughDispatcher(benchmark::State& state) {
    Database db;
    if (!db.error.empty()) {
        state.SkipWithError(db.error.c_str());
        return;
    }
    {
        bench::DryRunProgram program(*db.store, &register_order_commands);
        std::int64_t n = 0;
        for (auto _ : state) {
            ++n;
            nlohmann::json args{{"input", {{"session_id", (n % kOpenBills) + 1}, {"items", three_lines()}}},
                                {"clientRequestId", new_uuid()}};
            if (auto error = program.call("pos_send_order", std::move(args)); !error.empty()) {
                state.SkipWithError(error.c_str());
                break;
            }
        }
        state.SetItemsProcessed(state.iterations());
    }
}

// The payload's size as the command writes it for these 3 lines.
constexpr std::size_t kPayloadBytes = 1003;

// The rows the command writes, written bare with the columns the command fills: the next order number, the
// order with its uid, request id and idempotency key, its 3 lines, the bill's totals, the outbox row and the
// print-log row, in one transaction.
void BM_SameRowsOneTransaction(benchmark::State& state) {
    Database db;
    if (!db.error.empty()) {
        state.SkipWithError(db.error.c_str());
        return;
    }
    std::int64_t n = 0;
    for (auto _ : state) {
        ++n;
        const std::int64_t bill = (n % kOpenBills) + 1;
        const std::string order_ref = fmt::format("POS-{:04}", kSeedOrders + n);
        const std::string key = orders::order_uid_for_request(new_uuid());
        auto r = db.store->transaction([&](store::Connection& c) -> Status {
            if (auto s = c.execute("UPDATE order_sequence SET next_order_no = next_order_no + 1 WHERE tenant_id = 0");
                !s) {
                return s;
            }
            auto order = c.prepare(
                "INSERT INTO orders (tenant_id, session_local_id, table_id, local_order_no, local_order_ref, status, "
                "source, subtotal, total, currency, customer_note, created_at, uid, staff_id, discount_type, "
                "discount_value, discount_applied, campaign_id, campaign_name, client_request_id, create_idem_key) "
                "VALUES (0, ?1, ?1, ?2, ?3, 'sent', 'pos', 390, 390, 'TRY', NULL, ?4, ?5, NULL, NULL, 0, 0, NULL, "
                "NULL, ?6, ?7)");
            if (!order) return std::unexpected(order.error());
            if (auto s = order->bind_all(bill, kSeedOrders + n, order_ref, kStamp, new_uuid(), new_uuid(), key); !s) {
                return s;
            }
            if (auto s = order->run(); !s) return s;
            const std::int64_t id = c.last_insert_rowid();
            auto line = c.prepare(
                "INSERT INTO order_items (order_local_id, menu_item_id, name_snapshot, qty, unit_price, "
                "modifiers_json, "
                "line_total, line_note, station, status, pay_method, vat_rate, allergens, menu_rev, course, "
                "campaign_discount_cents, service_type, business_id, cost_cents, no_solo_ticket, allergy_note) "
                "VALUES (?1, ?2, ?3, ?4, ?5, '[]', ?6, NULL, 'kitchen', 'pending', NULL, 10, NULL, NULL, 1, 0, "
                "'dinein', 1, 0, 0, NULL)");
            if (!line) return std::unexpected(line.error());
            for (auto [item, name, qty, price] : {std::tuple{1, "Kofte", 2, 120.0}, std::tuple{2, "Ayran", 2, 30.0},
                                                  std::tuple{3, "Baklava", 1, 90.0}}) {
                if (auto s = line->bind_all(id, item, name, qty, price, qty * price); !s) return s;
                if (auto s = line->run(); !s) return s;
                line->reset();
            }
            auto totals =
                c.prepare("UPDATE sessions SET subtotal = subtotal + 390, total = total + 390 WHERE local_id = ?1");
            if (!totals) return std::unexpected(totals.error());
            if (auto s = totals->bind_all(bill); !s) return s;
            if (auto s = totals->run(); !s) return s;
            auto outbox = c.prepare(
                "INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, "
                "created_at) VALUES ('order', ?1, 'order.create', ?2, ?3, ?4)");
            if (!outbox) return std::unexpected(outbox.error());
            if (auto s = outbox->bind_all(id, std::string(kPayloadBytes, 'x'), key, kStamp); !s) return s;
            if (auto s = outbox->run(); !s) return s;
            auto log = c.prepare(
                "INSERT INTO print_log (kind, label, ok, error, created_at, day, target) VALUES ('order_ticket', ?1, "
                "1, "
                "NULL, ?2, '2026-03-01', 'kitchen')");
            if (!log) return std::unexpected(log.error());
            if (auto s = log->bind_all("#" + order_ref, kStamp); !s) return s;
            return log->run();
        });
        if (!r) {
            state.SkipWithError(r.error().full().c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_SendOrderThroughDispatcher)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SameRowsOneTransaction)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
