// A 3-line staff meal, each item with a two-line recipe: pos_create_personnel_consumption through the dispatcher
// (the checks, the number in its own commit, the order's transaction with its lines, six stock movements and its
// outbox row, the read-back, a dry-run kitchen ticket with its print-log row) on a copy of the year database of the
// business-day benchmarks, against its floor: the same order, lines, movements and outbox row written bare in one
// transaction. The two alternate in the same iterations. Run with --benchmark_repetitions=N for N rounds.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

#include "app/pos_commands/consumption_commands.hpp"
#include "bench/common/interleaved.hpp"
#include "bench/day/year_seed.hpp"
#include "bench/support/bench_support.hpp"
#include "core/pos/orders/numbering.hpp"
#include "core/pos/store/open.hpp"
#include "core/util/ids.hpp"

namespace {

using namespace tavolin;

constexpr std::string_view kStamp = "2026-03-01T10:00:00+00:00";

// A private copy of the kept year, with a menu of three items of two recipe lines each and an open day; a copy
// that cannot be made ends the program, since no figure would mean anything.
[[noreturn]] void give_up(const std::string& what) {
    std::fprintf(stderr, "year database: %s\n", what.c_str());
    std::exit(1);
}

struct Year {
    bench::TempFolder folder{"tavolin-consumption-bench"};
    std::optional<store::StoreHandle> store;

