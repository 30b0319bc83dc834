/*
 * Sends loyalty lookups, stamps and redemptions to the cloud as one POST each and sorts what comes
 * back into a record or an error. Both calls take the same path: open a CloudCall, build the body,
 * post, turn away the temporary statuses, and only then read the body with the strict readers.
 * That order decides the outcome: a status turned away never gets its body parsed, while any other
 * status, even a 4xx, is judged by what the body says. Nothing here touches the cache or the
 * outbox; acting on a failure is left to the caller.
 */
#include "core/pos/loyalty/loyalty_call.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/pos/sync/cloud_call.hpp"
#include "core/util/text.hpp"

namespace tavolin::loyalty {
namespace {

using Ordered = nlohmann::ordered_json;
using Kind = LoyaltyCallError::Kind;

std::unexpected<LoyaltyCallError> call_error(Kind kind, std::string text) {
    return std::unexpected(LoyaltyCallError{kind, std::move(text)});
}

std::string unreached(const Error& error) { return fmt::format("Sadakat sunucusuna ulaşılamadı: {:#}", error); }
std::string busy(long status) { return fmt::format("Sadakat sunucusu geçici hata ({})", status); }
std::string unreadable(const Error& error) { return fmt::format("Sadakat yanıtı okunamadı: {:#}", error); }

// A blank refusal would reach the operator as an empty error, which reads as no error at all.
std::optional<std::string> given_text(const std::optional<std::string>& text) {
    // None lets the caller's value_or put in its own fallback text; a text that is kept comes back
    // untrimmed.
    if (!text || is_blank(*text)) return std::nullopt;
    return text;
}

// The whole body as text; a body that broke off is unreadable.
Result<std::string> whole_body(const http::Response& response) {
    if (response.body_error) return fail(*response.body_error);
    return response.text();
}

}  // namespace

std::expected<LoyaltyResult, LoyaltyCallError> loyalty_request(const config::Config& config, std::string_view kind,
                                                               std::string_view phone, bool force,
                                                               const StampDetails& stamp,
                                                               std::chrono::milliseconds timeout) {
    const auto call = sync::CloudCall::open(config, timeout);
    if (!call) return call_error(Kind::NotConfigured, {});
    Ordered body = Ordered::object();
    body["phone"] = phone;
    body["force"] = force;
    // Details that are not given are left out of the body rather than sent as null, so a lookup
    // posts just `phone` and `force`.
    if (stamp.client_stamp_id) body["client_stamp_id"] = *stamp.client_stamp_id;
    if (stamp.stamped_at) body["stamped_at"] = *stamp.stamped_at;
    if (stamp.staff_name) body["pos_staff_name"] = *stamp.staff_name;
    auto response = call->post(fmt::format("{}{}", kLoyaltyPathPrefix, kind), body);
    if (!response) return call_error(Kind::Transient, unreached(response.error()));
    const long status = response->status;
    // 401 and 403 count as temporary here, so a refused token leads the caller to the cache or the
    // queue and not to a refusal. A 503 ends here; a 404 goes on and has its body read.
    if (status == 401 || status == 403 || status == 429 || (status >= 500 && status <= 599)) {
        return call_error(Kind::Transient, busy(status));
    }
    auto text = whole_body(*response);
    if (!text) return call_error(Kind::Transient, unreadable(text.error()));
    auto result = read_loyalty_result(*text);
    if (!result) return call_error(Kind::Transient, unreadable(result.error()));
    // The status plays no part in this test: a 409 with {"throttled":true} is returned as an
    // answer although `ok` is false. A 422 with {"ok":false,"error":" "} becomes Rejected with the
    // fallback text, since its error is blank.
    if (result->ok || result->throttled) return std::move(*result);
    return call_error(
        Kind::Rejected,
        given_text(result->error).value_or(fmt::format("Sadakat hatası ({})", sync::status_with_reason(status))));
}

Result<RedeemResult> loyalty_redeem_request(const config::Config& config, std::string_view phone,
                                            std::string_view client_redemption_id,
                                            const std::optional<std::string>& staff_name,
                                            std::chrono::milliseconds timeout) {
    const auto call = sync::CloudCall::open(config, timeout);
    if (!call) return fail("Cihaz buluta bağlı değil (ödül kullanımı çevrimiçi gerektirir)");
    Ordered body = Ordered::object();
    body["phone"] = phone;
    // The caller's id lets the cloud recognise a redemption it has already seen, which the answer
    // reports in `already`.
    body["client_redemption_id"] = client_redemption_id;
    if (staff_name) body["pos_staff_name"] = *staff_name;
    auto response = call->post(kLoyaltyRedeemPath, body);
    if (!response) return fail(unreached(response.error()));
    const long status = response->status;
    // A refused token is not singled out here: the cloud's answer says why.
    if (status == 429 || (status >= 500 && status <= 599)) return fail(busy(status));
    auto text = whole_body(*response);
    if (!text) return fail(unreadable(text.error()));
    auto result = read_redeem_result(*text);
    if (!result) return fail(unreadable(result.error()));
    // Only `ok` decides here; `redeemed` and `already` are handed on untested for the caller to
    // look at.
    if (!result->ok) return fail(given_text(result->error).value_or("Ödül kullanılamadı"));
    return std::move(*result);
}

}  // namespace tavolin::loyalty
