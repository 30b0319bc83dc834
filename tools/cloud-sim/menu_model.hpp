#pragma once

// The head office's menu as the stand-in keeps it: a seed menu handed out by cursor, a campaign list, and the
// device's pushed menu changes, each accepted. Safe to use from several threads.

#include <httplib.h>

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavolin::cloud_sim {

class MenuModel {
public:
    // Two categories, ten items with Turkish names, the modifier group "Boy" linked to the drinks, one percent
    // campaign.
    MenuModel();

    // One exchange: {"since": N, "changes": [...]} gives {"data": {"applied", "delta", "next_cursor",
    // "campaigns"}}: every pushed change with a uid accepted with its rev as `new_rev`, the deltas after N.
    nlohmann::json exchange(const nlohmann::json& request);

    // POST /api/v1/pos/menu/sync (the token check is the pos routes' own).
    void add_routes(httplib::Server& server);

    // How many changes the device has pushed.
    [[nodiscard]] std::size_t pushed() const;

private:
    mutable std::mutex mutex_;
    std::vector<nlohmann::json> deltas_;  // the element at index i has cursor i + 1
    nlohmann::json campaigns_;
    std::vector<nlohmann::json> pushed_;
};

}  // namespace tavolin::cloud_sim
