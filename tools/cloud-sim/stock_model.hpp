#pragma once

// The head office's stock as the stand-in keeps it: seed stock items and the recipes of the seed menu's drinks and
// toast handed out by cursor, and what the device pushes (stock item and recipe changes, each accepted, and its
// stock movements, each taken), listed on the page /stock. Safe to use from several threads.

#include <httplib.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavolin::cloud_sim {

class StockModel {
public:
    // Six stock items (tea leaves, coffee, milk, …) and eight recipe lines naming the seed menu's item uids.
    StockModel();

    // One exchange: {"since", "stock_changes", "recipe_changes", "movements"} gives {"data": {"stock_applied",
    // "recipe_applied", "movements_applied", "delta": {"stock_items", "recipes", "menu_item_bundles"},
    // "next_cursor"}}: every change and movement with a uid taken, the deltas after `since`.
    nlohmann::json exchange(const nlohmann::json& request);

    // POST /api/v1/pos/stock/sync (the token check is the pos routes' own) and the page GET /stock.
    void add_routes(httplib::Server& server);

    [[nodiscard]] std::string page() const;
    // The movements taken so far, in arrival order (a movement sent again is kept once).
    [[nodiscard]] std::vector<nlohmann::json> movements() const;
    // How many stock item and recipe changes the device has pushed.
    [[nodiscard]] std::size_t pushed() const;

private:
    mutable std::mutex mutex_;
    std::vector<nlohmann::json> deltas_;           // {"list": "stock_items" | "recipes", "element": …}
    std::map<std::string, nlohmann::json> items_;  // the latest pushed change of each stock item, by uid
    std::size_t pushed_ = 0;
    std::vector<nlohmann::json> movements_;
    std::map<std::string, std::size_t> movement_at_;  // uid -> index in movements_
};

}  // namespace tavolin::cloud_sim
