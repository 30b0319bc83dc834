// The outbox push after a long outage: 10,000 queued rows (order creates, their status changes, bill closes and
// refunds) drained to a cloud stand-in on loopback by consecutive passes, against the floor of POSTing the same
// bodies one by one with the same client to the same stand-in. Counters: rows/s of each and their ratio.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/common/interleaved.hpp"
#include "bench/support/loopback_cloud.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/store/open.hpp"
#include "core/pos/sync/outbox_push.hpp"
#include "core/pos/sync/sync_client.hpp"
#include "core/pos/sync/sync_cycle.hpp"

namespace {

using namespace tavolin;

// 2,500 groups of four make the 10,000 rows; the row counter at the end repeats the factor 4.
constexpr int kGroups = 2'500;  // four rows each

// One round's backlog: the bills known to the cloud already, each with an order created, its status changed,
// the bill closed and a refund.
Status seed(store::Connection& c, cloud_sim::OutboxModel& model) {
    // Emptying the tables in the same transaction lets each round reuse the local ids 1 to 2,500.
    if (auto s = c.exec("BEGIN IMMEDIATE; DELETE FROM sync_queue; DELETE FROM orders; DELETE FROM sessions;"); !s) {
        return s;
    }
    const auto now = std::chrono::system_clock::now();
    for (int g = 1; g <= kGroups; ++g) {
        // The bill is registered directly in the model, without HTTP, and the id it returns is
        // stored as the session's server id. The order below gets none, since its creation is
        // still in the queue.
        const auto bill = model.apply("/api/v1/pos/sessions", fmt::format(R"({{"idempotency_key":"s{}"}})", g));
        const std::int64_t bill_id = bill->body["data"]["id"];
        if (auto s = c.execute("INSERT INTO sessions (local_id, server_id, table_id, table_no, opened_at) "
                               "VALUES (?1, ?2, 1, '1', '2026-01-01T10:00:00+00:00')",
                               g, bill_id);
            !s) {
            return s;
        }
        // ?1 serves as local id, session id and order number, so order g always belongs to bill g.
        if (auto s = c.execute("INSERT INTO orders (local_id, session_local_id, table_id, local_order_no, "
                               "local_order_ref, created_at) VALUES (?1, ?1, 1, ?1, 'R', '2026-01-01T10:00:00+00:00')",
                               g);
            !s) {
            return s;
        }
        const std::string lines = R"([{"menu_item_id":1,"name":"Kofte","qty":2,"unit_price":80}])";
        // Group 7 queues the keys o7, st7, c7 and r7 in that order: the order must exist before
        // its status changes, and the refund names it by the key o7. The amounts agree: 2 * 80 =
        // 160 is paid and 80 of it refunded.
        const struct {
            const char* type;
            const char* op;
            std::string key;
            std::string body;
        } rows[] = {
            {"order", "order.create", fmt::format("o{}", g),
             fmt::format(R"({{"idempotency_key":"o{}","items":{},"total":160}})", g, lines)},
            {"order", "order.status", fmt::format("st{}", g),
             fmt::format(R"({{"idempotency_key":"st{}","status":"served"}})", g)},
            {"session", "session.close", fmt::format("c{}", g),
             fmt::format(
                 R"({{"idempotency_key":"c{}","payment_breakdown":[{{"amount":160,"method":"nakit"}}],"total":160}})",
                 g)},
            {"refund", "refund.create", fmt::format("r{}", g),
             fmt::format(R"({{"idempotency_key":"r{}","amount":80,"order_ref":"o{}"}})", g, g)},
        };
        for (const auto& r : rows) {
            if (auto s = outbox::outbox_enqueue(c, r.type, g, r.op, r.body, r.key, now); !s) return s;
        }
    }
    return c.exec("COMMIT");
}

void BM_DrainBacklog(benchmark::State& state) {
    bench::TempFolder folder("tavolin-push-bench");
    auto opened = store::open_pos_db(folder.path() / store::kPosDbFileName);
    if (!opened) {
        state.SkipWithError(opened.error().full().c_str());
        return;
    }
    store::StoreHandle db(std::move(*opened));
    // Done once before the first seed, which enqueues into this table.
    if (auto s = db.with_unit([](store::Connection& c) { return outbox::ensure_outbox_columns(c); }); !s) {
        state.SkipWithError(s.error().full().c_str());
        return;
    }
    bench::LoopbackCloud cloud;
    config::Config config = config::default_config();
    config.api_base = cloud.url();
    config.device_token = "bench-token";
    // Used by the floor only; the sync cycle is given just the database and the config.
    auto client = sync::sync_http_client();
    if (!client) {
        state.SkipWithError(client.error().full().c_str());
        return;
    }

    bench::Interleaved runs;
    for (auto _ : state) {
        // Comes before the seed, which registers its bills in the model and uses the same keys in
        // every round.
        cloud.renew();
        if (auto s = db.with_unit([&](store::Connection& c) { return seed(c, *cloud.model()); }); !s) {
            state.SkipWithError(s.error().full().c_str());
            return;
        }
        if (!runs.op(state, [&]() -> Status {
                auto drained = sync::run_sync_cycle(db, config);
                if (!drained) return fail(std::move(drained.error()));
                // A cycle that leaves rows behind counts as a failure, so a partial drain never
                // passes for a fast one.
                if (drained->pending != 0) return fail(fmt::format("{} rows left", drained->pending));
                return {};
            })) {
            return;
        }
        // The floor: what went out, as it went out, with no database on either side.
        auto sent = db.with_unit([](store::Connection& c) {
            // Has to run after the drain, when the orders have received their server ids. A refund
            // row matches neither join and falls back to 0, and sorting by queue id keeps the
            // order in which the rows were queued.
            return c.query_rows<std::string, std::int64_t, std::string, std::int64_t>(
                "SELECT q.operation, q.entity_local_id, q.payload_json, COALESCE(o.server_id, s.server_id, 0) "
                "FROM sync_queue q LEFT JOIN orders o ON q.entity_type = 'order' AND o.local_id = q.entity_local_id "
                "LEFT JOIN sessions s ON q.entity_type = 'session' AND s.local_id = q.entity_local_id ORDER BY q.id");
        });
        if (!sent) {
            state.SkipWithError(sent.error().full().c_str());
            return;
        }
        std::vector<std::pair<std::string, nlohmann::json>> requests;
        for (const auto& [op, local, payload, server] : *sent) {
            static_cast<void>(local);
            // Paths are built and payloads parsed ahead of the floor, so that its time covers only
            // the posting. The path is dereferenced unchecked, so each operation seeded above must
            // have one.
            requests.emplace_back(config.api_base + *sync::outbox_push_path(op, server),
                                  nlohmann::json::parse(payload));
        }
        // The same stand-in, which knows the keys now: it answers from its register, as it does a resend.
        if (!runs.floor(state, [&]() -> Status {
                // Strictly one after another: each request waits for the answer to the one before,
                // and the first failure ends the benchmark.
                for (const auto& [url, body] : requests) {
                    auto answer = client->post_json(url, body, {}, config.device_token);
                    if (!answer) return fail(std::move(answer.error()));
                }
                return {};
            })) {
            return;
        }
        runs.end_iteration(state);
    }
    // Must come before the rates below, which read the op_us and floor_us counters.
    runs.report(state);
    const double rows = kGroups * 4;
    state.counters["rows"] = rows;
    // The counter is in microseconds: 2,000,000 of them for 10,000 rows give 5,000 rows a second.
    // The test avoids a division by zero when no time was recorded.
    state.counters["drain_rows_per_s"] = state.counters["op_us"] > 0 ? rows / (state.counters["op_us"] / 1e6) : 0;
    state.counters["floor_rows_per_s"] = state.counters["floor_us"] > 0 ? rows / (state.counters["floor_us"] / 1e6) : 0;
}
// With manual time, the seeding and the reading back of the queue stay out of the reported figure.
// The iteration count is fixed because each round rebuilds the whole backlog.
BENCHMARK(BM_DrainBacklog)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Apply(bench::with_min_max);

}  // namespace

TAVOLIN_BENCH_MAIN();
