// A sync pass against a cloud stand-in on loopback, on a year of a venue's history (about 100,000 bills on 12
// tables, two orders of two lines each, the last 14 days of outbox rows sent), while a command is called in a loop:
// pos_list_tables through the dispatcher, as the table map reads it. Each round queues what a busy few minutes
// leave (orders of the open bills), runs one pass with the command looping beside it, then calls the command the
// same number of times with no pass (its floor), then runs the same pass once more with a probe that takes the store
// lock every 200 us, as a command would: its longest wait is the longest unit the pass held the store for. Counters
// per round: the command's p50/p99/max in microseconds during the pass and alone, the p99 ratio, the pass time and
// the longest unit. Run with --benchmark_repetitions=N: the aggregates give min/median/max over the rounds.
//
// The second benchmark reads one push batch behind 1,000, 10,000 and 100,000 waiting rows; the third pushes one batch
// of 50 to the stand-in behind the same backlogs.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/pos_commands/table_commands.hpp"
#include "bench/common/interleaved.hpp"
#include "bench/common/lock_probe.hpp"
#include "bench/support/bench_support.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/sync/outbox_push.hpp"
#include "core/pos/sync/sync_cycle.hpp"
#include "core/util/time.hpp"
#include "tools/cloud-sim/account_model.hpp"
#include "tools/cloud-sim/menu_model.hpp"
#include "tools/cloud-sim/outbox_model.hpp"
#include "tools/cloud-sim/stock_model.hpp"

