// The account screen's reads on the program's own database: a statement page and the aging of an account with
// 10,000 transactions, and the list of 5,000 accounts, each under the store lock as the command runs it. Run with
// --benchmark_repetitions=N for the median.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/pos/accounts/accounts.hpp"
#include "core/pos/accounts/aging.hpp"
#include "core/pos/store/open.hpp"
#include "core/util/time.hpp"

namespace {

using namespace tavolin;
namespace fs = std::filesystem;

// A fixed moment that matches the newest seeded transaction, so the aging does not depend on the
// day of the run.
const SysTime kNow = parse_rfc3339("2026-03-01T10:00:00Z").value();

// Account 1 has 10,000 transactions over 200 days: mostly sale debits, a payment every tenth row and a reversal
// every fiftieth. 5,000 accounts in all.
struct Seeded {
    // The process id keeps runs at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / fmt::format("accounts_bench_{}", ::getpid());
    std::optional<store::StoreHandle> db;
    // Empty means the data is ready; the benchmarks check it before they touch db.
    std::string error;

    Seeded() {
        fs::remove_all(dir);
        fs::create_directories(dir);
        auto opened = store::open_pos_db(dir / "pos.db");
        if (!opened) {
            error = opened.error().full();
            return;
        }
        db.emplace(std::move(*opened));
        // Since 7919 and 5000 share no factor, each name number from 0 to 4999 comes once but out
        // of order: row 1 gets 02919, row 2 gets 00838. The transactions lie 28 minutes apart,
        // from about 194 days back up to kNow. Rows 10, 20 and so on are payments, and rows 1, 51,
        // 101 and so on are reversals, marked by their "ar-rev:" uid, which leaves 8,800 debits.
        auto s = db->with_unit([](store::Connection& c) {
            return c.exec(
                "BEGIN;"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                "INSERT INTO ar_accounts (name, phone, balance, created_at, updated_at, uid) "
                "SELECT printf('Müşteri %05d', (i * 7919) % 5000), '0555', 0, '2026-01-01T00:00:00+00:00', "
                "'2026-01-01T00:00:00+00:00', 'acc-' || i FROM n;"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
                "INSERT INTO ar_transactions (account_local_id, kind, amount, order_local_id, note, method, "
                "created_at, uid) SELECT 1, CASE WHEN i % 10 = 0 OR i % 50 = 1 THEN 'credit' ELSE 'debit' END, "
                "(i % 97) + 0.5, i / 2, 'Tezgah satış', CASE WHEN i % 10 = 0 THEN 'nakit' END, "
                "strftime('%Y-%m-%dT%H:%M:%S+00:00', '2026-03-01T10:00:00', printf('-%d minutes', (10000 - i) * 28)), "
                "CASE WHEN i % 50 = 1 THEN 'ar-rev:' || i ELSE 'tx-' || i END FROM n;"
                "COMMIT;");
        });
        if (!s) error = s.error().full();
    }
    ~Seeded() {
        // The database is closed before its files are removed.
        db.reset();
        fs::remove_all(dir);
    }
};

Seeded& seeded() {
    // Built on the first call and shared by the benchmarks, which call this ahead of their timed
    // loops, so the seeding is not measured.
    static Seeded s;
    return s;
}

void BM_StatementPage(benchmark::State& state) {
    auto& s = seeded();
    if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
    std::int64_t offset = 0;
    for (auto _ : state) {
        auto page = s.db->with_unit(
            [&](store::Connection& c) { return accounts::list_transactions(c, 1, std::nullopt, offset); });
        if (!page || page->empty()) return state.SkipWithError("no page");
        // Walks the offsets 0, 200 up to 9,800 and starts again, so deep pages count as much as
        // the first. An offset past the last row would give an empty page and stop the run.
        offset = (offset + 200) % 10'000;
    }
}
BENCHMARK(BM_StatementPage)->Unit(benchmark::kMillisecond);

void BM_Aging(benchmark::State& state) {
    auto& s = seeded();
    if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
    for (auto _ : state) {
        auto aging = s.db->with_unit([&](store::Connection& c) { return accounts::account_aging(c, 1, kNow); });
        if (!aging) return state.SkipWithError(aging.error().full().c_str());
        // Keeps the compiler from dropping a result nobody reads.
        benchmark::DoNotOptimize(aging->total);
    }
}
BENCHMARK(BM_Aging)->Unit(benchmark::kMillisecond);

void BM_ListAccounts(benchmark::State& state) {
    auto& s = seeded();
    if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
    for (auto _ : state) {
        auto list = s.db->with_unit([](store::Connection& c) { return accounts::list_accounts(c); });
        // A short list would make the time look better than it is, so the count is checked on each
        // pass.
        if (!list || list->size() != 5000) return state.SkipWithError("not 5,000 accounts");
    }
}
BENCHMARK(BM_ListAccounts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
