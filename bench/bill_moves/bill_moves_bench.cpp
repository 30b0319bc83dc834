// Merging, unmerging and transferring a table bill through the dispatcher, and the day's closed-bills list against
// its bare query (the list's rows in one statement, as a plain read gives them), on a database holding one year of
// table sales (150,000 orders on about 50,000 bills). Run with --benchmark_repetitions=N: each repetition is one round.
// Each move is interleaved with its floor ("merge_floor_us" and so on): a plain transaction writing the same rows,
// whose commit waits for the same disk sync.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/pos_commands/bill_move_commands.hpp"
#include "bench/common/interleaved.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/store/open.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/runtime.hpp"

namespace {

using namespace tavolin;
using store::Connection;

// The day whose closed bills are listed; the seeding puts exactly 150 bills on it.
constexpr std::string_view kDay = "2026-03-01";
constexpr std::string_view kStamp = "2026-03-01T10:00:00+00:00";

// The year's history, 150 bills closed on the benchmark's day, and the program's dispatcher over the database.
class Program {
public:
    // Each step that fails returns early and leaves dispatcher_ empty, which is what ready()
    // reports. The benchmarks then show error() instead of running.
    Program() {
        if (folder_.path().empty()) return;
        auto opened = store::open_pos_db(folder_.path() / store::kPosDbFileName);
        if (!opened) return;
        store_ = std::make_shared<store::StoreHandle>(std::move(*opened));
        // The 150 bills of the day close one minute apart, from 10:01 to 12:30, which gives the
        // list a real order to sort by. Each gets three orders of 30.00, matching its total of 90.
        // Orders whose id divides by five get a refund of 10.00, so the list has refunds to add
        // up. ANALYZE comes last, when the tables are full, so that the query planner's statistics
        // describe the finished data.
        auto seeded = store_->with_unit([&](Connection& c) -> Status {
            if (auto s = c.exec("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T06:00:00+00:00');"
                                "INSERT INTO tables (id, table_no, status, updated_at) VALUES (1, '1', 'available', "
                                "'x')");
                !s) {
                return s;
            }
            // The spreading below adds 0 to 363 days to 2025-03-01 and so ends on 2026-02-27. No
            // bill of the history lands on the benchmark's day, and the count of 150 there stays
            // exact.
            if (auto s = bench::seed_history(c, 150'000, "2025-06-01T12:00:00+00:00"); !s) return s;
            // Spread over the year, plus the bills that had no table orders, to about 50,000.
            return c.exec(
                "UPDATE sessions SET settled_day = date('2025-03-01', '+' || (local_id % 364) || ' days'), "
                "total = 960, payment_method = 'nakit';"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12350) "
                "INSERT INTO sessions (table_id, table_no, status, opened_at, closed_at, settled_day, total) "
                "SELECT 1, '1', 'closed', '2025-06-01T12:00:00+00:00', '2025-06-01T13:00:00+00:00', "
                "date('2025-03-01', '+' || (i % 364) || ' days'), 40 FROM n;"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150) "
                "INSERT INTO sessions (table_id, table_no, status, opened_at, closed_at, settled_day, total, "
                "payment_method) SELECT 1, '1', 'closed', '2026-03-01T09:00:00+00:00', "
                "printf('2026-03-01T%02d:%02d:00+00:00', 10 + i / 60, i % 60), '2026-03-01', 90, 'kart' FROM n;"
                "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2) "
                "INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, subtotal, "
                "total, created_at) SELECT s.local_id, 1, 0, 'A', 'paid', 30, 30, s.opened_at FROM sessions s, n "
                "WHERE s.settled_day = '2026-03-01';"
                "INSERT INTO refunds (order_local_id, day, created_at, amount_cents, method, scope) "
                "SELECT local_id, '2026-03-01', '2026-03-01T12:00:00+00:00', 1000, 'nakit', 'partial' FROM orders "
                "WHERE local_id % 5 = 0 AND session_local_id IN (SELECT local_id FROM sessions WHERE settled_day = "
                "'2026-03-01');"
                "ANALYZE");
        });
        // As the program's start does: the push's marks on outbox rows.
        if (seeded) seeded = store_->with_unit([](Connection& c) { return outbox::ensure_outbox_columns(c); });
        // Reached by a failed seeding as well as by failed outbox columns; the store is dropped,
        // so store() must not be called unless ready() is true.
        if (!seeded) {
            error_ = seeded.error().full();
            store_.reset();
            return;
        }
        app_.state().put(store_);
        // Registered under the interface type, so code that asks for a Clock gets the fixed one.
        app_.state().put<Clock>(clock_);
        app::CommandTable table;
        app::register_bill_move_commands(table);
        // Comes last, once the store and the clock are in the state: an existing dispatcher is the
        // sign that everything before it worked.
        dispatcher_.emplace(app_, std::move(table));
    }
    ~Program() {
        // The runtime stops first, so that no task is still using the dispatcher or the store when
        // they are dropped.
        runtime_.stop();
        dispatcher_.reset();
        store_.reset();
    }

