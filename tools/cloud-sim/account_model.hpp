#pragma once

// The head office's customer accounts as the stand-in keeps them: one seed account with a credit limit handed out
// by cursor, changes added later (by the tests) after it, and the device's pushed account and transaction changes,
// each accepted and listed on the page /accounts. Safe to use from several threads.

#include <httplib.h>

#include <cstddef>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavolin::cloud_sim {

inline constexpr char kSeedAccountUid[] = "sim-ar-yilmaz";

class AccountModel {
public:
    // The account "Yılmaz İnşaat" with a credit limit of 5,000.
    AccountModel();

    // One exchange: {"since", "changes"} gives {"data": {"applied", "conflicts", "delta", "next_cursor"}}: every
    // change with a uid accepted, the deltas after `since`.
    nlohmann::json exchange(const nlohmann::json& request);

    // Appends one delta element ({"kind", "uid", "rev", "deleted", "data"}) after the others; the same element
    // added twice is delivered twice.
    void add_delta(nlohmann::json delta);

    // POST /api/v1/pos/ar/sync (the token check is the pos routes' own) and the page GET /accounts.
    void add_routes(httplib::Server& server);

    [[nodiscard]] std::string page() const;
    // The changes the device has pushed, in arrival order.
    [[nodiscard]] std::vector<nlohmann::json> pushed() const;

private:
    mutable std::mutex mutex_;
    std::vector<nlohmann::json> deltas_;
    std::vector<nlohmann::json> pushed_;
};

}  // namespace tavolin::cloud_sim