namespace {

using namespace tavolin;
using Clock = std::chrono::system_clock;

constexpr std::int64_t kBills = 100'000;
constexpr std::int64_t kTables = 12;
constexpr int kBurst = 120;  // rows queued before each pass: three batches

// Every endpoint of a pass, answered as the head office would: capabilities, staff, the 12 tables (one with an
// online payment the device has not seen), a page of 20 remote orders, the businesses and expenses exchanges, the
// menu, stock and account models, and the outbox targets by the outbox model.
class StandIn {
public:
    StandIn() {
        auto json = [](httplib::Response& res, const nlohmann::json& body) {
            res.set_content(body.dump(), "application/json");
        };
        server_.Get("/api/v1/pos/capabilities", [json](const httplib::Request&, httplib::Response& res) {
            json(res, {{"data",
                        {{"vat_discount_method", "gross"},
                         {"timezone", "Europe/Istanbul"},
                         {"tenant_id", 1},
                         {"tenant_epoch", 1},
                         {"server_time", format_rfc3339(Clock::now())}}}});
        });
        server_.Get("/api/v1/pos/staff", [json](const httplib::Request&, httplib::Response& res) {
            json(res,
                 {{"data",
                   {{"staff",
                     {{{"id", 5}, {"name", "Ayşe"}, {"email", "a@x"}, {"role", "cashier"}, {"is_active", true}}}}}}});
        });
        server_.Get("/api/v1/pos/tables", [json](const httplib::Request&, httplib::Response& res) {
            nlohmann::json list = nlohmann::json::array();
            for (std::int64_t t = 1; t <= kTables; ++t) {
                list.push_back({{"id", t},
                                {"table_no", std::to_string(t)},
                                {"capacity", 4},
                                {"sort_order", t},
                                {"online_paid", t == 3 ? 40.0 : 0.0}});
            }
            json(res, {{"data", list}});
        });
        server_.Get("/api/v1/pos/orders/pull", [json](const httplib::Request&, httplib::Response& res) {
            nlohmann::json orders = nlohmann::json::array();
            for (int i = 1; i <= 20; ++i) {
                orders.push_back({{"id", 900 + i},
                                  {"table_id", 1 + i % kTables},
                                  {"status", "new"},
                                  {"source", "qr"},
                                  {"total", 45},
                                  {"items", {{{"name_snapshot", "Çay"}, {"qty", 3}, {"unit_price", 15}}}}});
            }
            json(res, {{"orders", orders}, {"has_more", false}, {"cursor", "c-20"}});
        });
        server_.Post("/api/v1/pos/businesses/sync", [json](const httplib::Request&, httplib::Response& res) {
            json(res, {{"businesses", nlohmann::json::array()}});
        });
        server_.Post("/api/v1/pos/expenses/sync", [json](const httplib::Request&, httplib::Response& res) {
            json(res, {{"skipped", nlohmann::json::array()}});
        });
        server_.Post("/api/v1/pos/menu/sync", [this, json](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            json(res, menu_.exchange(nlohmann::json::parse(req.body, nullptr, false)));
        });
        server_.Post("/api/v1/pos/stock/sync", [this, json](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            json(res, stock_.exchange(nlohmann::json::parse(req.body, nullptr, false)));
        });
        server_.Post("/api/v1/pos/ar/sync", [this, json](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            json(res, accounts_.exchange(nlohmann::json::parse(req.body, nullptr, false)));
        });
        server_.Post(R"(/api/v1/pos/.+)", [this](const httplib::Request& req, httplib::Response& res) {
            auto answer = outbox_.apply(req.path, req.body);
            res.status = answer ? answer->status : 404;
            res.set_content(answer ? answer->body.dump() : "{}", "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~StandIn() {
        server_.stop();
        thread_.join();
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    [[nodiscard]] config::Config config() const {
        config::Config c = config::default_config();
        c.api_base = fmt::format("http://127.0.0.1:{}", port_);
        c.device_token = "bench-token";
        return c;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    cloud_sim::OutboxModel outbox_;
    cloud_sim::MenuModel menu_;
    cloud_sim::StockModel stock_;
    cloud_sim::AccountModel accounts_;
};

// A year of bills ending now, one every 315 s, on the 12 tables; the last 14 days' outbox rows sent; an open bill
// on each table and the open day.
Status seed_year(store::Connection& c) {
    if (auto s = outbox::ensure_outbox_columns(c); !s) return s;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
    const std::int64_t start = now - kBills * 315;
    const std::int64_t recent = now - 14 * 86'400;
    return c.exec(fmt::format(R"sql(
BEGIN IMMEDIATE;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0})
INSERT INTO tables (id, table_no, status, capacity, sort_order, updated_at)
    SELECT i, '' || i, 'occupied', 4, i, 'x' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {1})
INSERT INTO sessions (local_id, server_id, table_id, table_no, status, opened_at, closed_at, subtotal, total)
    SELECT i, 100000 + i, 1 + i % {0}, '' || (1 + i % {0}), 'closed',
           strftime('%Y-%m-%dT%H:%M:%S+00:00', {2} + i * 315 - 1800, 'unixepoch'),
           strftime('%Y-%m-%dT%H:%M:%S+00:00', {2} + i * 315, 'unixepoch'), 180, 180 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0})
INSERT INTO sessions (local_id, server_id, table_id, table_no, status, opened_at, subtotal, total)
    SELECT {1} + i, 200000 + i, i, '' || i, 'open', strftime('%Y-%m-%dT%H:%M:%S+00:00', {4} - 3600, 'unixepoch'),
           90, 90 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2 * ({1} + {0}))
INSERT INTO orders (local_id, server_id, session_local_id, table_id, local_order_no, local_order_ref, status,
                    subtotal, total, created_at, uid)
    SELECT i, 500000 + i, (i + 1) / 2, 1 + ((i + 1) / 2) % {0}, i, 'POS-' || i, 'sent', 90, 90,
           strftime('%Y-%m-%dT%H:%M:%S+00:00', min({2} + ((i + 1) / 2) * 315 - 900, {4}), 'unixepoch'),
           'u-' || i FROM n;
UPDATE orders SET table_id = session_local_id - {1} WHERE session_local_id > {1};
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4 * ({1} + {0}))
INSERT INTO order_items (order_local_id, menu_item_id, name_snapshot, qty, unit_price, line_total)
    SELECT (i + 1) / 2, 1 + i % 2, 'Kofte', 1, 45, 45 FROM n;
INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, created_at, synced_at)
    SELECT 'session', local_id, 'session.create', '{{}}', 'session.create:' || local_id, opened_at, opened_at
    FROM sessions WHERE opened_at >= strftime('%Y-%m-%dT%H:%M:%S+00:00', {3}, 'unixepoch');
INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, created_at, synced_at)
    SELECT 'order', local_id, 'order.create', '{{}}', 'order.create:' || local_id, created_at, created_at
    FROM orders WHERE created_at >= strftime('%Y-%m-%dT%H:%M:%S+00:00', {3}, 'unixepoch');
INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, created_at, synced_at)
    SELECT 'session', local_id, 'session.close', '{{}}', 'close:' || local_id, closed_at, closed_at
    FROM sessions WHERE closed_at >= strftime('%Y-%m-%dT%H:%M:%S+00:00', {3}, 'unixepoch');
INSERT INTO day_sessions (z_no, opened_at) VALUES (1, strftime('%Y-%m-%dT%H:%M:%S+00:00', {4} - 36000, 'unixepoch'));
COMMIT;
)sql",
                              kTables, kBills, start, recent, now));
}

struct Year {
    bench::SeededDatabase db{"tavolin-pass-bench", seed_year};
    StandIn cloud;
    std::int64_t burst = 0;

    // A first pass takes the head office's menu, stock and accounts and stamps the prunes, as on a device in use.
    Year() {
        if (!db.error.empty()) return;
        if (auto first = sync::run_sync_cycle(*db.store, cloud.config()); !first) db.error = first.error().full();
    }

    // What a few busy minutes leave: order creates of the open bills' orders and loyalty stamps, as new rows.
    Status queue_burst() {
        ++burst;
        return db.store->transaction([&](store::Connection& c) -> Status {
            const auto now = Clock::now();
            for (int i = 0; i < kBurst; ++i) {
                const std::int64_t order = 2 * kBills + 1 + i % (2 * kTables);
                const bool stamp = i % 3 == 2;
                const std::string key = fmt::format("b{}-{}", burst, i);
                const std::string body =
                    stamp ? fmt::format(R"({{"idempotency_key":"{}","phone":"5550000000"}})", key)
                          : fmt::format(R"({{"idempotency_key":"{}","total":90,"items":[{{"qty":2}}]}})", key);
                if (auto s = outbox::outbox_enqueue(c, stamp ? "loyalty" : "order", order,
                                                    stamp ? "loyalty.stamp" : "order.create", body, key, now);
                    !s) {
                    return s;
                }
            }
            return {};
        });
    }
};

Year& year() {
    static Year made;
    return made;
}

struct Percentiles {
    double p50 = 0, p99 = 0, max = 0;
};

Percentiles percentiles(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))]; };
    return {at(0.5), at(0.99), v.back()};
}

void BM_CommandDuringAPass(benchmark::State& state) {
    Year& y = year();
    if (!y.db.error.empty()) {
        state.SkipWithError(y.db.error.c_str());
        return;
    }
    const config::Config config = y.cloud.config();
    bench::DryRunProgram program(*y.db.store, &app::register_table_commands);
    for (auto _ : state) {
        if (auto s = y.queue_burst(); !s) {
            state.SkipWithError(s.error().full().c_str());
            return;
        }
        std::vector<double> during;
        std::atomic<bool> done{false};
        Result<sync::SyncState> passed = sync::SyncState{};
        const auto t0 = std::chrono::steady_clock::now();
        std::thread pass([&] {
            passed = sync::run_sync_cycle(*y.db.store, config);
            done = true;
        });
        std::string failure;
        while (!done.load()) {
            const auto a = std::chrono::steady_clock::now();
            failure = program.call("pos_list_tables", nlohmann::json::object());
            during.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count());
            if (!failure.empty()) break;
        }
        pass.join();
        const double pass_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (!failure.empty() || !passed || passed->pending != 0) {
            state.SkipWithError(!failure.empty() ? failure.c_str()
                                : !passed        ? passed.error().full().c_str()
                                                 : "the pass left rows unsent");
            return;
        }
        std::vector<double> alone;
        for (std::size_t i = 0; i < std::max<std::size_t>(during.size(), 200); ++i) {
            const auto a = std::chrono::steady_clock::now();
            failure = program.call("pos_list_tables", nlohmann::json::object());
            alone.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count());
        }
        if (auto s = y.queue_burst(); !s) {
            state.SkipWithError(s.error().full().c_str());
            return;
        }
        const double longest_unit_ms = bench::longest_lock_wait_ms(
            *y.db.store, [&] { (void)sync::run_sync_cycle(*y.db.store, config); }, std::chrono::microseconds(200));

        const Percentiles p = percentiles(during);
        const Percentiles f = percentiles(alone);
        state.SetIterationTime(pass_ms / 1000.0);
        state.counters["cmd_p50_us"] = p.p50;
        state.counters["cmd_p99_us"] = p.p99;
        state.counters["cmd_max_us"] = p.max;
        state.counters["floor_p50_us"] = f.p50;
        state.counters["floor_p99_us"] = f.p99;
        state.counters["floor_max_us"] = f.max;
        state.counters["p99_ratio"] = f.p99 > 0 ? p.p99 / f.p99 : 0;
        state.counters["calls_during"] = static_cast<double>(during.size());
        state.counters["pass_ms"] = pass_ms;
        state.counters["longest_unit_ms"] = longest_unit_ms;
    }
}
BENCHMARK(BM_CommandDuringAPass)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->Apply(bench::with_min_max);

