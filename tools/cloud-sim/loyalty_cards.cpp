/*
 * Answers three POST routes over cards kept by phone text. Each handler parses the body without
 * exceptions, answers 400 when a needed text is missing, and then does its reading, changing and
 * answering under one lock, so two requests cannot interleave on a card. Sets of ids already used
 * make a repeated stamp or redemption harmless to the counts.
 */
#include "tools/cloud-sim/loyalty_cards.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace tavolin::cloud_sim {
namespace {

constexpr std::int64_t kTargetStamps = 10;
constexpr std::string_view kReward = "Ücretsiz kahve";

void json_answer(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// A body that failed to parse is a discarded value and no object, so it ends as nullopt like a
// missing or non-text member.
std::optional<std::string> text_member(const nlohmann::json& body, const char* name) {
    if (!body.is_object()) return std::nullopt;
    const auto it = body.find(name);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

// The handlers keep `this` and run after this method has returned, so the object must outlive the
// server's use of them. card_json is copied into the handlers for the same reason.
void LoyaltyCards::add_routes(httplib::Server& server) {
    const auto card_json = [](const Card& card) {
        return nlohmann::json{{"stamp_count", card.stamp_count},
                              {"total_rewards", card.total_rewards},
                              {"target_stamps", kTargetStamps},
                              {"reward_earned", card.available_rewards > 0},
                              {"available_rewards", card.available_rewards}};
    };
    server.Post("/api/v1/pos/loyalty/lookup", [this, card_json](const httplib::Request& req, httplib::Response& res) {
        const auto phone = text_member(nlohmann::json::parse(req.body, nullptr, false), "phone");
        if (!phone) return json_answer(res, 400, {{"ok", false}, {"error", "phone gerekli"}});
        std::lock_guard lock(mutex_);
        // Looks up with find, so asking about an unknown phone answers a card of zeros without
        // storing one.
        const auto it = cards_.find(*phone);
        json_answer(res, 200,
                    {{"ok", true}, {"phone", *phone}, {"card", card_json(it != cards_.end() ? it->second : Card{})}});
    });
    server.Post("/api/v1/pos/loyalty/stamp", [this, card_json](const httplib::Request& req, httplib::Response& res) {
        const auto body = nlohmann::json::parse(req.body, nullptr, false);
        const auto phone = text_member(body, "phone");
        if (!phone) return json_answer(res, 400, {{"ok", false}, {"error", "phone gerekli"}});
        const auto stamp_id = text_member(body, "client_stamp_id");
        std::lock_guard lock(mutex_);
        Card& card = cards_[*phone];
        nlohmann::json reward = nullptr;
        // A stamp id seen before is the same stamp again: its card as it stands.
        if (!stamp_id || stamp_ids_.insert(*stamp_id).second) {
            // With 9 stamps the next makes 10: the count returns to 0, both reward counters rise
            // by one and the answer names the reward. A repeat of that stamp id answers with a
            // null reward.
            if (++card.stamp_count >= kTargetStamps) {
                card.stamp_count = 0;
                ++card.total_rewards;
                ++card.available_rewards;
                reward = kReward;
            }
        }
        json_answer(res, 200, {{"ok", true}, {"phone", *phone}, {"reward", reward}, {"card", card_json(card)}});
    });
    server.Post("/api/v1/pos/loyalty/redeem", [this](const httplib::Request& req, httplib::Response& res) {
        const auto body = nlohmann::json::parse(req.body, nullptr, false);
        const auto phone = text_member(body, "phone");
        const auto redemption = text_member(body, "client_redemption_id");
        if (!phone || !redemption) {
            return json_answer(res, 400, {{"ok", false}, {"error", "phone ve client_redemption_id gerekli"}});
        }
        std::lock_guard lock(mutex_);
        Card& card = cards_[*phone];
        // Known ids are tested before the balance: a repeat of the redemption that spent the last
        // reward must answer "already", not 409.
        if (redemptions_.contains(*redemption)) {
            return json_answer(res, 200,
                               {{"ok", true},
                                {"redeemed", false},
                                {"already", true},
                                {"available_rewards", card.available_rewards},
                                {"reward", kReward}});
        }
        // A refused id is not stored, so the same id can succeed once a reward has been earned.
        if (card.available_rewards < 1) {
            return json_answer(res, 409, {{"ok", false}, {"error", "Kullanılabilir ödül yok"}});
        }
        // Only the unspent count falls; total_rewards keeps counting every reward earned.
        --card.available_rewards;
        redemptions_.emplace(*redemption, *phone);
        json_answer(res, 200,
                    {{"ok", true},
                     {"redeemed", true},
                     {"already", false},
                     {"available_rewards", card.available_rewards},
                     {"reward", kReward},
                     {"reward_item_id", nullptr}});
    });
}

}  // namespace tavolin::cloud_sim
