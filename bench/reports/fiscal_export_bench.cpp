// The fiscal export of a backlog of 15,000 pending events of two businesses to the daily files, with a probe that
// takes the store lock every millisecond meanwhile (its longest wait is the longest hold of the lock by the
// export); against a floor of the same lines appended and synced by bare system calls. And the counts of the fiscal
// tab on a year's ledger (250,000 events) against the same three counts as bare prepared statements.
//
// Run with --benchmark_repetitions=N: each repetition is one round; op_us, floor_us and ratio are per round.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/interleaved.hpp"
#include "bench/common/lock_probe.hpp"
#include "core/pos/fiscal/export.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/open.hpp"

namespace {

using namespace tavolin;
namespace fs = std::filesystem;

constexpr std::int64_t kBacklog = 15'000;
// The id ranges in the counts benchmark are written for this number and have to change with it.
constexpr std::int64_t kYear = 250'000;

// For setup steps that have no Status to return. It ends the whole process, so later benchmarks do
// not run and local objects are not destroyed.
[[noreturn]] void die(const Error& e) {
    std::fprintf(stderr, "%s\n", e.full().c_str());
    std::exit(1);
}

// A counter sale's payload of about 600 bytes, as the ledger stores it.
std::string sale_payload(std::int64_t n, std::int64_t business) {
    // Doubled braces come out as single ones in the JSON. For n = 1 and business 2 the text has
    // code "B", id 2, minute 01, order_ref POS-00001 and queue_no 1.
    return fmt::format(
        R"({{"business":{{"code":"{}","id":{},"lines":[{{"line_total_kurus":12000,"name":"Adana Kebap","qty":1,)"
        R"("unit_price_kurus":12000,"vat":10.0}},{{"line_total_kurus":3000,"name":"Ayran","qty":1,)"
        R"("unit_price_kurus":3000,"vat":10.0}}],"share_kurus":15000,"total_kurus":30000}},"card_amount":null,)"
        R"("cash_amount":300.0,"created_at":"2026-03-01T10:{:02}:00+00:00","customer_name":null,)"
        R"("discount_applied":0.0,"kind":"sale","lines":[{{"gross":300.0,"name":"SATIS %10","net":272.73,)"
        R"("rate":10.0,"vat":27.27}}],"meal_card_amount":null,"meal_card_provider":null,"order_ref":"POS-{:05}",)"
        R"("payment_method":"nakit","queue_no":{},"source":"counter","staff_id":1,"subtotal":300.0,"total":300.0}})",
        business == 1 ? "M" : "B", business, n % 60, n, n % 999);
}

// `events` sale events alternating between businesses 1 and 2, on the days of March, in one transaction.
void seed(store::Connection& c, std::int64_t events, std::string_view status) {
    // One transaction for all rows spares a commit for each insert, which would dominate the setup
    // at 250,000 events.
    if (auto s = c.exec("BEGIN IMMEDIATE"); !s) die(s.error());
    auto insert = c.prepare(
        "INSERT INTO fiscal_events (kind, order_local_id, payload_json, created_at, export_status, business_id, "
        "group_uid) VALUES ('sale', ?1, ?2, ?3, ?4, ?5, ?6)");
    if (!insert) die(insert.error());
    for (std::int64_t n = 1; n <= events; ++n) {
        const std::int64_t business = 1 + n % 2;
        // Two neighbouring events share an order and its group: n = 1 (business 2) and n = 2
        // (business 1) both get order 1 and "sale-o1".
        const std::int64_t order = (n + 1) / 2;
        // The day moves on every 500 events and wraps after the 28th: n = 499 falls on March 1, n
        // = 500 on March 2, and n = 14,000 on March 1 again.
        if (auto s = insert->bind_all(order, sale_payload(n, business),
                                      fmt::format("2026-03-{:02}T10:{:02}:00+00:00", 1 + (n / 500) % 28, n % 60),
                                      status, business, fmt::format("sale-o{}", order));
            !s) {
            die(s.error());
        }
        if (auto s = insert->run(); !s) die(s.error());
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        insert->reset();
    }
    if (auto s = c.exec("COMMIT"); !s) die(s.error());
}

// A new store in its own temporary folder, set up for file export, with two businesses and the
// requested events all in one status. The folder is declared before the store, so the store is
// destroyed first.
struct Database {
    bench::TempFolder folder{"tavolin-fiscal-bench"};
    std::optional<store::StoreHandle> store;
    fs::path out;