    bool ready() const { return dispatcher_.has_value(); }
    const std::string& error() const { return error_; }
    store::StoreHandle& store() { return *store_; }

    // One command by name, waited for.
    Status call(const std::string& name, nlohmann::json args) {
        // Shared between this function and the callback, so the promise lives until both are done
        // with it, whichever ends last.
        auto promise = std::make_shared<std::promise<app::CommandAnswer>>();
        auto future = promise->get_future();
        // A refused command must return here: waiting for an answer nobody will give would block
        // for good.
        if (!dispatcher_->dispatch(name, std::move(args),
                                   [promise](app::CommandAnswer a) { promise->set_value(std::move(a)); })) {
            return fail("no such command: " + name);
        }
        // Blocks the benchmark's thread, so a measured call includes the way through the
        // dispatcher and back.
        auto answer = future.get();
        // Only success or failure is passed on; the answer's content is dropped.
        if (!answer) return fail(answer.error());
        return {};
    }

private:
    // Members are destroyed in reverse order, so the folder, being first, goes last, after the
    // members that use the database in it. The app takes the runtime and the dispatcher takes the
    // app, which fixes the order of those three as well.
    bench::TempFolder folder_{"tavolin-bill-moves-bench"};
    Runtime runtime_{RuntimeOptions{.workers = 2, .blocking_threads = 1}};
    app::App app_{runtime_};
    // Stands at 10:00 UTC on 2026-03-01, the same moment as kStamp, so the moves and their floors
    // work with the same time.
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(
        SysTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1)) + std::chrono::hours(10));
    std::shared_ptr<store::StoreHandle> store_;
    std::optional<app::Dispatcher> dispatcher_;
    // Stands for the early returns of the constructor, which set no text of their own; a failed
    // seeding replaces it.
    std::string error_ = "database did not open";
};

Program& program() {
    // One database serves both benchmarks, so the costly seeding happens once.
    static Program p;
    return p;
}

// An open bill of two guests on a new table with one order of 45.00, and a free table beside it.
struct Bill {
    // Row ids, not the printed table numbers; zero until open_bill fills them.
    std::int64_t session = 0;
    std::int64_t table = 0;
    std::int64_t free_table = 0;
};

// Uses up two table ids per call. With next_table at 1000 the bill sits on table 1001, the free
// table is 1002 with the number "1001b", and the next bill starts at 1003.
Result<Bill> open_bill(Connection& c, std::int64_t& next_table) {
    const std::int64_t table = ++next_table;
    if (auto s = c.execute("INSERT INTO tables (id, table_no, status, updated_at) VALUES (?1, ?2, 'occupied', 'x'), "
                           "(?1 + 1, ?2 || 'b', 'available', 'x')",
                           table, std::to_string(table));
        !s) {
        return fail(std::move(s.error()));
    }
    ++next_table;
    if (auto s = c.execute("INSERT INTO sessions (table_id, table_no, status, opened_at, guest_count) VALUES (?1, ?2, "
                           "'open', '2026-03-01T09:00:00+00:00', 2)",
                           table, std::to_string(table));
        !s) {
        return fail(std::move(s.error()));
    }
    // Must be read before the order is inserted, since that insert replaces the connection's last
    // row id.
    const std::int64_t session = c.last_insert_rowid();
    if (auto s = c.execute("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, subtotal, "
                           "total, created_at) VALUES (?1, ?2, 1, 'A-1', 45, 45, '2026-03-01T09:05:00+00:00')",
                           session, table);
        !s) {
        return fail(std::move(s.error()));
    }
    return Bill{session, table, table + 1};
}

