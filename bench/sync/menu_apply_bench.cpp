// A menu answer is applied while the store lock is held, so every sale waits behind it: a full answer (200 verdicts
// and 200 deltas of every kind) on a large menu with many links still waiting for their items must stay short.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "bench/common/interleaved.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/store/open.hpp"
#include "core/pos/sync/menu_links.hpp"
#include "core/pos/sync/menu_sync.hpp"

namespace {

using namespace tavolin;
using json::Json;

// Builds a throwaway database with a large menu, queued item changes and parked links, then times
// how long one full sync answer takes to apply. BenchDb opens the store and fill() writes the
// rows; full_answer() builds JSON that refers to those rows by uid, so the two must be changed
// together. The queue is read and its uids indexed once, before the timed loop calls
// sync::apply_menu_delta. A failure at any stage skips the benchmark with its error text.
constexpr int kItems = 2'000;
constexpr int kParked = 1'000;
constexpr int kVerdicts = 200;
constexpr int kDeltas = 200;

// A failed construction is left as text in error. Callers must test it before they touch store,
// which stays empty when the folder or the open fails, but is set when only the column setup
// fails.
class BenchDb {
public:
    BenchDb() : folder_("tavolin-menu-bench") {
        if (folder_.path().empty()) {
            error = "mkdtemp failed";
            return;
        }
        auto opened = store::open_pos_db(folder_.path() / store::kPosDbFileName);
        if (!opened) {
            error = opened.error().full();
            return;
        }
        store.emplace(std::move(*opened));
        auto ensured = store->with_unit([](store::Connection& c) { return outbox::ensure_outbox_columns(c); });
        if (!ensured) error = ensured.error().full();
    }
    // Members are destroyed in reverse order of declaration, so without this reset folder_ would
    // go while store was still open.
    ~BenchDb() { store.reset(); }

    // The menu, its groups and options, the queued changes the verdicts answer, and the parked links.
    Status fill() {
        return store->transaction([&](store::Connection& c) -> Status {
            for (int i = 0; i < 20; ++i) {
                if (auto s = c.execute("INSERT INTO menu_categories (id, name, uid) VALUES (?1, ?2, ?3)", i + 1,
                                       fmt::format("Kategori {}", i), fmt::format("c-{}", i));
                    !s) {
                    return s;
                }
                if (auto s = c.execute("INSERT INTO menu_modifier_groups (id, name, uid) VALUES (?1, ?2, ?3)", i + 1,
                                       fmt::format("Grup {}", i), fmt::format("g-{}", i));
                    !s) {
                    return s;
                }
            }
            for (int i = 0; i < kItems; ++i) {
                // Ids start at 1 and uids at 0, and the twenty categories take turns: i = 25 gives
                // item id 26 with uid i-25 in category 6, whose uid is c-5.
                if (auto s = c.execute(
                        "INSERT INTO menu_items (id, category_id, name, price, uid) VALUES (?1, ?2, ?3, 10, ?4)", i + 1,
                        i % 20 + 1, fmt::format("Ürün {}", i), fmt::format("i-{}", i));
                    !s) {
                    return s;
                }
                if (auto s = c.execute("INSERT INTO menu_modifiers (id, group_id, name, uid) VALUES (?1, ?2, ?3, ?4)",
                                       i + 1, i % 20 + 1, fmt::format("Seçenek {}", i), fmt::format("m-{}", i));
                    !s) {
                    return s;
                }
            }
            for (int i = 0; i < kVerdicts; ++i) {
                const Json payload{{"uid", fmt::format("i-{}", i)}, {"kind", "item"}, {"rev", 2}};
                // The entity id i + 1 is that of the item with the same uid, and rev 2 is the
                // revision full_answer() sends back as new_rev.
                if (auto s = outbox::outbox_upsert(c, "item", i + 1, "menu.upsert", payload.dump(),
                                                   fmt::format("i-{}:2", i));
                    !s) {
                    return s;
                }
            }
            for (int i = 0; i < kParked; ++i) {
                // No item in fill() or full_answer() has a uid starting with later-, so these
                // links find no item however often the answer is applied. Their group g-1 does
                // exist.
                const Json data{{"item_uid", fmt::format("later-{}", i)}, {"group_uid", "g-1"}};
                if (auto s = sync::park_pending_link(c, "item_modifier_group", fmt::format("p-{}", i), 1, false, data);
                    !s)
                    return s;
            }
            return {};
        });
    }

    std::optional<store::StoreHandle> store;
    std::string error;

private:
    bench::TempFolder folder_;  // the destructor closes the store before the folder goes
};

// 200 verdicts, then 40 deltas of each of the five kinds: updates of existing rows and new ones.
Json full_answer() {
    Json applied = Json::array();
    for (int i = 0; i < kVerdicts; ++i) applied.push_back({{"uid", fmt::format("i-{}", i)}, {"new_rev", 2}});
    Json delta = Json::array();
    // Each round adds one delta of every kind, so 200 / 5 = 40 rounds interleave the kinds. With
    // 20 categories and 20 groups each of their uids comes twice: rounds 3 and 23 both name c-3,
    // with sort_order 3 and then 23.
    for (int i = 0; i < kDeltas / 5; ++i) {
        delta.push_back({{"kind", "category"},
                         {"uid", fmt::format("c-{}", i % 20)},
                         {"rev", 1},
                         {"data", {{"name", "Kategori"}, {"sort_order", i}}}});
        delta.push_back({{"kind", "modifier_group"},
                         {"uid", fmt::format("g-{}", i % 20)},
                         {"rev", 1},
                         {"data", {{"name", "Grup"}, {"max_select", 2}}}});
        // Items i-1000 to i-1039 exist already and lie beyond the queued i-0 to i-199, so no item
        // delta meets a queued change of the same item.
        delta.push_back({{"kind", "item"},
                         {"uid", fmt::format("i-{}", 1000 + i)},
                         {"rev", 1},
                         {"data", {{"name", "Ürün"}, {"price", 12.5}, {"category_uid", "c-1"}}}});
        delta.push_back({{"kind", "modifier"},
                         {"uid", fmt::format("new-m-{}", i)},
                         {"rev", 1},
                         {"data", {{"name", "Seçenek"}, {"group_uid", "g-2"}}}});
        delta.push_back({{"kind", "item_modifier_group"},
                         {"uid", fmt::format("l-{}", i)},
                         {"rev", 1},
                         {"data", {{"item_uid", fmt::format("i-{}", 1500 + i)}, {"group_uid", "g-3"}}}});
    }
    return {{"data", {{"applied", applied}, {"delta", delta}, {"next_cursor", 5}}}};
}

void BM_ApplyMenuDelta_FullAnswer(benchmark::State& state) {
    BenchDb db;
    if (!db.error.empty()) {
        state.SkipWithError(db.error.c_str());
        return;
    }
    if (auto s = db.fill(); !s) {
        state.SkipWithError(s.error().full().c_str());
        return;
    }
    const Json answer = full_answer();
    auto read =
        db.store->with_unit([&](store::Connection& c) { return outbox::pending_outbox_batch(c, "menu.upsert"); });
    if (!read) {
        state.SkipWithError(read.error().full().c_str());
        return;
    }
    const outbox::UidIndex index = outbox::collect_uids(*read);
    // The database is not refilled between iterations: the first apply meets the fresh rows, later
    // ones meet what it left.
    for (auto _ : state) {
        auto s = sync::apply_menu_delta(*db.store, answer, index);
        if (!s) {
            state.SkipWithError(s.error().full().c_str());
            return;
        }
    }
}
BENCHMARK(BM_ApplyMenuDelta_FullAnswer)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
