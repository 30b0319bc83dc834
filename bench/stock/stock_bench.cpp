// The CSV imports of 50,000 rows and a count of 1,000 lines, each beside its floor: one bare transaction writing
// the same rows and their outbox rows with prepared statements on the program's own database.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/pos/stock/csv_import.hpp"
#include "core/pos/stock/stock_count.hpp"
#include "core/pos/store/open.hpp"
#include "core/util/ids.hpp"

namespace {

using namespace tavolin;
namespace fs = std::filesystem;

// Rows in the stock file and inserts in its floor, so the two do equal work. The recipe benchmarks
// reach the same 50,000 by another path, 5,000 menu items times 10 stock items.
constexpr int kRows = 50'000;

// Owns a folder and the database in it. The folder name holds only the process id, so two Scratch
// objects alive at once would delete each other's files; each benchmark keeps a single one for its
// whole run.
struct Scratch {
    fs::path dir = fs::temp_directory_path() / fmt::format("stock_bench_{}", ::getpid());
    std::optional<store::StoreHandle> db;

    Scratch() { fresh(); }
    // An empty database again, in the same object: the runs that need one each time call this with the timing
    // paused, so the last run's files are removed outside the measure.
    void fresh() {
        // The handle has to go before its folder does, or the database files would be removed
        // while still open. On the first call, from the constructor, there is no handle and no
        // folder yet, and both steps do nothing.
        db.reset();
        fs::remove_all(dir);
        fs::create_directories(dir);
        auto opened = store::open_pos_db(dir / "pos.db");
        if (opened) db.emplace(std::move(*opened));
    }
    ~Scratch() {
        db.reset();
        fs::remove_all(dir);
    }
    fs::path file(const std::string& name, const std::string& bytes) const {
        // The stream is a temporary, so it is flushed and closed when this statement ends, before
        // a caller can open the returned path. The folder must exist already, and a later fresh()
        // deletes the file with it.
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    }
    void sql(std::string_view text) {
        (void)db->with_unit([&](store::Connection& c) { return c.exec(text); });
    }
};

// The quantity has a decimal comma, so it is quoted to stay one field: row 1234 reads Kalem
// 1234,kg,"234,5",2. The floor binds the same amount as i % 1000 + 0.5, here 234.5.
std::string stock_file() {
    std::string bytes = "ad,birim,miktar,min\n";
    for (int i = 0; i < kRows; ++i) bytes += fmt::format("Kalem {},kg,\"{},5\",2\n", i, i % 1000);
    return bytes;
}

// Times one commit of the stock file per iteration. With existing set, the same file is committed
// once beforehand, so the timed commit meets all its names already in the table.
void import_stock(benchmark::State& state, bool existing) {
    Scratch s;
    for (auto _ : state) {
        state.PauseTiming();
        s.fresh();
        // Written anew in each iteration, after fresh(), which has just removed the previous copy
        // along with the folder.
        const auto path = s.file("stok.csv", stock_file());
        if (existing) (void)s.db->with_unit([&](store::Connection& c) { return stock::commit_stock_csv(c, path); });
        state.ResumeTiming();
        auto done = s.db->with_unit([&](store::Connection& c) { return stock::commit_stock_csv(c, path); });
        if (!done) state.SkipWithError(done.error().full().c_str());
    }
}
void BM_StockImportNew(benchmark::State& state) { import_stock(state, false); }
void BM_StockImportUpdate(benchmark::State& state) { import_stock(state, true); }
// The iteration count is fixed because the paused setup does not count as measured time; left to
// choose, the library could run many more rounds, each with its slow rebuild.
BENCHMARK(BM_StockImportNew)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StockImportUpdate)->Unit(benchmark::kMillisecond)->Iterations(5);

