// Closing the last day (≈ 410 orders) of a year of sales through the dispatcher, interleaved with its floor: in one
// transaction, the plain set-based queries of the day's sums and the rows the close writes (the day's close fields
// and snapshot, its fiscal events and outbox rows, with the values the close gave them); and the longest wait of a
// probe that takes the store lock every millisecond while the close, the fiscal export and the backup it starts run,
// without and with a manager's PIN. Each iteration reopens the day outside the timing. The year is copied into a folder
// of its own first, so the kept file stays as it was.
//
// Run with --benchmark_repetitions=N: each repetition is one round; op_us, floor_us and ratio are per round.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/pos_commands/backup_commands.hpp"
#include "app/pos_commands/day_commands.hpp"
#include "bench/common/bare_statements.hpp"
#include "bench/common/day_aggregate.hpp"
#include "bench/common/interleaved.hpp"
#include "bench/day/year_seed.hpp"
#include "core/pos/backup/backup.hpp"
#include "core/pos/day/day_close.hpp"
#include "core/pos/fiscal/export.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/reports/cash_reckoning.hpp"
#include "core/pos/staff/staff.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/open.hpp"
#include "core/runtime/runtime.hpp"

namespace {

using namespace tavolin;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "day close bench: %s\n", what.c_str());
    std::exit(1);
}

template <class T>
T must(Result<T> r, const char* what) {
    if (!r) die(std::string(what) + ": " + r.error().full());
    return std::move(*r);
}
void must(const Status& s, const char* what) {
    if (!s) die(std::string(what) + ": " + s.error().full());
}

// A copy of the year with the program around it: the dispatcher with the day commands, the wall clock, the
// backups in the copy's folder.
class Year {
public:
    Year() {
        if (folder_.path().empty()) die("no temporary folder");
        const auto kept = must(bench::year_database(TAVOLIN_BENCH_CACHE_DIR), "year database");
        std::filesystem::copy_file(kept, folder_.path() / store::kPosDbFileName);
        store_ = std::make_shared<store::StoreHandle>(
            must(store::open_pos_db(folder_.path() / store::kPosDbFileName), "open the copy"));
        must(store_->with_unit([](store::Connection& c) { return outbox::ensure_outbox_columns(c); }), "outbox");
        std::optional<store::StoreGuard> guard(store_->lock());
        auto& c = guard->conn();
        const auto last =
            must(c.query_rows<std::int64_t, std::string>("SELECT id, opened_at FROM day_sessions ORDER BY id DESC "
                                                         "LIMIT 1"),
                 "last day");
        if (last.empty()) die("no day");
        day_id_ = std::get<0>(last.front());
        opened_at_ = std::get<1>(last.front());
        audit_base_ = must(c.query_value<std::int64_t>("SELECT COALESCE(MAX(local_id), 0) FROM pos_audit_log"), "audit")
                          .value_or(0);
        orders_ = must(c.query_value<std::int64_t>("SELECT COUNT(*) FROM orders WHERE created_at >= ?1", opened_at_),
                       "orders")
                      .value_or(0);
        app_.state().put(store_);
        app_.state().put<Clock>(wall_);
        app_.state().put(
            std::make_shared<app::BackupEnvironment>(app::BackupEnvironment{folder_.path(), wall_, {}, {}}));
        app::CommandTable table;
        app::register_day_commands(table);
        if (!table.check()) die("command table");
        dispatcher_ = std::make_unique<app::Dispatcher>(app_, std::move(table));
        guard.reset();
        reopen();
    }
    ~Year() { runtime_.stop(); }

