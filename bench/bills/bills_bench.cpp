// Sending a 3-line order to a table bill: pos_send_order through the dispatcher (the order's transaction, the
// bill's totals and outbox row, a dry-run station ticket with its print-log row), interleaved with its floor,
// inserting the same rows in one bare transaction with the same pragmas, on a database that already holds a
// history of closed orders (the first argument). With the second argument 1 the first item carries a daily
// quantity limit, whose check must not grow with that history. Uids and request ids are random UUIDs, as the
// program and the screens make them, so both sides write into the same unordered indexes.
// With the third argument 1, consecutive sync passes drain a backlog of order creates and refunds from the same
// store to a loopback stand-in of the cloud the whole time, so the send's median can be read beside the one alone.
// Run with --benchmark_repetitions=N: each repetition is one interleaved round.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/pos_commands/order_commands.hpp"
#include "bench/support/bench_support.hpp"
#include "bench/support/loopback_cloud.hpp"
#include "core/pos/orders/numbering.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/sync/sync_cycle.hpp"
#include "core/util/ids.hpp"
#include "core/util/time.hpp"

namespace {

using namespace tavolin;
using namespace tavolin::app;

constexpr std::int64_t kOpenBills = 500;  // orders go round these, so no one bill grows long
constexpr std::string_view kStamp = "2026-03-01T10:00:00+00:00";

// The menu, the open bills and day, and the history of closed orders on an earlier day.
Status seed(store::Connection& c, std::int64_t orders) {
    for (std::string_view sql : {
             "INSERT INTO menu_items (id, name, price, uid) VALUES (1, 'Kofte', 120, 'u-1'), (2, 'Ayran', 30, 'u-2'), "
             "(3, 'Baklava', 90, 'u-3')",
             "INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T06:00:00+00:00')",
             "INSERT INTO tables (id, table_no, updated_at, status) VALUES (1, '1', 'x', 'available')",
         }) {
        if (auto s = c.exec(sql); !s) return s;
    }
    if (auto s = bench::seed_history(c, orders, "2026-02-01T12:00:00+00:00"); !s) return s;
    if (auto s = c.exec("BEGIN IMMEDIATE"); !s) return s;
    {
        auto table = c.prepare("INSERT INTO tables (id, table_no, updated_at, status) VALUES (?1, ?2, ?3, 'occupied')");
        auto bill =
            c.prepare("INSERT INTO sessions (table_id, table_no, status, opened_at) VALUES (?1, ?2, 'open', ?3)");
        if (!table) return std::unexpected(table.error());
        if (!bill) return std::unexpected(bill.error());
        for (std::int64_t t = 2; t <= kOpenBills + 1; ++t) {
            const std::string no = std::to_string(t);
            if (auto s = table->bind_all(t, no, kStamp); !s) return s;
            if (auto s = table->run(); !s) return s;
            table->reset();
            if (auto s = bill->bind_all(t, no, kStamp); !s) return s;
            if (auto s = bill->run(); !s) return s;
            bill->reset();
        }
    }
    return c.exec("COMMIT");
}

struct Database : bench::SeededDatabase {
    std::int64_t orders = 0;
    std::int64_t open_bill_base = 0;  // local id of the first open bill, minus one