// Starts from an empty database like BM_StockImportNew, but makes its rows in memory, so reading
// and parsing a file are no part of the floor.
void BM_StockImportFloor(benchmark::State& state) {
    Scratch s;
    for (auto _ : state) {
        state.PauseTiming();
        s.fresh();
        state.ResumeTiming();
        (void)s.db->with_unit([&](store::Connection& c) -> Status {
            auto tx = store::Transaction::begin(c, store::Transaction::Mode::Immediate);
            auto item = c.prepare(
                "INSERT INTO stock_items (uid, name, unit, qty_on_hand, low_threshold, source, updated_at) "
                "VALUES (?1, ?2, 'kg', ?3, 2, 'csv', 'x')");
            auto queue = c.prepare(
                "INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, "
                "created_at) VALUES ('stock_item', ?1, 'stock.upsert', ?2, ?3, 'x')");
            for (int i = 0; i < kRows; ++i) {
                const std::string uid = new_uid();
                // SQLite refuses new bindings on a statement that has been stepped and not reset,
                // so each pass resets first; on the first pass this has no effect.
                item->reset();
                (void)item->bind_all(uid, fmt::format("Kalem {}", i), i % 1000 + 0.5);
                (void)item->step();
                queue->reset();
                // Read between the two inserts: after the item's step it is the item's row id, and
                // the outbox insert below would replace it with its own.
                const auto id = c.last_insert_rowid();
                (void)queue->bind_all(id, fmt::format(R"({{"data":{{"name":"Kalem {}"}},"uid":"{}"}})", i, uid),
                                      uid + ":1");
                (void)queue->step();
            }
            return tx->commit();
        });
    }
}
BENCHMARK(BM_StockImportFloor)->Unit(benchmark::kMillisecond)->Iterations(5);

// Database and file are made once, outside the loop, and every iteration previews the same file
// against that same database.
void BM_StockPreview(benchmark::State& state) {
    Scratch s;
    const auto path = s.file("stok.csv", stock_file());
    for (auto _ : state) {
        auto p = s.db->with_unit([&](store::Connection& c) { return stock::import_stock_csv(c, path); });
        if (!p) state.SkipWithError(p.error().full().c_str());
    }
}
BENCHMARK(BM_StockPreview)->Unit(benchmark::kMillisecond)->Iterations(5);

// 5,000 menu items of 10 stock items each.
void seed_recipes(Scratch& s) {
    (void)s.db->with_unit([&](store::Connection& c) -> Status {
        auto tx = store::Transaction::begin(c, store::Transaction::Mode::Immediate);
        for (int i = 0; i < 5000; ++i)
            (void)c.execute("INSERT INTO menu_items (id, name) VALUES (?1, ?2)", i + 1, fmt::format("Urun {}", i));
        // The recipe floor refers to Malzeme k as stock item k + 1, which relies on these ten
        // being the first rows of an empty table. The menu items above get their ids explicitly,
        // Urun 0 being 1.
        for (int k = 0; k < 10; ++k) {
            (void)c.execute("INSERT INTO stock_items (uid, name, updated_at) VALUES (?1, ?2, 'x')", new_uid(),
                            fmt::format("Malzeme {}", k));
        }
        return tx->commit();
    });
}