    Year() {
        auto kept = bench::year_database(TAVOLIN_BENCH_CACHE_DIR);
        if (!kept) give_up(kept.error().full());
        std::error_code ec;
        const auto copy = folder.path() / store::kPosDbFileName;
        if (folder.path().empty() || !std::filesystem::copy_file(*kept, copy, ec)) give_up(ec.message());
        auto opened = store::open_pos_db(copy);
        if (!opened) give_up(opened.error().full());
        store.emplace(std::move(*opened));
        auto ready = store->with_unit([](store::Connection& c) {
            return c.exec(
                "INSERT INTO menu_items (id, name, price, uid) VALUES (1, 'Kofte', 120, 'u-1'), "
                "(2, 'Ayran', 30, 'u-2'), (3, 'Baklava', 90, 'u-3');"
                "INSERT INTO recipes (menu_item_id, stock_item_id, qty_per_unit, updated_at) VALUES "
                "(1, 1, 0.15, 'x'), (1, 2, 0.01, 'x'), (2, 3, 0.2, 'x'), (2, 4, 0.002, 'x'), (3, 5, 0.05, 'x'), "
                "(3, 6, 0.03, 'x');"
                "INSERT INTO day_sessions (z_no, opened_at) VALUES (9999, '2026-03-01T06:00:00+00:00')");
        });
        if (!ready) give_up(ready.error().full());
    }
};

Year& year() {
    static Year y;
    return y;
}

nlohmann::json meal() {
    return {{"input",
             {{"items",
               {{{"menu_item_id", 1}, {"name", "Kofte"}, {"qty", 2}, {"unit_price", 120}},
                {{"menu_item_id", 2}, {"name", "Ayran"}, {"qty", 2}, {"unit_price", 30}},
                {{"menu_item_id", 3}, {"name", "Baklava"}, {"qty", 1}, {"unit_price", 90}}}},
              {"note", "öğle"},
              {"beneficiary_staff_id", 4},
              {"client_request_id", new_uuid()}}}};
}

// The size of the body the command writes for these lines.
constexpr std::size_t kOutboxBytes = 1100;

Status write_bare(store::Connection& c, std::int64_t n) {
    const std::string request = new_uuid();
    const std::string key = orders::order_uid_for_request(request);
    const std::string uid = new_uuid();
    auto tx = store::Transaction::begin(c, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    auto order = c.prepare(
        "INSERT INTO orders (tenant_id, session_local_id, table_id, local_order_no, local_order_ref, status, source, "
        "subtotal, total, currency, customer_note, created_at, customer_name, payment_method, queue_status, day, "
        "queue_no, cash_amount, card_amount, uid, staff_id, beneficiary_staff_id, comp_reason, approved_by_staff_id, "
        "client_request_id, create_idem_key) VALUES (0, 0, 0, ?1, ?2, 'sent', 'personel', 390, 390, 'TRY', 'öğle', "
        "?3, NULL, NULL, 'beklemede', '2026-03-01', NULL, NULL, NULL, ?4, NULL, 4, NULL, NULL, ?5, ?6)");
    if (!order) return fail(std::move(order.error()));
    if (auto s = order->bind_all(900'000 + n, fmt::format("BARE-{}", n), kStamp, uid, request, key); !s) return s;
    if (auto s = order->run(); !s) return s;
    const std::int64_t id = c.last_insert_rowid();
    auto line = c.prepare(
        "INSERT INTO order_items (order_local_id, menu_item_id, name_snapshot, qty, unit_price, modifiers_json, "
        "line_total, line_note, station, status, pay_method, vat_rate, allergens, menu_rev, course, "
        "campaign_discount_cents, service_type, business_id, cost_cents, no_solo_ticket, allergy_note) "
        "VALUES (?1, ?2, ?3, ?4, ?5, '[]', ?6, NULL, 'kitchen', 'pending', NULL, 10, NULL, NULL, 1, 0, 'dinein', 1, "
        "0, 0, NULL)");
    auto movement = c.prepare(
        "INSERT INTO stock_movements (uid, stock_item_id, delta, reason, ref_order_uid, created_at) "
        "VALUES (?1, ?2, ?3, 'sale', ?4, ?5)");
    auto on_hand = c.prepare("UPDATE stock_items SET qty_on_hand = qty_on_hand + ?1 WHERE local_id = ?2");
    if (!line) return fail(std::move(line.error()));
    if (!movement) return fail(std::move(movement.error()));
    if (!on_hand) return fail(std::move(on_hand.error()));
    for (auto [item, name, qty, price] :
         {std::tuple{1, "Kofte", 2, 120.0}, std::tuple{2, "Ayran", 2, 30.0}, std::tuple{3, "Baklava", 1, 90.0}}) {
        if (auto s = line->bind_all(id, item, name, qty, price, qty * price); !s) return s;
        if (auto s = line->run(); !s) return s;
        line->reset();
        for (int r = 0; r < 2; ++r) {
            const std::int64_t stock_item = 2 * (item - 1) + 1 + r;
            const double delta = -0.1 * qty;
            if (auto s = movement->bind_all(new_uuid(), stock_item, delta, uid, kStamp); !s) return s;
            if (auto s = movement->run(); !s) return s;
            movement->reset();
            if (auto s = on_hand->bind_all(delta, stock_item); !s) return s;
            if (auto s = on_hand->run(); !s) return s;
            on_hand->reset();
        }
    }
    auto outbox = c.prepare(
        "INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, created_at) "
        "VALUES ('order', ?1, 'order.personnel.create', ?2, ?3, ?4)");
    if (!outbox) return fail(std::move(outbox.error()));
    if (auto s = outbox->bind_all(id, std::string(kOutboxBytes, 'x'), key, kStamp); !s) return s;
    if (auto s = outbox->run(); !s) return s;
    return tx->commit();
}

void BM_StaffMealAgainstBareTransaction(benchmark::State& state) {
    Year& y = year();
    static std::int64_t bare_rounds = 0;  // the bare order numbers run on across repetitions
    bench::DryRunProgram program(*y.store, &app::register_consumption_commands);
    bench::Interleaved run;
    for (auto _ : state) {
        const bool made = run.op(state, [&]() -> Status {
            if (auto error = program.call("pos_create_personnel_consumption", meal()); !error.empty()) {
                return fail(std::move(error));
            }
            return {};
        });
        if (!made || !run.floor(state, [&] {
                return y.store->with_unit([&](store::Connection& c) { return write_bare(c, ++bare_rounds); });
            })) {
            break;
        }
        run.end_iteration(state);
    }
    run.report(state);
}

}  // namespace

BENCHMARK(BM_StaffMealAgainstBareTransaction)->UseManualTime()->Unit(benchmark::kMillisecond);

TAVOLIN_BENCH_MAIN();
