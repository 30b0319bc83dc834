// The sale screen's quote, asked 150 ms after each change of the cart: pos_campaign_quote of a 10-line cart
// through the dispatcher, over 50 campaigns of which only the last one in priority order gives a discount (every
// other rule is read and tried first: item and category scopes, time windows, minimum subtotals, BOGO rules that
// miss), against the floor of the campaign engine alone on the locked connection. The two alternate on the same
// database. Run with --benchmark_repetitions=N for N rounds of medians; the target is a median of 2 ms or less.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "app/pos_commands/customer_commands.hpp"
#include "bench/support/bench_support.hpp"
#include "core/pos/bills/add_order.hpp"
#include "core/pos/orders/campaigns.hpp"

namespace {

using namespace tavolin;

constexpr int kItems = 10;
constexpr int kCampaigns = 50;

// Ten menu items in two categories and 50 campaigns; the one that applies comes last.
Status seed(store::Connection& c) {
    if (auto s = c.exec("BEGIN IMMEDIATE"); !s) return s;
    if (auto s = c.exec("INSERT INTO menu_categories (id, name, uid) VALUES (1, 'Yemek', 'c-1'), (2, 'İçecek', 'c-2')");
        !s) {
        return s;
    }
    for (int i = 1; i <= kItems; ++i) {
        if (auto s = c.execute("INSERT INTO menu_items (id, name, price, uid, category_id) VALUES (?1, ?2, ?3, ?4, ?5)",
                               i, fmt::format("Ürün {}", i), 10.0 * i, fmt::format("u-{}", i), i % 2 + 1);
            !s) {
            return s;
        }
    }
    for (int i = 1; i <= kCampaigns; ++i) {
        std::string rule;
        switch (i % 5) {
            case 0:
                rule = R"({"scope":{"menu_item_uids":["u-yok"]},"discount":{"kind":"percent","value":10}})";
                break;
            case 1:
                rule =
                    R"({"time":{"days":[8],"start":"10:00","end":"12:00"},"discount":{"kind":"amount","value":500}})";
                break;
            case 2:
                rule = R"({"min_subtotal":10000000,"discount":{"kind":"percent","value":15}})";
                break;
            case 3:
                rule = R"({"scope":{"category_uids":["c-yok"]},"discount":{"kind":"bogo","buy_qty":3,"free_qty":1}})";
                break;
            default:
                rule = R"({"discount":{"kind":"amount","value":0},"max_discount":100})";
                break;
        }
        if (i == kCampaigns) rule = R"({"scope":{"category_uids":["c-2"]},"discount":{"kind":"percent","value":10}})";
        if (auto s = c.execute("INSERT INTO campaigns (id, name, priority, rule_json) VALUES (?1, ?2, ?3, ?4)", i,
                               fmt::format("Kampanya {}", i), i, rule);
            !s) {
            return s;
        }
    }
    return c.exec("COMMIT");
}

nlohmann::json cart() {
    nlohmann::json items = nlohmann::json::array();
    for (int i = 1; i <= kItems; ++i) {
        items.push_back({{"menu_item_id", i},
                         {"name", fmt::format("Ürün {}", i)},
                         {"qty", 1 + i % 3},
                         {"unit_price", 10.0 * i},
                         {"modifiers", nlohmann::json::array()}});
    }
    return items;
}

void BM_CampaignQuote(benchmark::State& state) {
    bench::SeededDatabase db("campaign-quote", seed);
    if (!db.error.empty()) {
        state.SkipWithError(db.error.c_str());
        return;
    }
    bench::DryRunProgram program(*db.store, &app::register_customer_commands);
    const nlohmann::json args = {{"items", cart()}};
    auto lines = bills::read_new_order_items(args["items"]);
    if (!lines) {
        state.SkipWithError(lines.error().full().c_str());
        return;
    }
    const auto campaign_lines = bills::campaign_lines(*lines);
    // The floor must find the same campaign the command does.
    auto found = db.store->with_unit(
        [&](store::Connection& c) { return orders::evaluate_campaigns(c, campaign_lines, false, 0, {}); });
    if (!found || !*found || (*found)->campaign_id != kCampaigns) {
        state.SkipWithError("the last campaign does not apply");
        return;
    }
    bench::Interleaved run;
    for (auto _ : state) {
        if (!run.op(state, [&]() -> Status {
                if (std::string e = program.call("pos_campaign_quote", args); !e.empty()) return fail(e);
                return {};
            })) {
            return;
        }
        if (!run.floor(state, [&]() -> Status {
                auto r = db.store->with_unit(
                    [&](store::Connection& c) { return orders::evaluate_campaigns(c, campaign_lines, false, 0, {}); });
                if (!r) return fail(std::move(r.error()));
                return {};
            })) {
            return;
        }
        run.end_iteration(state);
    }
    run.report(state);
}
BENCHMARK(BM_CampaignQuote)->UseManualTime()->Unit(benchmark::kMicrosecond)->Apply(bench::with_min_max);

}  // namespace

TAVOLIN_BENCH_MAIN();