// Runs the statements with their values bound, in order, stopping at the first failure.
template <class... Steps>
Status run_all(Steps&&... steps) {
    // Starts as success. The fold runs the steps from left to right; after a failure the remaining
    // ones are not called and the first error is kept. With three steps of which the second fails,
    // the third never runs.
    Status out;
    ((out = out ? steps() : out), ...);
    return out;
}

// The floors: each writes the rows its move writes, to the values the move gives them, in one plain transaction
// with the store's commit and disk sync, on a pair of bills of its own. Bound values, so that the statements come
// from the connection's pool as the moves' do.
Status bare_merge(store::StoreHandle& store, const Bill& source, const Bill& target) {
    // Built from the session id, which is new for each bill, so no two floor merges share a key.
    const std::string key = fmt::format("bench-merge-{}", source.session);
    // Doubled braces print as single ones: source 7 and target 8 give a local_session_id of 7, a
    // target_local_session_id of 8 and the key "bench-merge-7".
    const std::string payload =
        fmt::format(R"({{"idempotency_key":"{}","local_session_id":{},"target_local_session_id":{}}})", key,
                    source.session, target.session);
    return store.transaction([&](Connection& c) {
        return run_all(
            [&] {
                // Writes down where the orders came from; bare_unmerge finds them again by that
                // mark.
                return c.execute(
                    "UPDATE orders SET session_local_id = ?2, table_id = ?3, merged_from_session_id = ?1 WHERE "
                    "session_local_id = ?1",
                    source.session, target.session, target.table);
            },
            [&] {
                // Two bills of two guests and 45.00 each make four guests and 90, so the totals
                // can be written as plain numbers.
                return c.execute(
                    "UPDATE sessions SET guest_count = guest_count + 2, subtotal = 90, total = 90 WHERE local_id = ?1",
                    target.session);
            },
            [&] {
                return c.execute("UPDATE sessions SET status = 'merged', closed_at = ?2 WHERE local_id = ?1",
                                 source.session, kStamp);
            },
            [&] {
                return c.execute(
                    "UPDATE tables SET status = 'available', online_paid = 0, updated_at = ?2 WHERE id = ?1",
                    source.table, kStamp);
            },
            [&] {
                return c.execute(
                    "INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, "
                    "created_at) VALUES ('session', ?1, 'session.merge', ?2, ?3, ?4)",
                    source.session, payload, key, kStamp);
            });
    });
}

// Undoes bare_merge and must follow it on the same pair, since it looks for the queue row and the
// order marks that the merge left.
Status bare_unmerge(store::StoreHandle& store, const Bill& source, const Bill& target) {
    return store.transaction([&](Connection& c) {
        return run_all(
            [&] {
                // A merge that has not been synced yet is taken out of the queue, so this floor
                // adds no row of its own.
                return c.execute(
                    "DELETE FROM sync_queue WHERE entity_type = 'session' AND entity_local_id = ?1 AND operation = "
                    "'session.merge' AND synced_at IS NULL",
                    source.session);
            },
            [&] {
                // The target's own order does not carry the source's mark and stays where it is.
                return c.execute(
                    "UPDATE orders SET session_local_id = ?1, table_id = ?3, merged_from_session_id = NULL WHERE "
                    "session_local_id = ?2 AND merged_from_session_id = ?1",
                    source.session, target.session, source.table);
            },
            [&] {
                // Back from four guests to two; MAX keeps the count from going below zero.
                return c.execute(
                    "UPDATE sessions SET guest_count = MAX(guest_count - 2, 0), subtotal = 45, total = 45 WHERE "
                    "local_id = ?1",
                    target.session);
            },
            [&] {
                return c.execute(
                    "UPDATE sessions SET status = 'open', closed_at = NULL, subtotal = 45, total = 45 WHERE local_id "
                    "= ?1",
                    source.session);
            },
            [&] {
                return c.execute("UPDATE tables SET status = 'occupied', updated_at = ?2 WHERE id = ?1", source.table,
                                 kStamp);
            });
    });
}

