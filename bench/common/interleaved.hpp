#pragma once

// Helpers the sales-path benchmarks share: a private folder, a history of closed orders on earlier days written
// in one transaction, and the interleaved run of an operation against its floor.
//
// An interleaved benchmark runs A, B, A, B … in the same iterations, so that both see the same machine load;
// it reports the median per-operation time of each (counters "op_us" and "floor_us") and their ratio. Run it
// with --benchmark_repetitions=N: every repetition is one round, and the aggregates give min/median/max.
// A floor that comes out slower than its operation bounds nothing: the round says so on standard error, and a
// program whose main is TAVOLIN_BENCH_MAIN() then exits with 1.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/ids.hpp"

namespace tavolin::bench {

// The median of the samples, 0 for none; of an even count, the mean of the middle two.
inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// A fresh folder under the system's temporary folder, removed with everything in it; an empty path when it could
// not be made.
class TempFolder {
public:
    explicit TempFolder(std::string_view name) {
        std::string pattern = (std::filesystem::temp_directory_path() / fmt::format("{}-XXXXXX", name)).string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The seeded order counts: 1,000 and 100,000 by default; TAVOLIN_BENCH_BIG=1 adds 1,000,000 (slow to seed).
inline std::vector<std::int64_t> history_sizes() {
    std::vector<std::int64_t> sizes{1'000, 100'000};
    if (const char* big = std::getenv("TAVOLIN_BENCH_BIG"); big != nullptr && std::string_view(big) == "1") {
        sizes.push_back(1'000'000);
    }
    return sizes;
}

// `orders` closed orders of 3 lines (menu items 1, 2 and 3), four to a closed bill, on a day before the open one,
// with random uids as the program makes them. One transaction, one prepared statement per table.
inline Status seed_history(store::Connection& c, std::int64_t orders, std::string_view day_stamp) {
    if (auto s = c.exec("BEGIN IMMEDIATE"); !s) return s;
    auto closed = c.prepare(
        "INSERT INTO sessions (table_id, table_no, status, opened_at, closed_at) VALUES (1, '1', 'closed', ?1, ?1)");
    auto order = c.prepare(
        "INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, subtotal, total, "
        "created_at, uid, client_request_id) VALUES (?1, 1, ?2, ?3, 'sent', 240, 240, ?4, ?5, ?6)");
    auto line = c.prepare(
        "INSERT INTO order_items (order_local_id, menu_item_id, name_snapshot, qty, unit_price, line_total) "
        "VALUES (?1, ?2, 'Kofte', 1, 80, 80)");
    if (!closed) return fail(std::move(closed.error()));
    if (!order) return fail(std::move(order.error()));
    if (!line) return fail(std::move(line.error()));
    std::int64_t session = 0;
    for (std::int64_t n = 1; n <= orders; ++n) {
        if (n % 4 == 1) {
            if (auto s = closed->bind_all(day_stamp); !s) return s;
            if (auto s = closed->run(); !s) return s;
            closed->reset();
            session = c.last_insert_rowid();
        }
        if (auto s = order->bind_all(session, n, fmt::format("POS-{:04}", n), day_stamp, new_uuid(), new_uuid()); !s) {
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
    if (auto s =
            c.execute("INSERT OR REPLACE INTO order_sequence (tenant_id, next_order_no) VALUES (0, ?1)", orders + 1);
        !s) {
        return s;
    }
    return c.exec("COMMIT");
}

// Whether some round of this program found its floor slower than its operation.
inline bool& floor_overran() {
    static bool overran = false;
    return overran;
}

// Says so on standard error when the floor's median is above the operation's, and marks the program failed. (An
// error on the round itself would upset the library's statistics over the repetitions.)
inline void check_floor(double op_us, double floor_us, std::string_view what = "") {
    if (floor_us <= op_us) return;
    floor_overran() = true;
    fmt::print(stderr, "FLOOR SLOWER: {}floor {:.0f} us is slower than the operation's {:.0f} us\n", what, floor_us,
               op_us);
}

// Per-operation times of the two sides of an interleaved run.
class Interleaved {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kJudgedSamples = 5;

    // Times one call; false (and the benchmark skipped with its error) when it failed.
    template <class F>
    bool time(benchmark::State& state, std::vector<double>& into, F&& f) {
        const auto start = Clock::now();
        Status s = f();
        const auto end = Clock::now();
        if (!s) {
            state.SkipWithError(s.error().full().c_str());
            return false;
        }
        into.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        iteration_us_ += into.back();
        return true;
    }
    template <class F>
    bool op(benchmark::State& state, F&& f) {
        return time(state, op_us_, std::forward<F>(f));
    }
    template <class F>
    bool floor(benchmark::State& state, F&& f) {
        return time(state, floor_us_, std::forward<F>(f));
    }
    // Ends one A+B iteration of a benchmark registered with UseManualTime.
    void end_iteration(benchmark::State& state) {
        state.SetIterationTime(iteration_us_ / 1e6);
        iteration_us_ = 0;
    }
    // The time of the iteration so far, for a benchmark that sums several runs into one iteration; starts over.
    double take_iteration_us() {
        const double us = iteration_us_;
        iteration_us_ = 0;
        return us;
    }
    // The counters as "<name>op_us", "<name>floor_us" and "<name>ratio".
    void report(benchmark::State& state, const std::string& name = "") {
        const double op = median(op_us_);
        const double floor = median(floor_us_);
        state.counters[name + "op_us"] = op;
        state.counters[name + "floor_us"] = floor;
        state.counters[name + "ratio"] = floor > 0 ? op / floor : 0;
        // The library's first runs of a few iterations only size the real ones: too few samples to judge by.
        if (op_us_.size() >= kJudgedSamples) check_floor(op, floor, name);
    }

private:
    std::vector<double> op_us_;
    std::vector<double> floor_us_;
    double iteration_us_ = 0;
};

// min and max over the repetitions besides the library's mean/median/stddev.
inline void with_min_max(benchmark::internal::Benchmark* b) {
    b->ComputeStatistics("min", [](const std::vector<double>& v) {
         return *std::min_element(v.begin(), v.end());
     })->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

}  // namespace tavolin::bench

// BENCHMARK_MAIN(), but the exit status is 1 when a floor came out slower than its operation.
#define TAVOLIN_BENCH_MAIN()                                                \
    int main(int argc, char** argv) {                                       \
        ::benchmark::Initialize(&argc, argv);                               \
        if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
        ::benchmark::RunSpecifiedBenchmarks();                              \
        ::benchmark::Shutdown();                                            \
        return ::tavolin::bench::floor_overran() ? 1 : 0;                   \
    }
