// A 3-line cash counter sale: pos_create_order_counter through the dispatcher (the numbering step, the sale's
// transaction with its lines, stock, fiscal event and outbox row, a dry-run ticket and drawer pulse with their
// print-log row) on a database holding a year of counter sales (150,000 orders with their lines, stock movements,
// fiscal events and outbox rows), against the floor of writing the same rows bare with the same pragmas: the
// sequence step in its own transaction, then the order, lines, stock, fiscal event and outbox row in one. The two
// alternate round by round on the same database. Run with --benchmark_repetitions=N for N rounds of medians.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/pos_commands/counter_commands.hpp"
#include "bench/support/bench_support.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/pos/orders/numbering.hpp"
#include "core/pos/store/open.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/runtime/runtime.hpp"
#include "core/util/ids.hpp"

namespace {

using namespace tavolin;
using namespace tavolin::app;

// Times one whole counter sale against a bare write of the same kinds of row, and makes the
// program fail when the bare write comes out slower. The benchmark asks database() for its data,
// which runs seed on the first call, and then calls sell and write_bare in turn in each iteration.
// Both answer with an error text that is empty on success, and a non-empty one ends the run. The
// rows of both sides stay, so the database grows through the rounds and the two sides meet the
// same growth.
constexpr std::int64_t kSeedOrders = 150'000;
constexpr std::int64_t kOrdersPerDay = 410;  // about a year of days
constexpr std::string_view kStamp = "2026-03-01T10:00:00+00:00";

// The menu with one recipe row per item, the open day, and a year of paid counter sales before it.
Status seed(store::Connection& c) {
    // One transaction takes the nine rows of each order, 1,350,000 for the whole history, so the
    // inserts share a single commit instead of each paying for its own.
    if (auto s = c.exec("BEGIN IMMEDIATE"); !s) return s;
    // The ids and prices tie this menu to three_lines: items 1, 2 and 3 cost 120, 30 and 90 there
    // too, and each has a recipe row pointing to the stock item of the same id.
    for (std::string_view sql : {
             "INSERT INTO menu_items (id, name, price, uid) VALUES (1, 'Kofte', 120, 'u-1'), (2, 'Ayran', 30, 'u-2'), "
             "(3, 'Baklava', 90, 'u-3')",
             "INSERT INTO stock_items (local_id, name, updated_at) VALUES (1, 'Kiyma', 'x'), (2, 'Yogurt', 'x'), "
             "(3, 'Fistik', 'x')",
             "INSERT INTO recipes (menu_item_id, stock_item_id, qty_per_unit, updated_at) VALUES (1, 1, 0.15, 'x'), "
             "(2, 2, 0.2, 'x'), (3, 3, 0.05, 'x')",
             "INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T06:00:00+00:00')",
         }) {
        if (auto s = c.exec(sql); !s) return s;
    }
    // The five statements are prepared once and bound again for each order. All are checked before
    // the loop, so one that does not fit the schema ends the seeding before any history is
    // written.
    auto order = c.prepare(
        "INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, source, subtotal, "
        "total, currency, created_at, payment_method, queue_status, day, queue_no, cash_amount, card_amount, uid, "
        "client_request_id, create_idem_key) VALUES (0, 0, ?1, ?2, 'sent', 'counter', 390, 390, 'TRY', ?3, 'nakit', "
        "'teslim', ?4, ?5, 390, 0, ?6, ?7, ?8)");
    auto line = c.prepare(
        "INSERT INTO order_items (order_local_id, menu_item_id, name_snapshot, qty, unit_price, line_total, status) "
        "VALUES (?1, ?2, 'Kofte', 1, 130, 130, 'pending')");
    auto stock = c.prepare(
        "INSERT INTO stock_movements (uid, stock_item_id, delta, reason, ref_order_uid, created_at) "
        "VALUES (?1, ?2, -0.1, 'sale', ?3, ?4)");
    auto fiscal = c.prepare(
        "INSERT INTO fiscal_events (kind, order_local_id, payload_json, created_at, export_status) "
        "VALUES ('sale', ?1, ?2, ?3, 'exported')");
    auto outbox = c.prepare(
        "INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, created_at) "
        "VALUES ('order', ?1, 'order.counter.create', ?2, ?3, ?4)");
    if (!order) return std::unexpected(order.error());
    if (!line) return std::unexpected(line.error());
    if (!stock) return std::unexpected(stock.error());
    if (!fiscal) return std::unexpected(fiscal.error());
    if (!outbox) return std::unexpected(outbox.error());
    // Filler for the fiscal and outbox payloads: it gives the history rows bulk without building a
    // document for each.
    const std::string body(900, 'x');
    for (std::int64_t n = 1; n <= kSeedOrders; ++n) {
        // Orders are dealt out 410 to a day index: n = 410 is the last of index 0 with queue
        // number 410, and n = 411 starts index 1 with queue number 1.
        const std::int64_t day_index = (n - 1) / kOrdersPerDay;
        const std::string day = fmt::format("2025-{:02}-{:02}", 1 + (day_index / 31) % 12, 1 + day_index % 28);
        const std::string at = day + "T12:00:00+00:00";
        const std::string uid = new_uuid();
        // The key goes into the order's create_idem_key and its outbox row, and the uid into the
        // order and its stock movements, so the rows of one order carry matching values.
        const std::string key = new_uuid();
        if (auto s = order->bind_all(n, fmt::format("POS-{:04}", n), at, day, 1 + (n - 1) % kOrdersPerDay, uid,
                                     new_uuid(), key);
            !s) {
            return s;
        }
        if (auto s = order->run(); !s) return s;
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so each
        // statement is reset before its next turn.
        order->reset();
        // Taken before the lines go in, because their inserts change the connection's last row id,
        // and the lines, the fiscal event and the outbox row all need the order's.
        const std::int64_t id = c.last_insert_rowid();
        for (std::int64_t item = 1; item <= 3; ++item) {
            if (auto s = line->bind_all(id, item); !s) return s;
            if (auto s = line->run(); !s) return s;
            line->reset();
            if (auto s = stock->bind_all(new_uuid(), item, uid, at); !s) return s;
            if (auto s = stock->run(); !s) return s;
            stock->reset();
        }
        if (auto s = fiscal->bind_all(id, body, at); !s) return s;
        if (auto s = fiscal->run(); !s) return s;
        fiscal->reset();
        if (auto s = outbox->bind_all(id, body, key, at); !s) return s;
        if (auto s = outbox->run(); !s) return s;
        outbox->reset();
    }
    // The next number after the seeded ones, 150,001. The UPDATE in write_bare relies on this row:
    // without it, it would match nothing and write nothing.
    if (auto s = c.execute("INSERT OR REPLACE INTO order_sequence (tenant_id, next_order_no) VALUES (0, ?1)",
                           kSeedOrders + 1);
        !s) {
        return s;
    }
    return c.exec("COMMIT");
}

struct Database : bench::SeededDatabase {
    Database() : SeededDatabase("tavolin-counter-bench", seed) {}
};

// Seeded once for all repetitions: both sides write into it, one row set each per round.
Database& database() {
    // Built on the first call, which the benchmark makes before its timing loop, so the seeding is
    // in no round's time.
    static Database db;
    return db;
}

nlohmann::json three_lines() {
    // The explicit array keeps the outer list an array, while the inner lists of name and value
    // pairs become objects. The sale comes to 2 x 120 + 2 x 30 + 1 x 90 = 390, the total that
    // write_bare stores.
    return nlohmann::json::array({
        {{"menu_item_id", 1}, {"name", "Kofte"}, {"qty", 2}, {"unit_price", 120}},
        {{"menu_item_id", 2}, {"name", "Ayran"}, {"qty", 2}, {"unit_price", 30}},
        {{"menu_item_id", 3}, {"name", "Baklava"}, {"qty", 1}, {"unit_price", 90}},
    });
}

std::string sell(bench::DryRunProgram& program) {
    // Each call carries a new client_request_id, so no two rounds send the same request. Building
    // these arguments falls inside the sale's measured time.
    nlohmann::json args{
        {"input", {{"payment_method", "nakit"}, {"items", three_lines()}, {"client_request_id", new_uuid()}}}};
    return program.call("pos_create_order_counter", std::move(args));
}

// The payload sizes as the command writes them for these 3 lines.
constexpr std::size_t kOutboxBytes = 1250;
constexpr std::size_t kFiscalBytes = 700;

// The n-th bare row set; the error text, empty when it was written.
std::string write_bare(const store::StoreHandle& store, std::int64_t n) {
    // The number comes from the caller's count, not from the sequence row: n = 1 gives POS-150001.
    const std::string order_ref = fmt::format("POS-{:04}", kSeedOrders + n);
    const std::string request = new_uuid();
    // Derived from the request id rather than drawn at random; it is stored both as the order's
    // create_idem_key and as the outbox row's idempotency key.
    const std::string key = orders::order_uid_for_request(request);
    const std::string uid = new_uuid();
    // Kept apart from the row inserts so that the floor pays for two commits. Moving the step into
    // the second transaction would make the floor cheaper than the work it stands for.
    auto numbered = store.transaction([&](store::Connection& c) -> Status {
        return c.execute("UPDATE order_sequence SET next_order_no = next_order_no + 1 WHERE tenant_id = 0");
    });
    if (!numbered) return numbered.error().full();
    auto r = store.transaction([&](store::Connection& c) -> Status {
        auto order = c.prepare(
            "INSERT INTO orders (tenant_id, session_local_id, table_id, local_order_no, local_order_ref, status, "
            "source, subtotal, total, currency, customer_note, created_at, customer_name, payment_method, "
            "queue_status, day, queue_no, cash_amount, card_amount, discount_type, discount_value, "
            "discount_applied, uid, staff_id, delivery_json, meal_card_amount, meal_card_provider, ar_account_id, "
            "campaign_id, campaign_name, client_request_id, approved_by_staff_id, create_idem_key) "
            "VALUES (0, 0, 0, ?1, ?2, 'sent', 'counter', 390, 390, 'TRY', NULL, ?3, NULL, 'nakit', 'beklemede', "
            "'2026-03-01', ?4, 390, 0, NULL, 0, 0, ?5, NULL, NULL, NULL, NULL, NULL, NULL, NULL, ?6, NULL, ?7)");
        if (!order) return std::unexpected(order.error());
        // The round number n also serves as the queue number within the fixed day 2026-03-01.
        if (auto s = order->bind_all(kSeedOrders + n, order_ref, kStamp, n, uid, request, key); !s) return s;
        if (auto s = order->run(); !s) return s;
        const std::int64_t id = c.last_insert_rowid();
        auto line = c.prepare(
            "INSERT INTO order_items (order_local_id, menu_item_id, name_snapshot, qty, unit_price, "
            "modifiers_json, line_total, line_note, station, status, pay_method, vat_rate, allergens, menu_rev, "
            "course, campaign_discount_cents, service_type, business_id, cost_cents, no_solo_ticket, "
            "allergy_note) VALUES (?1, ?2, ?3, ?4, ?5, '[]', ?6, NULL, 'kitchen', 'pending', NULL, 10, NULL, "
            "NULL, 1, 0, 'dinein', 1, 0, 0, NULL)");
        auto stock = c.prepare(
            "INSERT INTO stock_movements (uid, stock_item_id, delta, reason, ref_order_uid, created_at) "
            "VALUES (?1, ?2, ?3, 'sale', ?4, ?5)");
        if (!line) return std::unexpected(line.error());
        if (!stock) return std::unexpected(stock.error());
        // The line totals are 240, 60 and 90, which add up to the 390 written as the order's
        // subtotal and total. The statements are prepared once per round and reset between the
        // three items.
        for (auto [item, name, qty, price] :
             {std::tuple{1, "Kofte", 2, 120.0}, std::tuple{2, "Ayran", 2, 30.0}, std::tuple{3, "Baklava", 1, 90.0}}) {
            if (auto s = line->bind_all(id, item, name, qty, price, qty * price); !s) return s;
            if (auto s = line->run(); !s) return s;
            line->reset();
            if (auto s = stock->bind_all(new_uuid(), item, -0.1 * qty, uid, kStamp); !s) return s;
            if (auto s = stock->run(); !s) return s;
            stock->reset();
        }
        auto fiscal = c.prepare(
            "INSERT INTO fiscal_events (kind, order_local_id, payload_json, created_at) VALUES ('sale', ?1, ?2, "
            "?3)");
        if (!fiscal) return std::unexpected(fiscal.error());
        // Only the length of the payload matters here, so repeated characters stand in for the
        // document and the floor does no serialising.
        if (auto s = fiscal->bind_all(id, std::string(kFiscalBytes, 'x'), kStamp); !s) return s;
        if (auto s = fiscal->run(); !s) return s;
        auto outbox = c.prepare(
            "INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, "
            "created_at) VALUES ('order', ?1, 'order.counter.create', ?2, ?3, ?4)");
        if (!outbox) return std::unexpected(outbox.error());
        if (auto s = outbox->bind_all(id, std::string(kOutboxBytes, 'x'), key, kStamp); !s) return s;
        return outbox->run();
    });
    return r ? std::string() : r.error().full();
}

// Each round sells once and then writes the bare rows once, so both see the same load and the same database. The
// reported time is the sale's; sale_ms and bare_ms are the medians of the rounds, ratio their quotient.
void BM_CounterSaleAgainstBareRows(benchmark::State& state) {
    Database& db = database();
    // A failed seeding shows up here as a text, and the benchmark is skipped before it can time an
    // incomplete database.
    if (!db.error.empty()) {
        state.SkipWithError(db.error.c_str());
        return;
    }
    static std::int64_t bare_rounds = 0;  // the bare order numbers run on across repetitions
    std::vector<double> sale_ms;
    std::vector<double> bare_ms;
    {
        // Set up once per run and outside the timed spans, so a round pays for the command but not
        // for building the program around it.
        bench::DryRunProgram program(*db.store, &register_counter_commands);
        for (auto _ : state) {
            const auto t0 = std::chrono::steady_clock::now();
            if (auto error = sell(program); !error.empty()) {
                state.SkipWithError(error.c_str());
                // The library requires the loop to be left after SkipWithError. Leaving here also
                // keeps the two sample lists equally long, since a failed round adds to neither.
                break;
            }
            // This one reading ends the sale and starts the bare write, so the two spans adjoin
            // and only the error check lies between them.
            const auto t1 = std::chrono::steady_clock::now();
            if (auto error = write_bare(*db.store, ++bare_rounds); !error.empty()) {
                state.SkipWithError(error.c_str());
                break;
            }
            const auto t2 = std::chrono::steady_clock::now();
            // The library takes seconds, while the samples for the counters are kept in
            // milliseconds.
            state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
            sale_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            bare_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        }
        // With manual timing the rate is worked out from the recorded sale times, so it gives
        // sales per second without the bare writes.
        state.SetItemsProcessed(state.iterations());
    }
    const double sale = bench::median(sale_ms);
    const double bare = bench::median(bare_ms);
    state.counters["sale_ms"] = sale;
    state.counters["bare_ms"] = bare;
    // The median of no samples is 0, so a run that failed in its first round reports a ratio of 0
    // instead of dividing by zero.
    state.counters["ratio"] = bare > 0 ? sale / bare : 0;
    // A run of four rounds still reports its counters but is not judged; from five on, a bare
    // median above the sale's marks the program as failed.
    if (sale_ms.size() >= bench::Interleaved::kJudgedSamples) bench::check_floor(sale, bare);
}

}  // namespace

// Manual time is needed because each iteration holds both sides: the library's own clock would add
// the bare write to the sale.
BENCHMARK(BM_CounterSaleAgainstBareRows)->UseManualTime()->Unit(benchmark::kMillisecond);

// This main turns the mark left by check_floor into exit status 1, which the library's own main
// would not do.
TAVOLIN_BENCH_MAIN();