// Moves the bill to the free table that open_bill made beside it, so it can run once per bill.
Status bare_transfer(store::StoreHandle& store, const Bill& bill) {
    const std::string key = fmt::format("bench-transfer-{}", bill.session);
    const std::string payload = fmt::format(R"({{"idempotency_key":"{}","local_session_id":{},"rev":1,"table_id":{}}})",
                                            key, bill.session, bill.free_table);
    return store.transaction([&](Connection& c) {
        return run_all(
            [&] {
                // The table number is put together the same way open_bill named the free table, so
                // bill 1003 ends up on "1003b".
                return c.execute(
                    "UPDATE sessions SET table_id = ?2, table_no = ?3, table_label = NULL, transfer_rev = "
                    "transfer_rev + 1 WHERE local_id = ?1",
                    bill.session, bill.free_table, std::to_string(bill.table) + "b");
            },
            [&] {
                return c.execute("UPDATE orders SET table_id = ?2 WHERE session_local_id = ?1", bill.session,
                                 bill.free_table);
            },
            [&] {
                // The old table is freed and the next step occupies the new one, two updates on
                // the same table of the database.
                return c.execute(
                    "UPDATE tables SET status = 'available', online_paid = 0, updated_at = ?2 WHERE id = ?1",
                    bill.table, kStamp);
            },
            [&] {
                return c.execute("UPDATE tables SET status = 'occupied', updated_at = ?2 WHERE id = ?1",
                                 bill.free_table, kStamp);
            },
            [&] {
                return c.execute(
                    "INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, "
                    "created_at) VALUES ('session', ?1, 'session.transfer', ?2, ?3, ?4)",
                    bill.session, payload, key, kStamp);
            });
    });
}

// Each iteration opens two pairs of bills outside the timing; the merge, the unmerge and the transfer each run on
// the first pair through the dispatcher and then their floor on the second, op by op.
void BM_MergeUnmergeTransfer(benchmark::State& state) {
    Program& p = program();
    if (!p.ready()) {
        state.SkipWithError(p.error().c_str());
        return;
    }
    // Outlives the call because the library may run this function several times on the same
    // database, and a table id used twice would collide. Starting at 1000 keeps clear of table 1
    // from the seeding.
    static std::int64_t next_table = 1'000;
    bench::Interleaved merge, unmerge, transfer;
    for (auto _ : state) {
        // All four bills are opened in one unit before anything is measured; if one cannot be
        // opened, its error ends the benchmark.
        auto bills = p.store().with_unit([&](Connection& c) -> Result<std::array<Bill, 4>> {
            std::array<Bill, 4> out;
            for (Bill& b : out) {
                auto opened = open_bill(c, next_table);
                if (!opened) return fail(std::move(opened.error()));
                b = *opened;
            }
            return out;
        });
        if (!bills) {
            state.SkipWithError(bills.error().full().c_str());
            return;
        }
        // The first two bills are for the commands, the last two for the floors, so neither side
        // finds rows the other has changed.
        const auto& [source, target, bare_source, bare_target] = *bills;
        // The order matters: the unmerge needs the merged pair, and the transfer needs the target
        // open with its own order again. The chain stops at the first step that returns false, so
        // later steps never run on a half-moved bill.
        const bool ran = merge.op(state, [&] {
            return p.call("pos_merge_sessions",
                          {{"sourceSessionId", source.session}, {"targetSessionId", target.session}});
        }) && merge.floor(state, [&] {
            return bare_merge(p.store(), bare_source, bare_target);
        }) && unmerge.op(state, [&] {
            return p.call("pos_unmerge_session", {{"mergedSessionId", source.session}});
        }) && unmerge.floor(state, [&] {
            return bare_unmerge(p.store(), bare_source, bare_target);
        }) && transfer.op(state, [&] {
            // Takes the target bill, which stayed open through the merge and the unmerge, to its
            // own free table.
            return p.call("pos_transfer_session",
                          {{"sessionId", target.session}, {"targetTableId", target.free_table}});
        }) && transfer.floor(state, [&] { return bare_transfer(p.store(), bare_target); });
        if (!ran) return;
        // Manual time is given in seconds, so the summed microseconds are divided by a million:
        // 3,000 in all become 0.003. Opening the bills is left out.
        state.SetIterationTime(
            (merge.take_iteration_us() + unmerge.take_iteration_us() + transfer.take_iteration_us()) / 1e6);
    }
    merge.report(state, "merge_");
    unmerge.report(state, "unmerge_");
    transfer.report(state, "transfer_");
}

