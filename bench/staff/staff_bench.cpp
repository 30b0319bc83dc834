// One PIN check, and the lock screen's login with the connection lock let go while Argon2 runs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/pos/staff/login.hpp"
#include "core/pos/staff/staff.hpp"
#include "core/pos/store/open.hpp"

namespace {

using namespace tavolin;

void BM_VerifyPin(benchmark::State& state) {
    const auto hash = staff::hash_pin("2468");
    if (!hash) {
        state.SkipWithError("hash_pin failed");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(staff::verify_pin(*hash, "salt", "2468"));
}
BENCHMARK(BM_VerifyPin)->Unit(benchmark::kMillisecond);

void BM_VerifyLegacyPin(benchmark::State& state) {
    const auto hash = staff::legacy_pin_hash("salt", "2468");
    for (auto _ : state) benchmark::DoNotOptimize(staff::verify_pin(hash, "salt", "2468"));
}
BENCHMARK(BM_VerifyLegacyPin)->Unit(benchmark::kMicrosecond);

// The login end to end; a second thread keeps taking the connection lock meanwhile, and the counter reports how
// many units it got through per login: it stays busy because Argon2 runs with the lock released.
void BM_StaffLogin(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / ("staff_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        auto db = store::open_pos_db(dir / "sorvata_pos.db");
        if (!db) {
            state.SkipWithError("open failed");
            return;
        }
        auto hash = staff::hash_pin("2468");
        (void)db->with_unit([&](store::Connection& c) {
            return c.execute(
                "INSERT INTO staff (name, pin_hash, role, is_active, created_at) "
                "VALUES ('M', ?1, 'yonetici', 1, 'x')",
                *hash);
        });
        std::atomic<bool> stop{false};
        std::atomic<long> units{0};
        std::thread other([&] {
            while (!stop.load()) {
                db->with_unit([](store::Connection& c) { return c.query_value<std::int64_t>("SELECT 1"); });
                units.fetch_add(1);
            }
        });
        SystemClock clock;
        for (auto _ : state) {
            auto who = staff::staff_login(*db, 1, "2468", clock);
            if (!who) state.SkipWithError("login failed");
        }
        stop = true;
        other.join();
        state.counters["other_units_per_login"] =
            benchmark::Counter(static_cast<double>(units.load()) / static_cast<double>(state.iterations()));
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StaffLogin)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
