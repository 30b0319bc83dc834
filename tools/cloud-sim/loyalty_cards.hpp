#pragma once

// The cloud's stamp cards, by telephone number, in memory: a stamp adds one (once per client_stamp_id, so a stamp
// sent directly and again from the outbox counts once), ten stamps make a reward, and a redemption takes one, once
// per client_redemption_id. No throttling. The device tokens are checked by the /api/v1/pos/ guard of PosApi.

#include <httplib.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace tavolin::cloud_sim {

class LoyaltyCards {
public:
    // POST loyalty/lookup, loyalty/stamp and loyalty/redeem. Registered before PosApi's routes, whose catch-all
    // would take these POSTs.
    void add_routes(httplib::Server& server);

private:
    struct Card {
        std::int64_t stamp_count = 0;
        std::int64_t total_rewards = 0;
        std::int64_t available_rewards = 0;
    };

    mutable std::mutex mutex_;
    std::map<std::string, Card> cards_;
    std::set<std::string> stamp_ids_;
    std::map<std::string, std::string> redemptions_;  // client_redemption_id → phone
};

}  // namespace tavolin::cloud_sim
