// The close and the state backfill run in every sync pass with the store lock held, so a command waits behind
// them. Measured on a store with a year of sales (150,000 orders on 40,000 closed bills, with voids, pay-later
// payments, edits, write-offs, merges and transfers among them) and every outbox row and acknowledgement they
// left: once with nothing to queue (every pass), once with the last week's rows and acknowledgements lost (a
// recovery). The time is the pass's outbox maintenance with no prune due: the two backfills, one hold of the lock
// each. Run with --benchmark_repetitions=N for N
// rounds of medians.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/common/interleaved.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/store/open.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/pos/sync/sync_cycle.hpp"
#include "core/util/time.hpp"

namespace {

using namespace tavolin;
using Clock = std::chrono::system_clock;

constexpr int kDays = 365;
constexpr int kBills = 40'000;
constexpr int kOrders = 150'000;

// One year, oldest first; a bill's orders are made a few minutes after it opens and it closes an hour later.
Status fill(store::Connection& c, Clock::time_point now) {
    if (auto s = c.exec("BEGIN IMMEDIATE"); !s) return s;
    auto session = c.prepare(
        "INSERT INTO sessions (local_id, server_id, table_id, table_no, status, opened_at, closed_at, subtotal, "
        "total, settled_day, transfer_rev) VALUES (?1, ?1, 1, '1', ?2, ?3, ?4, 100, 100, ?5, ?6)");
    auto order = c.prepare(
        "INSERT INTO orders (local_id, server_id, session_local_id, table_id, local_order_no, local_order_ref, "
        "status, subtotal, total, created_at, paid_at, day, updated_rev, merged_from_session_id) "
        "VALUES (?1, ?1, ?2, 1, ?1, 'R', ?3, 25, 25, ?4, ?5, ?6, ?7, ?8)");
    auto payment = c.prepare(
        "INSERT INTO session_payments (session_local_id, method, amount, created_at, settled_day) "
        "VALUES (?1, 'nakit', 100, ?2, ?3)");
    auto row = c.prepare(
        "INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, created_at, "
        "synced_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)");
    auto ack =
        c.prepare("INSERT INTO sync_acks (entity_type, entity_local_id, operation, acked_at) VALUES (?1, ?2, ?3, ?4)");
    if (!session || !order || !payment || !row || !ack) return fail("hazirlanamadi");
    const std::string body(200, 'x');
    std::int64_t key = 0;
    auto queued = [&](const char* type, std::int64_t id, const char* op, const std::string& at,
                      const char* ack_op) -> Status {
        std::string payload = fmt::format(R"({{"idempotency_key":"k{}","pad":"{}"{}}})", key, body,
                                          std::string_view(op) == "order.status" ? R"(,"status":"void")" : "");
        if (auto s = row->bind_all(type, id, op, payload, fmt::format("k{}", key++), at); !s) return s;
        if (auto s = row->run(); !s) return s;
        row->reset();
        if (ack_op == nullptr) return {};
        if (auto s = ack->bind_all(type, id, ack_op, at); !s) return s;
        if (auto s = ack->run(); !s) return s;
        ack->reset();
        return {};
    };
    std::int64_t order_id = 0;
    for (std::int64_t b = 1; b <= kBills; ++b) {
        const auto opened = now - std::chrono::seconds((kDays * 86'400LL) * (kBills - b + 1) / kBills);
        const std::string opened_at = format_rfc3339(opened);
        const std::string closed_at = format_rfc3339(opened + std::chrono::hours(1));
        const std::string day = closed_at.substr(0, 10);
        // Among the bills: write-offs, merges into the next bill, and the last ones still open after a transfer.
        const bool open = b > kBills - 20;
        const char* status = open ? "open" : b % 200 == 0 ? "written_off" : b % 100 == 0 ? "merged" : "closed";
        const std::int64_t transfer_rev = open ? 1 : 0;
        if (auto s = session->bind_all(b, status, opened_at, open ? std::optional<std::string>() : closed_at, day,
                                       transfer_rev);
            !s) {
            return s;
        }
        if (auto s = session->run(); !s) return s;
        session->reset();
        if (auto s = queued("session", b, "session.create", opened_at, nullptr); !s) return s;
        const std::string_view st(status);
        if (st == "closed") {
            if (auto s = queued("session", b, "session.close", closed_at, "session.close"); !s) return s;
        } else if (st == "written_off") {
            if (auto s = queued("session", b, "session.write_off", closed_at, "session.write_off"); !s) return s;
        } else if (st == "merged") {
            if (auto s = queued("session", b, "session.merge", closed_at, "session.merge"); !s) return s;
        } else {
            if (auto s = queued("session", b, "session.transfer", opened_at, "session.transfer.rev1"); !s) return s;
        }
        if (!open) {
            if (auto s = payment->bind_all(b, closed_at, day); !s) return s;
            if (auto s = payment->run(); !s) return s;
            payment->reset();
        }
        const std::int64_t orders_here = kOrders * b / kBills - kOrders * (b - 1) / kBills;
        for (std::int64_t i = 0; i < orders_here; ++i) {
            ++order_id;
            const std::string created_at = format_rfc3339(opened + std::chrono::minutes(5 + i));
            const bool voided = order_id % 20 == 0;
            const bool pay_later = order_id % 50 == 1;
            const std::int64_t rev = order_id % 30 == 7 ? 1 : 0;
            // A merged bill's orders now stand on the next bill.
            const std::int64_t on_bill = st == "merged" ? b + 1 : b;
            const std::optional<std::int64_t> merged_from =
                st == "merged" ? std::optional<std::int64_t>(b) : std::nullopt;
            if (auto s = order->bind_all(order_id, on_bill, voided ? "void" : "served", created_at,
                                         pay_later ? std::optional<std::string>(closed_at) : std::nullopt, day, rev,
                                         merged_from);
                !s) {
                return s;
            }
            if (auto s = order->run(); !s) return s;
            order->reset();
            if (auto s = queued("order", order_id, "order.create", created_at, nullptr); !s) return s;
            if (voided) {
                if (auto s = queued("order", order_id, "order.status", created_at, "order.status.void"); !s) return s;
            }
            if (pay_later) {
                if (auto s = queued("order", order_id, "order.mark_paid", closed_at, "order.mark_paid"); !s) return s;
            }
            if (rev > 0) {
                if (auto s = queued("order", order_id, "order.update", created_at, "order.update.rev1"); !s) return s;
            }
        }
    }
    // The prunes were just run: the maintenance of the pass is the two backfills alone.
    for (const char* stamp : {"sync_queue_pruned_at", "sync_queue_dead_pruned_at", "print_log_pruned_at"}) {
        if (auto s = c.execute("INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)", stamp, format_rfc3339(now));
            !s) {
            return s;
        }
    }
    return c.exec("COMMIT");
}

// The last week's rows and acknowledgements of state changes lost, as after a stretch of failed writes; the rows
// a previous round's backfill queued go with them.
Status lose_week(store::Connection& c, Clock::time_point now) {
    const std::string since = format_rfc3339(now - std::chrono::hours(24 * 7) + std::chrono::minutes(10));
    if (auto s = c.exec("BEGIN IMMEDIATE"); !s) return s;
    if (auto s = c.execute(
            "DELETE FROM sync_queue WHERE created_at >= ?1 AND operation NOT IN ('order.create', 'session.create')",
            since);
        !s) {
        return s;
    }
    if (auto s = c.execute("DELETE FROM sync_acks WHERE acked_at >= ?1", since); !s) return s;
    return c.exec("COMMIT");
}

Result<std::int64_t> queue_size(store::Connection& c) {
    auto n = c.query_value<std::int64_t>("SELECT COUNT(*) FROM sync_queue");
    if (!n) return fail(std::move(n.error()));
    return n->value_or(0);
}

template <bool kLoseWeek>
void BM_BackfillsOnAYearOfSales(benchmark::State& state) {
    bench::TempFolder folder("tavolin-backfill-bench");
    auto opened = store::open_pos_db(folder.path() / store::kPosDbFileName);
    if (!opened) {
        state.SkipWithError(opened.error().full().c_str());
        return;
    }
    store::StoreHandle store = std::move(*opened);
    const auto now = Clock::now();
    if (auto s = store.with_unit([&](store::Connection& c) -> Status {
            if (auto e = outbox::ensure_outbox_columns(c); !e) return e;
            return fill(c, now);
        });
        !s) {
        state.SkipWithError(s.error().full().c_str());
        return;
    }
    std::vector<double> held_ms;
    std::int64_t queued = 0;
    for (auto _ : state) {
        if (kLoseWeek) {
            if (auto s = store.with_unit([&](store::Connection& c) { return lose_week(c, now); }); !s) {
                state.SkipWithError(s.error().full().c_str());
                break;
            }
        }
        auto before = store.with_unit([](store::Connection& c) { return queue_size(c); });
        const auto t0 = Clock::now();
        sync::run_outbox_maintenance(store, now);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        auto after = store.with_unit([](store::Connection& c) { return queue_size(c); });
        if (!before || !after) {
            state.SkipWithError("sync_queue okunamadi");
            break;
        }
        queued = *after - *before;
        state.SetIterationTime(ms / 1000.0);
        held_ms.push_back(ms);
    }
    state.counters["backfills_ms"] = bench::median(held_ms);
    state.counters["queued"] = static_cast<double>(queued);
}

}  // namespace

BENCHMARK(BM_BackfillsOnAYearOfSales<false>)
    ->Name("BM_BackfillsNothingToQueue")
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackfillsOnAYearOfSales<true>)
    ->Name("BM_BackfillsAWeekToQueue")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