void BM_RecipeImport(benchmark::State& state) {
    std::string bytes = "urun,malzeme,miktar\n";
    for (int i = 0; i < 5000; ++i) {
        // The digit k lands in the tenths, giving 0.05, 0.15 and so on up to 0.95. The floor
        // computes the same values as 0.05 + k / 10.0, so k = 3 is 0.35 in both.
        for (int k = 0; k < 10; ++k) bytes += fmt::format("Urun {},Malzeme {},0.{}5\n", i, k, k);
    }
    Scratch s;
    for (auto _ : state) {
        state.PauseTiming();
        s.fresh();
        // Must follow fresh(), which discards the seeded items too, and precede the import, whose
        // lines name them.
        seed_recipes(s);
        const auto path = s.file("recete.csv", bytes);
        state.ResumeTiming();
        auto done = s.db->with_unit([&](store::Connection& c) { return stock::commit_recipe_csv(c, path); });
        if (!done) state.SkipWithError(done.error().full().c_str());
    }
}
BENCHMARK(BM_RecipeImport)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RecipeImportFloor(benchmark::State& state) {
    Scratch s;
    for (auto _ : state) {
        state.PauseTiming();
        s.fresh();
        seed_recipes(s);
        state.ResumeTiming();
        (void)s.db->with_unit([&](store::Connection& c) -> Status {
            auto tx = store::Transaction::begin(c, store::Transaction::Mode::Immediate);
            auto line = c.prepare(
                "INSERT INTO recipes (uid, menu_item_id, stock_item_id, qty_per_unit, rev, updated_at, deleted) "
                "VALUES (?1, ?2, ?3, ?4, 1, 'x', 0)");
            auto queue = c.prepare(
                "INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, "
                "created_at) VALUES ('recipe', ?1, 'recipe.upsert', ?2, ?3, 'x')");
            for (int i = 0; i < 5000; ++i) {
                // Ten recipe lines for each menu item, each with its own outbox row, all inside
                // the one transaction begun above.
                for (int k = 0; k < 10; ++k) {
                    const std::string uid = new_uid();
                    line->reset();
                    (void)line->bind_all(uid, i + 1, k + 1, 0.05 + k / 10.0);
                    (void)line->step();
                    queue->reset();
                    (void)queue->bind_all(c.last_insert_rowid(), fmt::format(R"({{"uid":"{}"}})", uid), uid + ":1");
                    (void)queue->step();
                }
            }
            return tx->commit();
        });
    }
}
BENCHMARK(BM_RecipeImportFloor)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Count1000(benchmark::State& state) {
    Scratch s;
    s.sql(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
        "INSERT INTO stock_items (name, qty_on_hand, unit_cost_cents, updated_at) SELECT 'K' || i, 500, 100, 'x' "
        "FROM n");
    // The items are seeded with 500 on hand, so the first count of 400 already differs from the
    // stock.
    double counted = 400;
    for (auto _ : state) {
        std::vector<stock::CountLine> lines;
        // Item ids 1 to 1000 are the row ids the seeding gives in an empty table. The list is
        // built without pausing the timer, so its small cost is part of the figure.
        for (int i = 1; i <= 1000; ++i) lines.push_back({i, counted, "count_adjustment"});
        // Changed only after the lines have taken the value. The counts run 400, 500, 400, so each
        // differs from the one before, although the database is kept between iterations.
        counted = counted == 400 ? 500 : 400;
        auto done = s.db->with_unit([&](store::Connection& c) { return stock::finalize_stock_count(c, lines); });
        if (!done) state.SkipWithError(done.error().full().c_str());
    }
}
BENCHMARK(BM_Count1000)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Count1000Floor(benchmark::State& state) {
    Scratch s;
    s.sql(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
        "INSERT INTO stock_items (uid, name, qty_on_hand, unit_cost_cents, updated_at) "
        "SELECT 'u' || i, 'K' || i, 500, 100, 'x' FROM n");
    // The same swing as in BM_Count1000: 500 falls to 400, then the flipped sign brings it back to
    // 500.
    double delta = -100;
    // Goes into the outbox key, since the database is kept between iterations: item 7 gives u7:1
    // in the first round and u7:2 in the second, so no key repeats.
    int round = 0;
    for (auto _ : state) {
        ++round;
        (void)s.db->with_unit([&](store::Connection& c) -> Status {
            auto tx = store::Transaction::begin(c, store::Transaction::Mode::Immediate);
            auto item =
                c.prepare("UPDATE stock_items SET qty_on_hand = qty_on_hand + ?2, rev = rev + 1 WHERE local_id = ?1");
            auto move = c.prepare(
                "INSERT INTO stock_movements (uid, stock_item_id, delta, reason, created_at) "
                "VALUES (?1, ?2, ?3, 'count_adjustment', 'x')");
            auto queue = c.prepare(
                "INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, "
                "created_at) VALUES ('stock_item', ?1, 'stock.upsert', '{}', ?2, 'x')");
            for (int i = 1; i <= 1000; ++i) {
                item->reset();
                (void)item->bind_all(i, delta);
                (void)item->step();
                move->reset();
                (void)move->bind_all(new_uid(), i, delta);
                (void)move->step();
                queue->reset();
                (void)queue->bind_all(i, fmt::format("u{}:{}", i, round));
                (void)queue->step();
            }
            return tx->commit();
        });
        delta = -delta;
    }
}
// Twenty rounds, as for BM_Count1000; being even, they leave the quantities at the seeded 500.
BENCHMARK(BM_Count1000Floor)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