    explicit Database(std::int64_t seeded)
        : SeededDatabase("tavolin-bills-bench", [seeded](store::Connection& c) { return seed(c, seeded); }),
          orders(seeded) {
        if (!error.empty()) return;
        auto first = store->with_unit([](store::Connection& c) {
            return c.query_value<std::int64_t>("SELECT MIN(local_id) FROM sessions WHERE status = 'open'");
        });
        if (!first || !*first) {
            error = "no open bill";
            return;
        }
        open_bill_base = **first - 1;
    }
};

// One database per history size for the whole run: the big ones take long to seed.
Database& database(std::int64_t orders) {
    static std::map<std::int64_t, std::unique_ptr<Database>> made;
    auto& slot = made[orders];
    if (!slot) slot = std::make_unique<Database>(orders);
    return *slot;
}

nlohmann::json three_lines() {
    return nlohmann::json::array({
        {{"menu_item_id", 1}, {"name", "Kofte"}, {"qty", 2}, {"unit_price", 120}},
        {{"menu_item_id", 2}, {"name", "Ayran"}, {"qty", 2}, {"unit_price", 30}},
        {{"menu_item_id", 3}, {"name", "Baklava"}, {"qty", 1}, {"unit_price", 90}},
    });
}

// The payload's size as the command writes it for these 3 lines.
constexpr std::size_t kPayloadBytes = 1003;

// The rows the command writes, written bare with the columns the command fills: the next order number, the
// order with its uid, request id and idempotency key, its 3 lines, the bill's totals, the outbox row and the
// print-log row, in one transaction.
Status same_rows_one_transaction(Database& db, std::int64_t n) {
    const std::int64_t bill = db.open_bill_base + (n % kOpenBills) + 1;
    const std::int64_t number = db.orders + 2 * n;
    const std::string order_ref = fmt::format("POS-{:04}", number);
    const std::string key = orders::order_uid_for_request(new_uuid());
    return db.store->transaction([&](store::Connection& c) -> Status {
        if (auto s = c.execute("UPDATE order_sequence SET next_order_no = next_order_no + 1 WHERE tenant_id = 0"); !s) {
            return s;
        }
        auto order = c.prepare(
            "INSERT INTO orders (tenant_id, session_local_id, table_id, local_order_no, local_order_ref, status, "
            "source, subtotal, total, currency, customer_note, created_at, uid, staff_id, discount_type, "
            "discount_value, discount_applied, campaign_id, campaign_name, client_request_id, create_idem_key) "
            "VALUES (0, ?1, ?1, ?2, ?3, 'sent', 'pos', 390, 390, 'TRY', NULL, ?4, ?5, NULL, NULL, 0, 0, NULL, "
            "NULL, ?6, ?7)");
        if (!order) return std::unexpected(order.error());
        if (auto s = order->bind_all(bill, number, order_ref, kStamp, new_uuid(), new_uuid(), key); !s) return s;
        if (auto s = order->run(); !s) return s;
        const std::int64_t id = c.last_insert_rowid();
        auto line = c.prepare(
            "INSERT INTO order_items (order_local_id, menu_item_id, name_snapshot, qty, unit_price, modifiers_json, "
            "line_total, line_note, station, status, pay_method, vat_rate, allergens, menu_rev, course, "
            "campaign_discount_cents, service_type, business_id, cost_cents, no_solo_ticket, allergy_note) "
            "VALUES (?1, ?2, ?3, ?4, ?5, '[]', ?6, NULL, 'kitchen', 'pending', NULL, 10, NULL, NULL, 1, 0, "
            "'dinein', 1, 0, 0, NULL)");
        if (!line) return std::unexpected(line.error());
        for (auto [item, name, qty, price] :
             {std::tuple{1, "Kofte", 2, 120.0}, std::tuple{2, "Ayran", 2, 30.0}, std::tuple{3, "Baklava", 1, 90.0}}) {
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
            "INSERT INTO print_log (kind, label, ok, error, created_at, day, target) VALUES ('order_ticket', ?1, 1, "
            "NULL, ?2, '2026-03-01', 'kitchen')");
        if (!log) return std::unexpected(log.error());
        if (auto s = log->bind_all("#" + order_ref, kStamp); !s) return s;
        return log->run();
    });
}

// Sync passes over the store, one after another, until destroyed; the backlog is queued again whenever it ran dry.
class BackgroundDrain {
public:
    // The first backlog is queued before the sends start; later ones in small transactions, as a busy day
    // queues them.
    explicit BackgroundDrain(const store::StoreHandle& store) : store_(store) {
        config_.api_base = cloud_.url();
        config_.device_token = "bench-token";
        for (int i = 0; i < kBacklog / kChunk; ++i) (void)queue_chunk();
        thread_ = std::thread([this] { run(); });
    }
    ~BackgroundDrain() {
        stop_.store(true);
        thread_.join();
    }
    BackgroundDrain(const BackgroundDrain&) = delete;
    BackgroundDrain& operator=(const BackgroundDrain&) = delete;

private:
    static constexpr int kBacklog = 10'000;
    static constexpr int kChunk = 100;

