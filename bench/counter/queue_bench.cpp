// The queue screen's poll: pos_list_queue through the dispatcher on a database of a year of counter sales (150,000
// orders of 3 lines, the last 400 in the open day, half of those handed over), against the floor of reading the
// same rows bare through the day and created_at indexes with the same line aggregates. The two alternate round by
// round. Before timing, the plan of the command's query is checked: a scan of the orders skips the benchmark. Run
// with --benchmark_repetitions=N for N rounds of medians.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/pos_commands/counter_commands.hpp"
#include "bench/support/bench_support.hpp"
#include "core/pos/counter/queue.hpp"
#include "core/util/ids.hpp"

namespace {

using namespace tavolin;

// Times the queue listing command against a hand-stepped read of the same rows. The benchmark gets
// its seeded database from database(), has queue_plan explain the command's query, and only then
// alternates the command with read_bare. The bare side only reads, so it finds the same rows in
// every round. Failures travel as texts that are empty on success. The ratio is reported but not
// judged, so a slow floor leaves the exit status alone.
constexpr std::int64_t kSeedOrders = 150'000;
constexpr std::int64_t kOpenDayOrders = 400;
constexpr std::int64_t kOrdersPerDay = 410;
constexpr std::string_view kOpenedAt = "2026-03-01T06:00:00+00:00";
constexpr std::string_view kDay = "2026-03-01";

Status seed(store::Connection& c) {
    if (auto s = c.exec("BEGIN IMMEDIATE"); !s) return s;
    if (auto s = c.execute("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, ?1)", kOpenedAt); !s) return s;
    // The CASE fills served_at only for orders already handed over, reusing the creation time; for
    // the others it stays NULL.
    auto order = c.prepare(
        "INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, source, subtotal, "
        "total, currency, created_at, payment_method, queue_status, day, queue_no, cash_amount, card_amount, uid, "
        "served_at) VALUES (0, 0, ?1, ?2, 'sent', 'counter', 390, 390, 'TRY', ?3, 'nakit', ?4, ?5, ?6, 390, 0, ?7, "
        "CASE WHEN ?4 = 'teslim' THEN ?3 END)");
    auto line = c.prepare(
        "INSERT INTO order_items (order_local_id, menu_item_id, name_snapshot, qty, unit_price, line_total, status, "
        "business_id) VALUES (?1, ?2, 'Kofte', 1, 130, 130, 'pending', ?3)");
    if (!order) return fail(std::move(order.error()));
    if (!line) return fail(std::move(line.error()));
    // The first 149,600 orders are history and the last 400 belong to the open day.
    const std::int64_t history = kSeedOrders - kOpenDayOrders;
    for (std::int64_t n = 1; n <= kSeedOrders; ++n) {
        std::string day;
        std::string at;
        std::string queue_status = "teslim";
        std::int64_t queue_no = 0;
        if (n <= history) {
            // Each day index takes 410 orders, with queue numbers starting again at 1: n = 411 is
            // number 1 of index 1. The history ends within index 364, at queue number 360.
            const std::int64_t day_index = (n - 1) / kOrdersPerDay;
            day = fmt::format("2025-{:02}-{:02}", 1 + (day_index / 28) % 12, 1 + day_index % 28);
            at = day + "T12:00:00+00:00";
            queue_no = 1 + (n - 1) % kOrdersPerDay;
        } else {
            const std::int64_t k = n - history;
            day = std::string(kDay);
            // One order a minute after the day opened at 06:00: k = 1 is created at 07:01 and k =
            // 400 at 13:40.
            at = fmt::format("2026-03-01T{:02}:{:02}:00+00:00", 7 + k / 60, k % 60);
            queue_no = k;
            // Odd k keep "teslim"; k = 2 becomes "beklemede" and k = 4 "hazir". Over the 400
            // orders that makes 200, 100 and 100.
            if (k % 2 == 0) queue_status = k % 4 == 0 ? "hazir" : "beklemede";
        }
        if (auto s = order->bind_all(n, fmt::format("POS-{:04}", n), at, queue_status, day, queue_no, new_uuid()); !s) {
            return s;
        }
        if (auto s = order->run(); !s) return s;
        order->reset();
        // Read before the line inserts, which change the connection's last row id.
        const std::int64_t id = c.last_insert_rowid();
        for (std::int64_t item = 1; item <= 3; ++item) {
            // Items 1 and 2 go to business 1 and item 3 to business 2, so the floor's aggregate
            // column holds the count 3, a colon and the ids 1, 1 and 2.
            if (auto s = line->bind_all(id, item, item == 3 ? 2 : 1); !s) return s;
            if (auto s = line->run(); !s) return s;
            line->reset();
        }
    }
    return c.exec("COMMIT");
}

struct Database : bench::SeededDatabase {
    Database() : SeededDatabase("tavolin-queue-bench", seed) {}
};

Database& database() {
    // Seeded on first use and kept for later repetitions, before any timing loop starts.
    static Database db;
    return db;
}

// The same rows through the two indexes, without ordering, objects or the dispatcher; the error text, else empty.
constexpr std::string_view kFloorSql =
    "SELECT o.queue_no, o.local_id, o.customer_name, o.payment_method, o.queue_status, o.total, o.created_at, "
    "o.served_at, o.source, o.payment_status, "
    "(SELECT COUNT(*) || ':' || COALESCE(group_concat(i.business_id), '') FROM order_items i "
    " WHERE i.order_local_id = o.local_id AND i.status != 'void') "
    "FROM orders o INDEXED BY idx_orders_day_queue WHERE o.day = ?1 AND o.queue_no IS NOT NULL AND o.status != 'void' "
    "UNION ALL "
    "SELECT o.queue_no, o.local_id, o.customer_name, o.payment_method, o.queue_status, o.total, o.created_at, "
    "o.served_at, o.source, o.payment_status, "
    "(SELECT COUNT(*) || ':' || COALESCE(group_concat(i.business_id), '') FROM order_items i "
    " WHERE i.order_local_id = o.local_id AND i.status != 'void') "
    "FROM orders o INDEXED BY idx_orders_queue_window WHERE o.created_at >= ?2 AND o.queue_no IS NOT NULL "
    "AND o.queue_status != 'teslim' AND o.status != 'void' AND o.day != ?1";

std::string read_bare(const store::StoreHandle& store, std::size_t& rows) {
    auto read = store.with_unit([&](store::Connection& c) -> Status {
        auto stmt = c.prepare(kFloorSql);
        if (!stmt) return fail(std::move(stmt.error()));
        // The first half of the query takes the day's orders by day, the second those created
        // since opening that belong to another day. The o.day != ?1 condition keeps an order from
        // coming out of both halves, as UNION ALL removes no duplicates.
        if (auto b = stmt->bind_all(kDay, kOpenedAt); !b) return b;
        // The count belongs to the caller and is cleared on each read, so after many rounds it
        // holds one read's rows and not their sum.
        rows = 0;
        while (true) {
            auto more = stmt->step();
            if (!more) return fail(std::move(more.error()));
            // The end of the rows is the loop's only successful way out.
            if (!*more) return {};
            // The bound of 11 matches the query's select list and must change with it. Values are
            // read as optional text because columns such as served_at can be NULL, and
            // DoNotOptimize keeps the compiler from dropping the unused reads.
            for (int col = 0; col < 11; ++col) benchmark::DoNotOptimize(stmt->get<std::optional<std::string>>(col));
            ++rows;
        }
    });
    return read ? std::string() : read.error().full();
}

// The plan's lines, or the error text.
std::string queue_plan(const store::StoreHandle& store) {
    // SQLite answers EXPLAIN QUERY PLAN with three integers and a text per step, without running
    // the query itself. Only the text is kept.
    auto plan = store.with_unit([&](store::Connection& c) {
        return c.query_rows<std::int64_t, std::int64_t, std::int64_t, std::string>(
            "EXPLAIN QUERY PLAN " + std::string(counter::kQueueQuery), kDay, kOpenedAt);
    });
    if (!plan) return plan.error().full();
    std::string text;
    // The newline after each step also matters to the caller, whose search for a scan of o depends
    // on it.
    for (const auto& row : *plan) text += std::get<3>(row) + "\n";
    return text;
}

// Each round lists the queue once and reads the bare rows once; the reported time is the command's, list_ms and
// bare_ms the medians of the rounds, ratio their quotient.
void BM_ListQueueAgainstBareRows(benchmark::State& state) {
    Database& db = database();
    if (!db.error.empty()) {
        state.SkipWithError(db.error.c_str());
        return;
    }
    const std::string plan = queue_plan(*db.store);
    // The newline in the first pattern limits it to a plain table scan: a step reading "SCAN o
    // USING INDEX" goes on after the o and does not match. Scans of order_items match neither
    // pattern.
    if (plan.find("SCAN o\n") != std::string::npos || plan.find("SCAN orders") != std::string::npos) {
        state.SkipWithError(("the queue query scans the orders:\n" + plan).c_str());
        return;
    }
    std::vector<double> list_ms;
    std::vector<double> bare_ms;
    std::size_t rows = 0;
    {
        // Built outside the timed spans, so each round pays only for the call.
        bench::DryRunProgram program(*db.store, &app::register_counter_commands);
        for (auto _ : state) {
            const auto t0 = std::chrono::steady_clock::now();
            if (auto error = program.call("pos_list_queue", {{"day", kDay}}); !error.empty()) {
                state.SkipWithError(error.c_str());
                break;
            }
            // Ends the command's span and starts the bare read's. The bare span includes preparing
            // its statement, which read_bare does anew each time.
            const auto t1 = std::chrono::steady_clock::now();
            if (auto error = read_bare(*db.store, rows); !error.empty()) {
                state.SkipWithError(error.c_str());
                break;
            }
            const auto t2 = std::chrono::steady_clock::now();
            // Only the command's time goes to the library; the bare read shows up in the counters
            // alone.
            state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
            list_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            bare_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        }
        state.SetItemsProcessed(state.iterations());
    }
    const double list = bench::median(list_ms);
    const double bare = bench::median(bare_ms);
    state.counters["list_ms"] = list;
    state.counters["bare_ms"] = bare;
    state.counters["ratio"] = bare > 0 ? list / bare : 0;
    // The bare read's row count from the last round, 400 with this seed: all come from the first
    // half of the floor query, since every order created after opening carries the open day. It
    // stays 0 if no bare read was reached.
    state.counters["rows"] = static_cast<double>(rows);
}

}  // namespace

// Without manual time the library would count the bare read as part of the command.
BENCHMARK(BM_ListQueueAgainstBareRows)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