    explicit Database(std::int64_t events, std::string_view status) {
        auto opened = store::open_pos_db(folder.path() / "pos.db");
        if (!opened) die(opened.error());
        store.emplace(std::move(*opened));
        out = folder.path() / "mali";
        // Held until the constructor returns, so the caller can take the lock afterwards.
        auto guard = store->lock();
        auto& c = guard.conn();
        if (auto s = c.exec("INSERT OR REPLACE INTO businesses (id, name, short_code, color, is_active, sort_order, "
                            "updated_at) VALUES (1, 'Mutfak', 'M', '#000', 1, 0, 'x'), (2, 'Bar', 'B', '#111', 1, 1, "
                            "'x')");
            !s) {
            die(s.error());
        }
        if (auto s = store::meta_set(c, "fiscal_mode", "file"); !s) die(s.error());
        // The export directory is the same path the backlog benchmark deletes before each round.
        if (auto s = store::meta_set(c, "fiscal_file_dir", out.string()); !s) die(s.error());
        seed(c, events, status);
    }
};

// Appends prebuilt lines, one write each, and syncs every 500, to the two files of a business pair.
Status floor_write(const fs::path& out, const std::vector<std::string>& lines) {
    // The directory is gone at the start of each round, because the caller removes the tree above
    // it.
    fs::create_directories(out);
    int fds[2] = {::open((out / "floor-1.jsonl").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644),
                  ::open((out / "floor-2.jsonl").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)};
    if (fds[0] < 0 || fds[1] < 0) return fail("floor: open");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Lines alternate between the files, 7,500 each for the full backlog. A short write counts
        // as a failure and is not continued.
        if (::write(fds[i % 2], lines[i].data(), lines[i].size()) != static_cast<ssize_t>(lines[i].size())) {
            return fail("floor: write");
        }
        // Counting from i + 1 puts the first sync after a full batch rather than after the first
        // line. The syncs below the loop cover a last batch that is not full.
        if ((i + 1) % fiscal::kExportBatch == 0) {
            ::fsync(fds[0]);
            ::fsync(fds[1]);
        }
    }
    ::fsync(fds[0]);
    ::fsync(fds[1]);
    ::close(fds[0]);
    ::close(fds[1]);
    return {};
}

