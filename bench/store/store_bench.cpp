// The cost of committing one small write: the floor that every sale's commit pays. The file database runs with
// the program's own pragmas (WAL, synchronous FULL); the in-memory one shows what is left without the disk.
// The start benchmark opens a new file (schema and every migration step) interleaved with a start on an existing
// file.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "bench/common/interleaved.hpp"
#include "core/pos/store/migrations.hpp"
#include "core/pos/store/open.hpp"
#include "core/pos/store/store_handle.hpp"

namespace {

using namespace tavolin::store;

void insert_one_row_per_transaction(benchmark::State& state, const StoreHandle& store) {
    std::int64_t n = 0;
    for (auto _ : state) {
        auto r = store.transaction([&](Connection& c) -> tavolin::Status {
            auto stmt =
                c.prepare("INSERT INTO print_log (kind, label, ok, created_at, day) VALUES (?1, ?2, 1, ?3, ?4)");
            if (!stmt) return std::unexpected(stmt.error());
            if (auto b = stmt->bind_all("bench", std::to_string(++n), "2025-03-01T20:30:00+00:00", "2025-03-01"); !b) {
                return b;
            }
            return stmt->run();
        });
        if (!r) {
            state.SkipWithError(r.error().full().c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_CommitOneRow_FileSynchronousFull(benchmark::State& state) {
    std::string dir = (std::filesystem::temp_directory_path() / "tavolin-store-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    {
        auto store = open_pos_db(std::filesystem::path(dir) / kPosDbFileName);
        if (!store) {
            state.SkipWithError(store.error().full().c_str());
        } else {
            insert_one_row_per_transaction(state, *store);
        }
    }
    std::filesystem::remove_all(dir);
}

void BM_CommitOneRow_InMemory(benchmark::State& state) {
    auto conn = Connection::open(":memory:", kPosDbOpenFlags);
    if (!conn) {
        state.SkipWithError(conn.error().full().c_str());
        return;
    }
    for (auto step : {apply_pragmas, init_schema, run_migrations}) {
        if (auto s = step(*conn); !s) {
            state.SkipWithError(s.error().full().c_str());
            return;
        }
    }
    const StoreHandle store(std::move(*conn));
    insert_one_row_per_transaction(state, store);
}

// A: the first start on a device (a new file); B: a start on the file an earlier start made.
void BM_StartNewFileVsExisting(benchmark::State& state) {
    tavolin::bench::TempFolder folder("tavolin-start-bench");
    const auto existing = folder.path() / kPosDbFileName;
    if (auto first = open_pos_db(existing); !first) {
        state.SkipWithError(first.error().full().c_str());
        return;
    }
    tavolin::bench::Interleaved run;
    std::int64_t n = 0;
    for (auto _ : state) {
        const auto fresh = folder.path() / std::to_string(++n) / kPosDbFileName;
        const bool made = run.op(state, [&]() -> tavolin::Status {
            auto opened = open_pos_db(fresh);
            if (!opened) return tavolin::fail(std::move(opened.error()));
            return {};
        });
        if (!made || !run.floor(state, [&]() -> tavolin::Status {
                auto opened = open_pos_db(existing);
                if (!opened) return tavolin::fail(std::move(opened.error()));
                return {};
            })) {
            break;
        }
        run.end_iteration(state);
        std::filesystem::remove_all(fresh.parent_path());
    }
    run.report(state);
}

}  // namespace

BENCHMARK(BM_StartNewFileVsExisting)
    ->Apply(tavolin::bench::with_min_max)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommitOneRow_FileSynchronousFull)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommitOneRow_InMemory)->Unit(benchmark::kMicrosecond);

TAVOLIN_BENCH_MAIN();
