#pragma once

// A coupon code checked by the cloud against the cart. An accepted coupon goes back to the sale screen, which
// attaches it to the order it sends; the order engine then applies it in place of the local campaigns. A refusal
// is an answer, not a failure: only a cloud that cannot be reached or is busy (429, 5xx) fails the check.

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/pos/bills/add_order.hpp"
#include "core/pos/bills/order_input.hpp"
#include "core/pos/sync/sync_client.hpp"
#include "core/util/error.hpp"

namespace tavolin::customers {

inline constexpr std::string_view kCouponValidatePath = "/api/v1/pos/coupon/validate";

// One cart line as the cloud knows it: the menu item's uid and the quantity.
struct CouponLine {
    std::int64_t qty = 0;
    std::string uid;

    friend bool operator==(const CouponLine&, const CouponLine&) = default;
};

// The cart lines, in cart order, whose menu item has a uid that is not empty; quick-sale lines and items without a
// uid are left out, so the list may be empty.
std::vector<CouponLine> coupon_request_lines(std::span<const bills::NewOrderItemInput> items,
                                             const std::map<std::int64_t, std::string>& item_uids);

// Accepted: `coupon` set and no `error`; refused: no coupon and the refusal as `error`.
struct CouponCheck {
    std::optional<bills::AppliedCoupon> coupon;
    std::optional<std::string> error;

    friend bool operator==(const CouponCheck&, const CouponCheck&) = default;
};

// {"ok", "coupon": {campaign_id, campaign_name, discount_cents} or null, "error"}
nlohmann::ordered_json coupon_check_json(const CouponCheck& check);

// POST {"code", "lines": [{"qty", "uid"}], "pos_ref"} with the device token; the answer's fields are read from its
// `data` member when it has one. Not paired: the refusal "Çevrimdışı: kupon yalnızca çevrimiçiyken
// uygulanabilir." without a request. No answer: fails with "Kupon doğrulanamadı (çevrimiçi olmalısınız): " and
// the client's error; 429 and 5xx fail the same way around "Kupon doğrulama sunucusu geçici olarak yanıt vermiyor
// (<status>) — tekrar deneyin". Another status outside 2xx refuses with `error` or "Kupon uygulanamadı."; `ok`
// not true refuses with `error` or "Kupon geçersiz."; an accepted answer without a discount of at least 1 cent or
// without an integer campaign id refuses with "Kupon bu sipariş için indirim sağlamadı.". A refusal text that is
// blank after trimming counts as none.
Result<CouponCheck> coupon_validate_request(const config::Config& config, std::string_view code,
                                            std::span<const CouponLine> lines, std::string_view pos_ref,
                                            std::chrono::milliseconds timeout = sync::kSyncRequestTimeout);

}  // namespace tavolin::customers