    // The day as it was before its close: open, without the close's snapshot, events, record and audit rows.
    void reopen() {
        must(store_->with_unit([&](store::Connection& c) -> Status {
            if (auto s =
                    c.execute("DELETE FROM fiscal_events WHERE kind = 'z_report' AND day_session_id = ?1", day_id_);
                !s) {
                return s;
            }
            if (auto s =
                    c.execute("DELETE FROM sync_queue WHERE idempotency_key = ?1", "day:" + std::to_string(day_id_));
                !s) {
                return s;
            }
            if (auto s = c.execute("DELETE FROM pos_audit_log WHERE local_id > ?1", audit_base_); !s) return s;
            return c.execute(
                "UPDATE day_sessions SET closed_at = NULL, z_snapshot_json = NULL, variance_reason = NULL, "
                "variance_approved_by = NULL WHERE id = ?1",
                day_id_);
        }),
             "reopen");
    }

    double expected_cash() {
        return store_->with_unit([&](store::Connection& c) {
            auto parts = must(reports::cash_parts_between(c, opened_at_, std::nullopt), "expected cash");
            auto day = must(store::day_session_by_id(c, day_id_), "day");
            return reports::expected_cash(day.opening_float, parts);
        });
    }

    // A manager logged in, and a threshold a variance of 5.00 passes: the close must verify the PIN.
    void with_manager() {
        const auto hash = must(staff::hash_pin("2468"), "hash");
        must(store_->with_unit([&](store::Connection& c) -> Status {
            if (auto s = c.execute("INSERT INTO staff (name, pin_hash, role, is_active, created_at) "
                                   "VALUES ('Müdür', ?1, 'yonetici', 1, '2026-01-01T00:00:00+00:00')",
                                   hash);
                !s) {
                return s;
            }
            const std::string id = std::to_string(c.last_insert_rowid());
            if (auto s = store::meta_set(c, "active_staff_id", id); !s) return s;
            if (auto s = store::meta_set(c, "active_staff_since", format_rfc3339(wall_->now())); !s) return s;
            return store::meta_set(c, "cash_variance_threshold", "1");
        }),
             "manager");
    }

    app::CommandAnswer call(const std::string& name, nlohmann::json args) {
        auto promise = std::make_shared<std::promise<app::CommandAnswer>>();
        auto future = promise->get_future();
        if (!dispatcher_->dispatch(name, std::move(args),
                                   [promise](app::CommandAnswer a) { promise->set_value(std::move(a)); })) {
            return std::unexpected(std::string("no such command"));
        }
        return future.get();
    }

