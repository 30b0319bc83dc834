// The sync status runs on every poll of the user interface, so its cost must not grow with the backlog: a device
// that was offline for days can hold 100,000 unsent rows. The second figure is what the status's counters cost
// each outbox write.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/pos/outbox/outbox.hpp"
#include "core/pos/store/open.hpp"
#include "core/pos/sync/sync_state.hpp"

namespace {

using namespace tavolin;

// Times sync::sync_status over a long queue, and outbox::outbox_enqueue by itself, each on its own
// database in a temporary folder. fill() queues rows through outbox_enqueue, then marks some of
// them with plain SQL. The enqueue benchmark holds the store lock and one open transaction
// throughout, so no commit falls into its time.
constexpr int kBacklog = 100'000;

class BenchDb {
public:
    BenchDb() {
        // mkdtemp overwrites the six X characters in place, so it needs a writable string. dir_ is
        // set only after it succeeds, and an empty dir_ tells the destructor that there is nothing
        // to delete.
        std::string dir = (std::filesystem::temp_directory_path() / "tavolin-sync-bench-XXXXXX").string();
        if (::mkdtemp(dir.data()) == nullptr) {
            error = "mkdtemp failed";
            return;
        }
        dir_ = dir;
        auto opened = store::open_pos_db(dir_ / store::kPosDbFileName);
        if (!opened) {
            error = opened.error().full();
            return;
        }
        store.emplace(std::move(*opened));
        auto ensured = store->with_unit([](store::Connection& c) { return outbox::ensure_outbox_columns(c); });
        if (!ensured) error = ensured.error().full();
    }
    ~BenchDb() {
        store.reset();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // A mix as a long offline spell leaves it: mostly orders and bills, some master data, a few dead and denied.
    Status fill(int rows) {
        const char* ops[] = {"order.create", "order.status", "session.close", "stock.upsert", "loyalty.stamp"};
        return store->transaction([&](store::Connection& c) -> Status {
            const auto now = std::chrono::system_clock::now();
            for (int i = 0; i < rows; ++i) {
                // The five operations take turns: i = 7 gives session.close with key k7. The
                // entity type is order for all of them.
                const std::string op = ops[i % 5];
                const std::string payload = fmt::format(
                    R"({{"uid":"{:032x}","idempotency_key":"k{}","total":12.5,"lines":[{{"item":1,"qty":2}}]}})", i, i);
                if (auto s = outbox::outbox_enqueue(c, "order", i, op, payload, fmt::format("k{}", i), now); !s)
                    return s;
            }
            // Remainders 0 and 3 never meet, so no row is both dead and denied. With ids from 1 to
            // 100,000 there are 1,000 of each.
            if (auto s = c.exec("UPDATE sync_queue SET attempts = 50 WHERE id % 100 = 0"); !s) return s;
            return c.exec("UPDATE sync_queue SET last_error = 'yetki:stok yetkisi kapalı' WHERE id % 100 = 3");
        });
    }

    std::optional<store::StoreHandle> store;
    std::string error;

private:
    std::filesystem::path dir_;
};

void BM_SyncStatus_100kUnsent(benchmark::State& state) {
    BenchDb db;
    if (!db.error.empty()) {
        state.SkipWithError(db.error.c_str());
        return;
    }
    if (auto s = db.fill(kBacklog); !s) {
        state.SkipWithError(s.error().full().c_str());
        return;
    }
    for (auto _ : state) {
        auto status = sync::sync_status(*db.store);
        // The whole backlog must come back as pending, dead and denied rows included; any other
        // count stops the run.
        if (!status || status->pending != kBacklog) {
            state.SkipWithError(status ? "wrong pending count" : status.error().full().c_str());
            return;
        }
        benchmark::DoNotOptimize(*status);
    }
}

void BM_EnqueueInOpenTransaction(benchmark::State& state) {
    BenchDb db;
    if (!db.error.empty()) {
        state.SkipWithError(db.error.c_str());
        return;
    }
    // Declared after db, so the lock is released before db closes the store.
    auto guard = db.store->lock();
    if (auto s = guard->exec("BEGIN"); !s) {
        state.SkipWithError(s.error().full().c_str());
        return;
    }
    std::int64_t n = 0;
    for (auto _ : state) {
        // A new entity id and key each time keep a call from repeating an earlier row's key.
        ++n;
        auto s = outbox::outbox_enqueue(*guard, "order", n, "order.create", R"({"total":12.5})", fmt::format("k{}", n));
        if (!s) {
            state.SkipWithError(s.error().full().c_str());
            // Leaves the loop without returning, so the rollback below still runs after a failed
            // insert.
            break;
        }
    }
    (void)guard->exec("ROLLBACK");
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_SyncStatus_100kUnsent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnqueueInOpenTransaction)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
