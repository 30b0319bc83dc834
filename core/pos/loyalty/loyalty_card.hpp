#pragma once

// The stamp card as the cloud answers it, and the answers of its lookup, stamp and redeem endpoints. The device
// never counts stamps itself: it shows what the cloud says, or the last card it cached. Answers are read strictly:
// a missing member takes its default, a member given twice, of another kind, or text that is no JSON object makes
// the answer unreadable.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/error.hpp"

namespace tavolin::loyalty {

struct LoyaltyCard {
    std::int64_t stamp_count = 0;
    std::int64_t total_rewards = 0;
    std::int64_t target_stamps = 0;
    bool reward_earned = false;
    std::int64_t available_rewards = 0;

    friend bool operator==(const LoyaltyCard&, const LoyaltyCard&) = default;
};

struct LoyaltyResult {
    bool ok = false;
    bool throttled = false;  // the cloud did not stamp: the phone was stamped a short time ago
    bool queued = false;     // the stamp waits in the outbox
    bool cached = false;     // the card is the local cache's
    std::optional<std::string> cached_at;
    std::optional<std::string> phone;
    std::optional<std::string> reward;
    LoyaltyCard card;
    std::optional<std::string> error;

    friend bool operator==(const LoyaltyResult&, const LoyaltyResult&) = default;
};

struct RedeemResult {
    bool ok = false;
    bool redeemed = false;
    bool already = false;  // this redemption id was redeemed before
    std::int64_t available_rewards = 0;
    std::optional<std::string> reward;
    std::optional<std::int64_t> reward_item_id;
    std::optional<std::string> error;

    friend bool operator==(const RedeemResult&, const RedeemResult&) = default;
};

// The whole body as one of the records; the error names what could not be read.
Result<LoyaltyResult> read_loyalty_result(std::string_view text);
Result<RedeemResult> read_redeem_result(std::string_view text);

// The members in field order; an absent text is null, the card always an object.
nlohmann::ordered_json loyalty_card_json(const LoyaltyCard& card);
nlohmann::ordered_json loyalty_result_json(const LoyaltyResult& result);
nlohmann::ordered_json redeem_result_json(const RedeemResult& result);

}  // namespace tavolin::loyalty
