#include "core/pos/tables/table_claim.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "core/util/http_client.hpp"
#include "core/util/text.hpp"

namespace tavolin::tables {
namespace {

constexpr std::string_view kDefaultRefusal = "Bu masa başka bir terminalde açık.";

ClaimOutcome allowed() { return {ClaimOutcome::Verdict::allowed, {}}; }

ClaimOutcome failed(std::string text) { return {ClaimOutcome::Verdict::failed, std::move(text)}; }

// The refusal's text from a 409 body, else the default. A blank message would reach the operator as an empty
// error, which reads as no error at all.
ClaimOutcome refused(const http::Response& response) {
    std::string message(kDefaultRefusal);
    if (auto body = response.text()) {
        const auto parsed = nlohmann::json::parse(*body, nullptr, false);
        if (parsed.is_object()) {
            const auto it = parsed.find("message");
            if (it != parsed.end() && it->is_string() && !trim(it->get_ref<const std::string&>()).empty()) {
                message = it->get<std::string>();
            }
        }
    }
    return {ClaimOutcome::Verdict::refused, std::move(message)};
}

}  // namespace

ClaimOutcome claim_table_lock(const config::Config& config, std::int64_t table_id, std::chrono::milliseconds timeout) {
    const std::string token = trim(config.device_token);
    // Trims, drops every trailing "/" and keeps plain http for loopback hosts only.
    const std::string base = config::normalize_api_base(config.api_base);
    if (base.empty() || token.empty()) return allowed();

    auto client = http::Client::create({.user_agent = "", .timeout = timeout});
    if (!client) client = http::Client::create({});
    if (!client) return failed(fmt::format("{:#}", client.error()));

    auto response =
        client->post_json(base + "/api/v1/pos/sessions/claim", nlohmann::json{{"table_id", table_id}}, {}, token);
    if (!response) return failed(fmt::format("{:#}", response.error()));
    if (response->status == 409) return refused(*response);
    if (response->status == 404 || response->is_success()) return allowed();
    return failed(fmt::format("masa kilidi sorgulanamadi: HTTP {}", response->status));
}

}  // namespace tavolin::tables