    // Waits (outside the timing) for the backup a close started to record itself.
    void await_backup(const std::optional<std::string>& before) {
        for (int i = 0; i < 6000; ++i) {
            if (last_backup() != before) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        die("the backup after the close never finished");
    }
    std::optional<std::string> last_backup() {
        return store_->with_unit([](store::Connection& c) { return store::meta_get(c, "last_backup_at"); });
    }

    store::StoreHandle& store() { return *store_; }
    const std::filesystem::path& folder() const { return folder_.path(); }
    std::int64_t orders() const { return orders_; }
    const std::string& opened_at() const { return opened_at_; }
    const Clock& clock() const { return *wall_; }

private:
    bench::TempFolder folder_{"day-close-bench"};
    std::shared_ptr<SystemClock> wall_ = std::make_shared<SystemClock>();
    std::shared_ptr<store::StoreHandle> store_;
    Runtime runtime_{RuntimeOptions{.workers = 2, .blocking_threads = 2}};
    app::App app_{runtime_};
    std::unique_ptr<app::Dispatcher> dispatcher_;
    std::int64_t day_id_ = 0;
    std::string opened_at_;
    std::int64_t audit_base_ = 0;
    std::int64_t orders_ = 0;
};

// The close's writes with their values written in, without its reads and its own BEGIN and COMMIT.
std::vector<std::string> close_writes(Year& year, double counted) {
    store::Connection* conn = nullptr;
    {
        auto guard = year.store().lock();
        conn = &guard.conn();
    }
    std::vector<std::string> all = bench::statements_of(*conn, [&] {
        must(day::close_day(year.store(), day::DayCloseInput{.counted_cash = counted}, year.clock()), "traced close");
    });
    std::vector<std::string> own;
    for (auto& sql : all) {
        const std::size_t start = sql.find_first_not_of(" \t\r\n");
        const std::string_view text =
            start == std::string::npos ? std::string_view() : std::string_view(sql).substr(start);
        if (text.starts_with("INSERT") || text.starts_with("UPDATE") || text.starts_with("DELETE")) {
            own.push_back(std::move(sql));
        }
    }
    year.reopen();
    return own;
}

void BM_DayClose_LastDayOfAYearVsFloor(benchmark::State& state) {
    Year year;
    const double counted = year.expected_cash();
    const auto writes = close_writes(year, counted);
    std::optional<bench::BareStatements> bare;
    std::optional<bench::DayAggregateQueries> sums;
    {
        auto guard = year.store().lock();
        bare.emplace(guard.conn(), writes);
        sums.emplace(guard.conn(), year.opened_at(), std::nullopt);
    }
    bench::Interleaved run;
    for (auto _ : state) {
        const auto before = year.last_backup();
        const bool closed = run.op(state, [&]() -> Status {
            auto answer = year.call("pos_day_close", {{"countedCash", counted}});
            if (!answer) return fail(answer.error());
            return {};
        });
        if (!closed) break;
        year.await_backup(before);
        year.reopen();
        const bool floored = run.floor(state, [&]() -> Status {
            return year.store().with_unit([&](store::Connection& c) -> Status {
                if (auto s = c.exec("BEGIN IMMEDIATE"); !s) return s;
                if (auto s = sums->run(); !s) return s;
                if (auto s = bare->run(); !s) return s;
                return c.exec("COMMIT");
            });
        });
        if (!floored) break;
        year.reopen();
        run.end_iteration(state);
    }
    run.report(state);
    state.counters["orders"] = static_cast<double>(year.orders());
    state.counters["writes"] = static_cast<double>(bare->size());
}

// Arg 0: a matching drawer; arg 1: a variance over the threshold, approved by a manager's PIN.
void BM_DayClose_LongestLockWaitOfAProbe(benchmark::State& state) {
    Year year;
    const bool with_pin = state.range(0) == 1;
    if (with_pin) year.with_manager();
    const double expected = year.expected_cash();
    day::DayCloseInput input{.counted_cash = expected};
    if (with_pin) {
        input.counted_cash = expected + 5;
        input.variance_reason = "sayım farkı";
        input.approver_pin = "2468";
    }
    // The longest wait while each part ran: the close, the export, the backup.
    double worst[3] = {0, 0, 0};
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::atomic<int> part{0};
        std::thread probe([&] {
            while (!done.load()) {
                const int running = part.load();
                const auto asked = std::chrono::steady_clock::now();
                { auto guard = year.store().lock(); }
                const std::chrono::duration<double, std::milli> waited = std::chrono::steady_clock::now() - asked;
                worst[running] = std::max(worst[running], waited.count());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        // What the command runs: the close, then the export and the backup it starts.
        auto closed = day::close_day(year.store(), input, year.clock());
        part = 1;
        auto exported = fiscal::export_fiscal_events(year.store());
        part = 2;
        auto backup = backup::create_backup(year.store(), backup::backups_dir(year.folder()), year.clock().now());
        done = true;
        probe.join();
        if (!closed) die(closed.error().full());
        if (!exported) die(exported.error().full());
        if (!backup) die(backup.error().full());
        state.PauseTiming();
        year.reopen();
        state.ResumeTiming();
    }
    state.counters["max_lock_wait_ms"] = std::max({worst[0], worst[1], worst[2]});
    state.counters["close_wait_ms"] = worst[0];
    state.counters["export_wait_ms"] = worst[1];
    state.counters["backup_wait_ms"] = worst[2];
}

}  // namespace

BENCHMARK(BM_DayClose_LastDayOfAYearVsFloor)
    ->Apply(bench::with_min_max)
    ->UseManualTime()
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DayClose_LongestLockWaitOfAProbe)
    ->Apply(bench::with_min_max)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);

TAVOLIN_BENCH_MAIN();
