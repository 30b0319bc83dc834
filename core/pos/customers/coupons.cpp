/*
 * Puts a coupon code and a cart to the cloud and turns the reply into a CouponCheck that the sale
 * screen can be sent as JSON. The caller first reduces the cart with coupon_request_lines and
 * hands the result to coupon_validate_request, which posts it, sorts the reply by status and
 * leaves a 2xx one to read_verdict. Refusals travel as ordinary values built by refused, while
 * failures travel as errors, so the two must not be mixed when a case is added.
 */
#include "core/pos/customers/coupons.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/pos/sync/cloud_call.hpp"
#include "core/pos/sync/lenient_json.hpp"

namespace tavolin::customers {
namespace {

using nlohmann::json;

constexpr std::string_view kUnreached = "Kupon doğrulanamadı (çevrimiçi olmalısınız)";

CouponCheck refused(std::string text) { return CouponCheck{std::nullopt, std::move(text)}; }

// The cloud's verdict on a 2xx answer.
CouponCheck read_verdict(const json& fields) {
    if (!sync::answer_true(fields, "ok"))
        return refused(sync::refusal_text(fields, "error").value_or("Kupon geçersiz."));
    const auto cents = sync::answer_int(fields, "discount_cents");
    const auto campaign = sync::answer_int(fields, "campaign_id");
    // An `ok` of true is not enough: with discount_cents 0, or with no campaign_id, there is
    // nothing to apply, so a coupon built below carries at least 1 cent.
    if (!cents || *cents < 1 || !campaign) return refused("Kupon bu sipariş için indirim sağlamadı.");
    std::string name = "Kupon";
    // An empty name is the cloud's own choice and stays empty; only a missing one or another kind is replaced.
    if (const json* given = sync::json_member(fields, "campaign_name"); given != nullptr && given->is_string()) {
        name = given->get<std::string>();
    }
    return CouponCheck{bills::AppliedCoupon{*campaign, std::move(name), *cents}, std::nullopt};
}

}  // namespace

std::vector<CouponLine> coupon_request_lines(std::span<const bills::NewOrderItemInput> items,
                                             const std::map<std::int64_t, std::string>& item_uids) {
    std::vector<CouponLine> out;
    for (const auto& item : items) {
        // Lines are skipped, not merged or reordered: two cart lines of the same item stay two
        // request lines with their own quantities.
        if (!item.menu_item_id) continue;
        const auto it = item_uids.find(*item.menu_item_id);
        if (it == item_uids.end() || it->second.empty()) continue;
        out.push_back({item.qty, it->second});
    }
    return out;
}

nlohmann::ordered_json coupon_check_json(const CouponCheck& check) {
    using Ordered = nlohmann::ordered_json;
    Ordered out = Ordered::object();
    // `ok` follows from the coupon alone, and both branches write `coupon` and `error`, so a
    // reader finds all three keys either way.
    out["ok"] = check.coupon.has_value();
    if (check.coupon) {
        Ordered coupon = Ordered::object();
        coupon["campaign_id"] = check.coupon->campaign_id;
        coupon["campaign_name"] = check.coupon->campaign_name;
        coupon["discount_cents"] = check.coupon->discount_cents;
        out["coupon"] = std::move(coupon);
        out["error"] = nullptr;
    } else {
        out["coupon"] = nullptr;
        out["error"] = check.error ? Ordered(*check.error) : Ordered(nullptr);
    }
    return out;
}

Result<CouponCheck> coupon_validate_request(const config::Config& config, std::string_view code,
                                            std::span<const CouponLine> lines, std::string_view pos_ref,
                                            std::chrono::milliseconds timeout) {
    const auto call = sync::CloudCall::open(config, timeout);
    // An unpaired device gives a refusal here, whereas a paired one that gets no answer gives an
    // error below.
    if (!call) return refused("Çevrimdışı: kupon yalnızca çevrimiçiyken uygulanabilir.");
    json request_lines = json::array();
    // The nested braces make nlohmann build an object from the name and value pairs, so each line
    // is sent as {"qty": 2, "uid": "…"}.
    for (const auto& line : lines) request_lines.push_back({{"qty", line.qty}, {"uid", line.uid}});
    // Written with sorted keys: code, lines (qty, uid), pos_ref.
    auto response = call->post(kCouponValidatePath,
                               json{{"code", code}, {"lines", std::move(request_lines)}, {"pos_ref", pos_ref}});
    if (!response) return fail(std::move(response.error()).context(std::string(kUnreached)));
    const json answer = sync::answer_or_empty(*response);
    const json& fields = sync::answer_data(answer);
    const long status = response->status;
    // This has to come before the general status check, which would turn a busy server into a
    // verdict on the coupon: 503 fails here, 404 goes on and refuses.
    if (status == 429 || (status >= 500 && status <= 599)) {
        return fail(
            Error(fmt::format("Kupon doğrulama sunucusu geçici olarak yanıt vermiyor ({}) — tekrar deneyin", status))
                .context(std::string(kUnreached)));
    }
    if (!response->is_success()) return refused(sync::refusal_text(fields, "error").value_or("Kupon uygulanamadı."));
    return read_verdict(fields);
}

}  // namespace tavolin::customers
