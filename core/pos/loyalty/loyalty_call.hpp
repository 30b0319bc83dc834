#pragma once

// The loyalty endpoints asked directly, with the device token and the sync's 15-second bound. A lookup or a stamp
// that gets no usable answer is no failure for the operator: the caller falls back to the cache or the queue, so
// the outcome says which kind of failure it was. The redemption works only online and fails plainly.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/pos/loyalty/loyalty_card.hpp"
#include "core/pos/sync/sync_client.hpp"
#include "core/util/error.hpp"

namespace tavolin::loyalty {

inline constexpr std::string_view kLoyaltyPathPrefix = "/api/v1/pos/loyalty/";
inline constexpr std::string_view kLoyaltyRedeemPath = "/api/v1/pos/loyalty/redeem";

struct LoyaltyCallError {
    enum class Kind {
        NotConfigured,  // not paired; nothing was sent
        Transient,      // no answer, a temporary refusal by status, or an unreadable answer
        Rejected,       // the cloud answered and refused
    };
    Kind kind = Kind::Transient;
    std::string text;  // empty for NotConfigured

    friend bool operator==(const LoyaltyCallError&, const LoyaltyCallError&) = default;
};

// What a stamp carries beyond the phone; a lookup carries none of it.
struct StampDetails {
    std::optional<std::string> client_stamp_id;
    std::optional<std::int64_t> stamped_at;  // Unix seconds
    std::optional<std::string> staff_name;
};

// POST {phone, force[, client_stamp_id][, stamped_at][, pos_staff_name]} to the loyalty path of `kind` ("lookup"
// or "stamp"). 401, 403, 429 and 5xx are Transient "Sadakat sunucusu geçici hata (<status>)" without the body read;
// no answer is Transient "Sadakat sunucusuna ulaşılamadı: …"; a body that is no readable LoyaltyResult is Transient
// "Sadakat yanıtı okunamadı: …". A record with `ok` or `throttled` is the answer; any other is Rejected with its
// `error` (when it is not blank), else "Sadakat hatası (<status> <reason>)".
std::expected<LoyaltyResult, LoyaltyCallError> loyalty_request(
    const config::Config& config, std::string_view kind, std::string_view phone, bool force,
    const StampDetails& stamp = {}, std::chrono::milliseconds timeout = sync::kSyncRequestTimeout);

// POST {phone, client_redemption_id[, pos_staff_name]}. Not paired: "Cihaz buluta bağlı değil (ödül kullanımı
// çevrimiçi gerektirir)" without a request; no answer, 429 and 5xx fail as loyalty_request's Transient texts,
// while 401 and 403 are read as any other body. An unreadable body fails with "Sadakat yanıtı okunamadı: …", a
// record without `ok` with its `error` (when it is not blank) or "Ödül kullanılamadı".
Result<RedeemResult> loyalty_redeem_request(const config::Config& config, std::string_view phone,
                                            std::string_view client_redemption_id,
                                            const std::optional<std::string>& staff_name,
                                            std::chrono::milliseconds timeout = sync::kSyncRequestTimeout);

}  // namespace tavolin::loyalty
