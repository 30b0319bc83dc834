/*
 * Hands out a fixed set of stock items and recipes and records what a device sends back. The
 * constructor fills one ordered list of deltas, and the other members shown here only read it, so
 * pushed changes are kept beside it and never come back as deltas. An exchange first takes the
 * stock changes, recipe changes and movements of the request, then builds the delta and the next
 * cursor from that list. The HTML page lays the latest pushed data over the seed items. One mutex
 * guards the shared state in the exchange, the page and the accessors.
 */
#include "tools/cloud-sim/stock_model.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <utility>

#include "tools/cloud-sim/change_feed.hpp"
#include "tools/cloud-sim/html.hpp"

namespace tavolin::cloud_sim {
namespace {

using nlohmann::json;

struct SeedStock {
    const char* uid;
    const char* sku;
    const char* name;
    const char* unit;
    double qty;
    double low;
    std::int64_t cost_cents;
};

constexpr SeedStock kSeedStock[] = {
    {"sim-stock-cay", "CAY-01", "Çay yaprağı", "kg", 12, 2, 42000},
    {"sim-stock-kahve", "KHV-01", "Türk kahvesi", "kg", 5, 1, 68000},
    {"sim-stock-espresso", "ESP-01", "Espresso çekirdeği", "kg", 8, 2, 95000},
    {"sim-stock-sut", "SUT-01", "Süt", "lt", 40, 10, 3500},
    {"sim-stock-sahlep", "SHL-01", "Sahlep tozu", "kg", 3, 0.5, 120000},
    {"sim-stock-kasar", "KSR-01", "Kaşar peyniri", "kg", 6, 1, 38000},
};

// One ingredient of a menu item, so an item with two ingredients takes two rows: sim-item-latte
// has one for espresso (0.018) and one for milk (0.2).
struct SeedRecipe {
    const char* menu_item_uid;
    const char* stock_item_uid;
    double qty_per_unit;
};

// The item uids are those of the seed menu (menu_model.cpp).
constexpr SeedRecipe kSeedRecipes[] = {
    {"sim-item-cay", "sim-stock-cay", 0.005},        {"sim-item-turk-kahvesi", "sim-stock-kahve", 0.007},
    {"sim-item-latte", "sim-stock-espresso", 0.018}, {"sim-item-latte", "sim-stock-sut", 0.2},
    {"sim-item-sahlep", "sim-stock-sahlep", 0.02},   {"sim-item-sahlep", "sim-stock-sut", 0.2},
    {"sim-item-tost", "sim-stock-kasar", 0.05},      {"sim-item-tost", "sim-stock-sut", 0.01},
};

// The const operator[] does not add a missing key, so `change` must already hold "uid".
json accepted(const json& change) { return {{"uid", change["uid"]}, {"accepted", true}}; }

}  // namespace

StockModel::StockModel() {
    // Incremented before use, so the six seed items get 101 to 106 in table order.
    std::int64_t server_id = 100;
    for (const SeedStock& s : kSeedStock) {
        deltas_.push_back({{"list", "stock_items"},
                           {"element",
                            {{"uid", s.uid},
                             {"rev", 1},
                             {"deleted", false},
                             {"server_id", ++server_id},
                             {"data",
                              {{"sku", s.sku},
                               {"name", s.name},
                               {"unit", s.unit},
                               {"qty_on_hand", s.qty},
                               {"low_threshold", s.low},
                               {"unit_cost_cents", s.cost_cents}}}}}});
    }
    // Recipe uids follow the row position, sim-recipe-1 to sim-recipe-8; a row inserted in the
    // middle renumbers those after it.
    int line = 0;
    for (const SeedRecipe& r : kSeedRecipes) {
        deltas_.push_back({{"list", "recipes"},
                           {"element",
                            {{"uid", fmt::format("sim-recipe-{}", ++line)},
                             {"rev", 1},
                             {"deleted", false},
                             {"data",
                              {{"menu_item_uid", r.menu_item_uid},
                               {"stock_item_uid", r.stock_item_uid},
                               {"qty_per_unit", r.qty_per_unit}}}}}});
    }
}

json StockModel::exchange(const json& request) {
    const std::int64_t since = since_of(request);
    std::lock_guard lock(mutex_);
    json stock_applied = json::array();
    for (json& change : changes_of(request, "stock_changes")) {
        // Must come before the move below, which empties `change`.
        stock_applied.push_back(accepted(change));
        ++pushed_;
        // The key first: json's assignment takes its value by copy, so the move would empty `change` before.
        std::string uid = change["uid"].get<std::string>();
        // Replaces the whole earlier change without merging fields. If one request names a uid
        // twice, the later change stays, while pushed_ counts both.
        items_[std::move(uid)] = std::move(change);
    }
    json recipe_applied = json::array();
    // Recipe changes are acknowledged and counted, but their content is not kept.
    for (const json& change : changes_of(request, "recipe_changes")) {
        recipe_applied.push_back(accepted(change));
        ++pushed_;
    }
    json movements_applied = json::array();
    for (json& movement : changes_of(request, "movements")) {
        const std::string uid = movement["uid"].get<std::string>();
        // Acknowledged before the duplicate test, so a movement sent again is still reported as
        // applied although it is not stored twice.
        movements_applied.push_back(uid);
        if (movement_at_.contains(uid)) continue;
        // The size before the push_back is the index the movement is about to get: 0 for the
        // first, 1 for the second.
        movement_at_[uid] = movements_.size();
        movements_.push_back(std::move(movement));
    }
    // All three arrays exist from the start, so a list without changes is sent as []. The
    // constructor adds no menu_item_bundles entries, so that one stays empty.
    json delta = {{"stock_items", json::array()}, {"recipes", json::array()}, {"menu_item_bundles", json::array()}};
    for (const json& entry : changes_after(deltas_, since))
        delta[entry["list"].get<std::string>()].push_back(entry["element"]);
    return {{"data",
             {{"stock_applied", std::move(stock_applied)},
              {"recipe_applied", std::move(recipe_applied)},
              {"movements_applied", std::move(movements_applied)},
              {"delta", std::move(delta)},
              {"next_cursor", feed_cursor(deltas_, since)}}}};
}

std::string StockModel::page() const {
    const std::lock_guard lock(mutex_);
    std::string out =
        "<!doctype html>\n<html lang=\"tr\"><head><meta charset=\"utf-8\"><title>Stok</title></head><body>\n"
        "<h1>Stok kalemleri (merkez)</h1>\n<table border=\"1\"><tr><th>uid</th><th>Ad</th><th>Birim</th>"
        "<th>Eldeki (cihazın son bildirdiği)</th></tr>\n";
    for (const json& entry : deltas_) {
        // Rows come from the seed items alone; a pushed item with an unknown uid is stored but
        // gets no row.
        if (entry["list"] != "stock_items") continue;
        const json& element = entry["element"];
        const std::string uid = element["uid"].get<std::string>();
        const auto pushed = items_.find(uid);
        // Pushed data wins as a whole, and the seed data serves when nothing was pushed or the
        // change has no "data". The contains test must come first because the const operator[]
        // needs an existing key.
        const json& data =
            pushed != items_.end() && pushed->second.contains("data") ? pushed->second["data"] : element["data"];
        out += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n", escape_html(uid),
                           escape_html(member_text(data, "name")), escape_html(member_text(data, "unit")),
                           escape_html(member_text(data, "qty_on_hand")));
    }
    out +=
        "</table>\n<h1>Cihazdan gelen stok hareketleri</h1>\n<table border=\"1\"><tr><th>uid</th><th>Stok kalemi</th>"
        "<th>Fark</th><th>Neden</th><th>Sipariş</th><th>Zaman</th></tr>\n";
    // Movements are listed in arrival order; their deltas are not added to the quantities in the
    // table above.
    for (const json& m : movements_) {
        out += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n",
                           escape_html(member_text(m, "uid")), escape_html(member_text(m, "stock_item_uid")),
                           escape_html(member_text(m, "delta")), escape_html(member_text(m, "reason")),
                           escape_html(member_text(m, "ref_order_uid")), escape_html(member_text(m, "created_at")));
    }
    out += "</table>\n</body></html>\n";
    return out;
}

std::vector<json> StockModel::movements() const {
    const std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller can read it while exchanges go on.
    return movements_;
}

std::size_t StockModel::pushed() const {
    const std::lock_guard lock(mutex_);
    return pushed_;
}

void StockModel::add_routes(httplib::Server& server) {
    // Both handlers capture `this`, so the model must outlive the server's use of them. They take
    // no lock themselves, since exchange() and page() lock the non-recursive mutex.
    add_exchange_route(server, "/api/v1/pos/stock/sync",
                       [this](const nlohmann::json& request) { return exchange(request); });
    server.Get("/stock", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(page(), "text/html; charset=utf-8");
    });
}

}  // namespace tavolin::cloud_sim