void BM_FiscalExport_Backlog15kVsFloor(benchmark::State& state) {
    Database db(kBacklog, "pending");
    std::vector<std::string> lines;
    {
        // The block releases the lock before the rounds start; the probe would otherwise wait on
        // it.
        auto guard = db.store->lock();
        auto pending = fiscal::pending_fiscal_events(guard.conn());
        if (!pending) die(pending.error());
        // Formatting the lines here leaves only system calls in the floor.
        for (const auto& e : *pending) lines.push_back(fiscal::fiscal_export_line(e));
    }
    bench::Interleaved run;
    double worst_ms = 0;
    std::vector<double> rates;
    for (auto _ : state) {
        {
            // The previous round left the events exported, so they are made pending again, outside
            // the timed part and with the lock released before the export.
            auto guard = db.store->lock();
            if (auto s = guard->exec("UPDATE fiscal_events SET export_status = 'pending', exported_at = NULL"); !s) {
                die(s.error());
            }
        }
        // Also removes the floor's directory, which lies inside this one, so both sides start each
        // round with new files.
        fs::remove_all(db.out);
        std::int64_t exported = 0;
        bool ok = false;
        // The probe runs around the timed operation, and the inner lambdas hand back the outcome
        // and the event count through captured variables.
        const double round_worst = bench::longest_lock_wait_ms(*db.store, [&] {
            ok = run.op(state, [&]() -> Status {
                auto r = fiscal::export_fiscal_events(*db.store);
                if (!r) return fail(std::move(r.error()));
                exported = r->exported;
                return {};
            });
        });
        if (!ok) return;
        // The floor writes a line for each event, so a round that exported fewer would not be
        // comparable.
        if (exported != kBacklog) {
            state.SkipWithError("not every event was exported");
            return;
        }
        worst_ms = std::max(worst_ms, round_worst);
        if (!run.floor(state, [&] { return floor_write(db.out / "floor", lines); })) return;
        run.end_iteration(state);
    }
    run.report(state);
    state.counters["max_lock_wait_ms"] = worst_ms;
    // Has to follow the report, since op_us is read back from the counters. At 300,000
    // microseconds a round this gives 50,000 events per second.
    state.counters["events_per_s"] = state.counters["op_us"] > 0 ? kBacklog / (state.counters["op_us"] / 1e6) : 0;
}

void BM_FiscalCounts_YearVsFloor(benchmark::State& state) {
    Database db(kYear, "exported");
    // Both sides use this one connection, so the lock is held for the whole benchmark.
    auto guard = db.store->lock();
    auto& c = guard.conn();
    // A year of a file integration: a few skipped before it was set up, a few waiting now.
    if (auto s = c.exec("UPDATE fiscal_events SET export_status = 'skipped' WHERE id <= 2000"); !s) die(s.error());
    // With ids running from 1 to 250,000, this leaves 2,000 skipped, 100 pending and 247,900
    // exported.
    if (auto s = c.exec("UPDATE fiscal_events SET export_status = 'pending' WHERE id > 249900"); !s) die(s.error());
    std::vector<sqlite3_stmt*> bare;
    for (const char* status : {"pending", "exported", "skipped"}) {
        sqlite3_stmt* st = nullptr;
        // The status is written into the text, so the floor has nothing to bind and only steps.
        const std::string sql = fmt::format("SELECT COUNT(*) FROM fiscal_events WHERE export_status = '{}'", status);
        if (sqlite3_prepare_v2(c.raw(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) die(Error("prepare"));
        bare.push_back(st);
    }
    bench::Interleaved run;
    for (auto _ : state) {
        const bool counted = run.op(state, [&]() -> Status {
            auto r = fiscal::fiscal_counts(c);
            if (!r) return fail(std::move(r.error()));
            benchmark::DoNotOptimize(r->exported);
            return {};
        });
        if (!counted || !run.floor(state, [&]() -> Status {
                for (sqlite3_stmt* st : bare) {
                    while (sqlite3_step(st) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_int64(st, 0));
                    // Without the reset the next iteration would not start the count from a clean
                    // statement.
                    sqlite3_reset(st);
                }
                return {};
            })) {
            // Leaves the loop rather than the function, so the statements below are still
            // finalized.
            break;
        }
        run.end_iteration(state);
    }
    // Has to happen while the connection is open: SQLite will not fully close one that still has
    // statements.
    for (sqlite3_stmt* st : bare) sqlite3_finalize(st);
    run.report(state);
}

}  // namespace

// A fixed count stops the library from calling the function again with growing counts, each call
// seeding a new database.
BENCHMARK(BM_FiscalExport_Backlog15kVsFloor)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->Apply(tavolin::bench::with_min_max);
BENCHMARK(BM_FiscalCounts_YearVsFloor)
    ->UseManualTime()
    ->Iterations(50)
    ->Unit(benchmark::kMillisecond)
    ->Apply(tavolin::bench::with_min_max);

TAVOLIN_BENCH_MAIN();