// A backlog of `rows` waiting rows as a long offline spell leaves it: order creates, refunds, loyalty stamps, audit
// alerts and stock changes (which the push leaves to their own exchange), one in a hundred dead, a day opening now
// and then.
Status fill_backlog(store::Connection& c, std::int64_t rows) {
    if (auto s = outbox::ensure_outbox_columns(c); !s) return s;
    return c.exec(fmt::format(R"sql(
BEGIN IMMEDIATE;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0})
INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, created_at, attempts)
    SELECT CASE i % 6 WHEN 1 THEN 'refund' WHEN 2 THEN 'loyalty' WHEN 3 THEN 'stock_item' WHEN 5 THEN 'day'
                      ELSE 'order' END, i,
           CASE i % 6 WHEN 1 THEN 'refund.create' WHEN 2 THEN 'loyalty.stamp' WHEN 3 THEN 'stock.upsert'
                      WHEN 5 THEN CASE WHEN i % 600 = 5 THEN 'day.open' ELSE 'pos.audit_alert' END
                      ELSE 'order.create' END,
           '{{"total":12.5,"lines":[{{"item":1,"qty":2}}]}}', 'k' || i, '2026-03-01T10:00:00+00:00',
           CASE WHEN i % 100 = 0 THEN 50 ELSE 0 END FROM n;
COMMIT;
)sql",
                              rows));
}

struct Backlog {
    bench::SeededDatabase db;
    explicit Backlog(std::int64_t rows)
        : db("tavolin-batch-bench", [rows](store::Connection& c) { return fill_backlog(c, rows); }) {}
};

Backlog& backlog(std::int64_t rows) {
    static std::map<std::int64_t, std::unique_ptr<Backlog>> made;
    auto& slot = made[rows];
    if (!slot) slot = std::make_unique<Backlog>(rows);
    return *slot;
}

void BM_PushBatchRead(benchmark::State& state) {
    Backlog& b = backlog(state.range(0));
    if (!b.db.error.empty()) {
        state.SkipWithError(b.db.error.c_str());
        return;
    }
    for (auto _ : state) {
        auto batch = b.db.store->with_unit([](store::Connection& c) { return sync::read_push_batch(c); });
        if (!batch || batch->size() != static_cast<std::size_t>(sync::kPushBatchLimit)) {
            state.SkipWithError(batch ? "short batch" : batch.error().full().c_str());
            return;
        }
        benchmark::DoNotOptimize(*batch);
    }
}
BENCHMARK(BM_PushBatchRead)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// One push of 50 rows to the stand-in: the reads and writes of the push beside its requests.
void BM_PushOneBatch(benchmark::State& state) {
    Backlog& b = backlog(state.range(0));
    if (!b.db.error.empty()) {
        state.SkipWithError(b.db.error.c_str());
        return;
    }
    StandIn cloud;
    const config::Config config = cloud.config();
    SystemClock clock;
    for (auto _ : state) {
        auto pushed = sync::push_outbox(*b.db.store, config, clock);
        if (!pushed) {
            state.SkipWithError(pushed.error().full().c_str());
            return;
        }
        // The same rows wait again, so every iteration pushes 50 rows behind the same backlog.
        state.PauseTiming();
        if (auto s = b.db.store->with_unit([](store::Connection& c) {
                return c.exec("UPDATE sync_queue SET synced_at = NULL WHERE synced_at IS NOT NULL");
            });
            !s) {
            state.SkipWithError(s.error().full().c_str());
            return;
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * sync::kPushBatchLimit);
}
BENCHMARK(BM_PushOneBatch)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
