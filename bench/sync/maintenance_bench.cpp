// The outbox maintenance of a sync pass deletes under the store lock, so a command waits behind it. Measured with
// all three prunes due on a store with 30 days of sent rows (2,000 a day, some dead ones among the oldest) and 120
// days of print-log rows (1,000 a day), against the floor of the same deletes and stamp writes as bare SQL in one
// transaction. A probe thread takes the lock again and again meanwhile, as a command would: its longest wait is
// the longest time a command stood behind the maintenance. Each round refills the store, then runs one side,
// refills, runs the other, so both see the same rows and the same load. Run with --benchmark_repetitions=N for N
// rounds of medians.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "bench/common/interleaved.hpp"
#include "bench/common/lock_probe.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/store/open.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/pos/sync/sync_cycle.hpp"
#include "core/util/time.hpp"

namespace {

using namespace tavolin;
using Clock = std::chrono::system_clock;

constexpr int kSentDays = 30;
constexpr int kSentPerDay = 2'000;
constexpr int kPrintDays = 120;
constexpr int kPrintPerDay = 1'000;
constexpr int kDeadEvery = 200;  // one sent-day row in this many is a dead row instead

// A clean fill before each side: the rows and no prune stamps, so all three prunes are due.
Status refill(store::Connection& c, Clock::time_point now) {
    if (auto s = c.exec("BEGIN IMMEDIATE"); !s) return s;
    for (const char* sql : {"DELETE FROM sync_queue", "DELETE FROM print_log",
                            "DELETE FROM meta WHERE key IN ('sync_queue_pruned_at', 'sync_queue_dead_pruned_at', "
                            "'print_log_pruned_at')"}) {
        if (auto s = c.exec(sql); !s) return s;
    }
    auto row = c.prepare(
        "INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, created_at, "
        "synced_at, attempts) VALUES ('order', ?1, 'order.create', ?2, ?3, ?4, ?5, ?6)");
    auto log = c.prepare(
        "INSERT INTO print_log (kind, label, ok, error, created_at, day, target) "
        "VALUES ('order_ticket', ?1, 1, NULL, ?2, ?3, 'kitchen')");
    if (!row) return fail(std::move(row.error()));
    if (!log) return fail(std::move(log.error()));
    const std::string payload(600, 'x');
    std::int64_t n = 0;
    for (int day = 0; day < kSentDays; ++day) {
        const std::string at = format_rfc3339(now - std::chrono::hours(24 * (kSentDays + 10 - day)));
        for (int i = 0; i < kSentPerDay; ++i, ++n) {
            const bool dead = n % kDeadEvery == 0;
            const std::optional<std::string> synced = dead ? std::nullopt : std::optional<std::string>(at);
            if (auto s = row->bind_all(n, payload, fmt::format("k{}", n), at, synced, dead ? outbox::kDeadAttempts : 0);
                !s) {
                return s;
            }
            if (auto s = row->run(); !s) return s;
            row->reset();
        }
    }
    for (int day = 0; day < kPrintDays; ++day) {
        const auto when = now - std::chrono::hours(24 * (kPrintDays - day));
        const std::string at = format_rfc3339(when);
        const std::string on = at.substr(0, 10);
        for (int i = 0; i < kPrintPerDay; ++i) {
            if (auto s = log->bind_all(fmt::format("#{}", i), at, on); !s) return s;
            if (auto s = log->run(); !s) return s;
            log->reset();
        }
    }
    return c.exec("COMMIT");
}

// The bare form: the same three deletes and three stamps, one transaction.
Status bare_maintenance(store::Connection& c, Clock::time_point now) {
    const std::string stamp = format_rfc3339(now);
    if (auto s = c.exec("BEGIN IMMEDIATE"); !s) return s;
    if (auto s = c.execute("DELETE FROM sync_queue WHERE synced_at IS NOT NULL AND synced_at < ?1",
                           format_rfc3339(now - sync::kSyncedKeep));
        !s) {
        return s;
    }
    if (auto s = c.execute("DELETE FROM sync_queue WHERE synced_at IS NULL AND attempts >= ?2 AND created_at < ?1",
                           format_rfc3339(now - sync::kDeadKeep), outbox::kDeadAttempts);
        !s) {
        return s;
    }
    if (auto s = c.execute("DELETE FROM print_log WHERE created_at < ?1", format_rfc3339(now - sync::kPrintLogKeep));
        !s) {
        return s;
    }
    for (const char* key : {"sync_queue_pruned_at", "sync_queue_dead_pruned_at", "print_log_pruned_at"}) {
        if (auto s = c.execute("INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET "
                               "value = excluded.value",
                               key, stamp);
            !s) {
            return s;
        }
    }
    return c.exec("COMMIT");
}

// The reported time is the longest wait of a command behind the maintenance (longest_wait_ms; bare_wait_ms the
// same behind the floor); maintenance_ms and bare_ms are the medians of the round's whole runs, ratio their quotient.
void BM_MaintenanceAgainstBareDeletes(benchmark::State& state) {
    bench::TempFolder folder("tavolin-maintenance-bench");
    auto opened = store::open_pos_db(folder.path() / store::kPosDbFileName);
    if (!opened) {
        state.SkipWithError(opened.error().full().c_str());
        return;
    }
    store::StoreHandle store = std::move(*opened);
    const auto now = Clock::now();
    std::vector<double> waits;
    std::vector<double> bare_waits;
    std::vector<double> total_ms;
    std::vector<double> bare_ms;
    for (auto _ : state) {
        if (auto s = store.with_unit([&](store::Connection& c) { return refill(c, now); }); !s) {
            state.SkipWithError(s.error().full().c_str());
            break;
        }
        Clock::time_point t0, t1, t2, t3;
        const double wait = bench::longest_lock_wait_ms(
            store,
            [&] {
                t0 = Clock::now();
                sync::run_outbox_maintenance(store, now);
                t1 = Clock::now();
            },
            std::chrono::microseconds(200));
        if (auto s = store.with_unit([&](store::Connection& c) { return refill(c, now); }); !s) {
            state.SkipWithError(s.error().full().c_str());
            break;
        }
        Status bare;
        const double bare_wait = bench::longest_lock_wait_ms(
            store,
            [&] {
                t2 = Clock::now();
                bare = store.with_unit([&](store::Connection& c) { return bare_maintenance(c, now); });
                t3 = Clock::now();
            },
            std::chrono::microseconds(200));
        if (!bare) {
            state.SkipWithError(bare.error().full().c_str());
            break;
        }
        state.SetIterationTime(wait / 1000.0);
        waits.push_back(wait);
        bare_waits.push_back(bare_wait);
        total_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        bare_ms.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
    }
    const double total = bench::median(total_ms);
    const double bare = bench::median(bare_ms);
    state.counters["longest_wait_ms"] = bench::median(waits);
    state.counters["bare_wait_ms"] = bench::median(bare_waits);
    state.counters["maintenance_ms"] = total;
    state.counters["bare_ms"] = bare;
    state.counters["ratio"] = bare > 0 ? total / bare : 0;
}

}  // namespace

BENCHMARK(BM_MaintenanceAgainstBareDeletes)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