// The list through the dispatcher against the bare query of the same rows.
void BM_ClosedSessionsVsBareQuery(benchmark::State& state) {
    Program& p = program();
    if (!p.ready()) {
        state.SkipWithError(p.error().c_str());
        return;
    }
    bench::Interleaved run;
    for (auto _ : state) {
        const bool listed = run.op(state, [&] { return p.call("pos_closed_sessions", {{"day", kDay}}); });
        // The bare query runs only after a list that succeeded; a failure of either leaves the
        // loop.
        if (!listed || !run.floor(state, [&] {
                // The first subquery adds up the bill's refunds in cents. The second counts the
                // orders that still have something left to refund, leaving out void ones and the
                // two excluded sources. An order of 30.00 with 10.00 refunded counts, as 1000 is
                // below 3000; fully refunded it would not. Rounding turns the decimal total into
                // whole cents before the comparison. Bills closed at the same time are ordered by
                // id, so the order is fixed.
                return p.store().with_unit([](Connection& c) -> Status {
                    // The list's rows in one statement: the bill's columns and both counts per bill.
                    auto rows = c.query_rows<std::int64_t, std::string, std::optional<std::string>, double,
                                             std::optional<std::string>, std::optional<std::string>, std::int64_t,
                                             std::int64_t>(
                        "SELECT s.local_id, s.table_no, s.table_label, s.total, s.closed_at, s.payment_method, "
                        "COALESCE((SELECT SUM(r.amount_cents) FROM orders o JOIN refunds r ON r.order_local_id = "
                        "o.local_id WHERE o.session_local_id = s.local_id), 0), "
                        "COALESCE((SELECT COUNT(*) FROM orders o WHERE o.session_local_id = s.local_id AND o.status "
                        "!= 'void' AND o.source NOT IN ('personel', 'bedelsiz') AND COALESCE((SELECT "
                        "SUM(r.amount_cents) FROM refunds r WHERE r.order_local_id = o.local_id), 0) < "
                        "CAST(ROUND(o.total * 100) AS INTEGER)), 0) FROM sessions s WHERE s.status = 'closed' AND "
                        "s.settled_day = ?1 ORDER BY s.closed_at DESC, s.local_id DESC",
                        kDay);
                    if (!rows) return fail(std::move(rows.error()));
                    // Guards the comparison against a wrong seeding. The bills opened by the other
                    // benchmark do not disturb the count, since they have no settled day.
                    if (rows->size() != 150) return fail("the day should hold 150 bills");
                    return {};
                });
            })) {
            break;
        }
        run.end_iteration(state);
    }
    run.report(state);
}

}  // namespace

// Manual time makes the library report what SetIterationTime was given instead of the whole loop,
// which also opens bills and runs the floors.
BENCHMARK(BM_MergeUnmergeTransfer)->Apply(tavolin::bench::with_min_max)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClosedSessionsVsBareQuery)
    ->Apply(tavolin::bench::with_min_max)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

TAVOLIN_BENCH_MAIN();