    Status queue_chunk() {
        return store_.transaction([](store::Connection& c) -> Status {
            const auto now = std::chrono::system_clock::now();
            for (int i = 1; i <= kChunk; ++i) {
                const bool refund = i % 2 == 0;
                const std::string key = fmt::format("bench-{}-{}", refund ? "refund" : "order", new_uuid());
                const std::string body = fmt::format(R"({{"idempotency_key":"{}","total":160}})", key);
                if (auto s = outbox::outbox_enqueue(c, refund ? "refund" : "order", i,
                                                    refund ? "refund.create" : "order.create", body, key, now);
                    !s) {
                    return s;
                }
            }
            return {};
        });
    }

    void run() {
        while (!stop_.load()) {
            auto state = sync::run_sync_cycle(store_, config_);
            if (!state) return;
            if (state->pending == 0 && !queue_chunk()) return;
        }
    }

    store::StoreHandle store_;
    bench::LoopbackCloud cloud_;
    config::Config config_ = config::default_config();
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Arguments: the seeded order count, 1 when the first item carries a daily quantity limit, and 1 when a drain of
// the outbox runs meanwhile.
void BM_SendOrderVsFloor(benchmark::State& state) {
    Database& db = database(state.range(0));
    if (!db.error.empty()) {
        state.SkipWithError(db.error.c_str());
        return;
    }
    const bool limited = state.range(1) != 0;
    // Each round starts a new business day, so that every size and round counts a day of the same length.
    if (auto s = db.store->with_unit([&](store::Connection& c) -> Status {
            if (auto d = c.execute("UPDATE day_sessions SET opened_at = ?1 WHERE closed_at IS NULL",
                                   format_rfc3339(std::chrono::system_clock::now()));
                !d) {
                return d;
            }
            return c.execute("UPDATE menu_items SET daily_qty_limit = ?1 WHERE id = 1",
                             limited ? std::optional<std::int64_t>(1'000'000'000) : std::nullopt);
        });
        !s) {
        state.SkipWithError(s.error().full().c_str());
        return;
    }
    {
        std::optional<BackgroundDrain> drain;
        if (state.range(2) != 0) drain.emplace(*db.store);
        bench::DryRunProgram program(*db.store, &register_order_commands);
        bench::Interleaved run;
        static std::int64_t n = 0;  // the bills go round across rounds too
        for (auto _ : state) {
            ++n;
            const bool sent = run.op(state, [&]() -> Status {
                nlohmann::json args{
                    {"input", {{"session_id", db.open_bill_base + (n % kOpenBills) + 1}, {"items", three_lines()}}},
                    {"clientRequestId", new_uuid()}};
                if (auto error = program.call("pos_send_order", std::move(args)); !error.empty()) {
                    return fail(std::move(error));
                }
                return {};
            });
            if (!sent || !run.floor(state, [&] { return same_rows_one_transaction(db, n); })) break;
            run.end_iteration(state);
        }
        run.report(state);
        state.SetItemsProcessed(state.iterations());
    }
}

}  // namespace

BENCHMARK(BM_SendOrderVsFloor)
    ->ArgNames({"orders", "limited", "drain"})
    ->ArgsProduct({bench::history_sizes(), {0, 1}, {0, 1}})
    ->Apply(bench::with_min_max)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

TAVOLIN_BENCH_MAIN();
