/*
 * Makes one-off requests to the cloud and reads their answers without assuming that the body has
 * the expected shape. CloudCall::open is the way in: it settles the address and the token once,
 * and each get or post then builds its own client and joins the path to that address. The free
 * functions take over from there. One turns the body into JSON, and others pick a single member
 * out of that JSON and report an unusable one as none or false, while answer_json keeps the
 * reader's error for its caller.
 */
#include "core/pos/sync/cloud_call.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/pos/sync/lenient_json.hpp"
#include "core/util/json.hpp"
#include "core/util/text.hpp"

namespace tavolin::sync {

std::optional<CloudCall> CloudCall::open(const config::Config& config, std::chrono::milliseconds timeout) {
    if (!cloud_configured(config)) return std::nullopt;
    return CloudCall(config::normalize_api_base(config.api_base), trim(config.device_token), timeout);
}

Result<http::Response> CloudCall::get(std::string_view path) const {
    auto client = sync_http_client(timeout_);
    if (!client) return fail(std::move(client.error()));
    return client->get(base_ + std::string(path), {}, token_);
}

Result<http::Response> CloudCall::post(std::string_view path, const nlohmann::json& body) const {
    auto client = sync_http_client(timeout_);
    if (!client) return fail(std::move(client.error()));
    return client->post_json(base_ + std::string(path), body, {}, token_);
}

Result<http::Response> CloudCall::post(std::string_view path, const nlohmann::ordered_json& body) const {
    auto client = sync_http_client(timeout_);
    if (!client) return fail(std::move(client.error()));
    // The request is put together by hand here because nlohmann::json sorts its members by key, so
    // a detour through that type would lose the order this overload exists to keep.
    http::Request request;
    request.method = "POST";
    request.url = base_ + std::string(path);
    request.headers = {http::Header{"Content-Type", "application/json"}, http::Header{"Accept", "application/json"}};
    // Compact output, and bytes that are not valid UTF-8 become the replacement character. With
    // the library's default handler, dump would throw on them instead.
    request.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    request.bearer_token = token_;
    return client->send(request);
}

std::string status_with_reason(long status) {
    const std::string_view phrase = http::reason_phrase(status);
    return fmt::format("{} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

nlohmann::json answer_or_empty(const http::Response& response) {
    auto text = response.text();
    if (!text) return nlohmann::json::object();
    auto parsed = json::parse_last_wins(*text);
    // The caller cannot tell a broken body from an empty object. A body that parses as an array or
    // a number comes back as it is, so the result need not be an object.
    if (!parsed) return nlohmann::json::object();
    return std::move(*parsed);
}

Result<nlohmann::json> answer_json(const http::Response& response, nlohmann::json if_blank) {
    auto text = response.text();
    if (!text) return fail(std::move(text.error()));
    // Tested before parsing, because empty text is not valid JSON and would otherwise end as an
    // error.
    if (is_blank(*text)) return if_blank;
    return json::parse_last_wins(*text);
}

std::optional<std::int64_t> answer_int(const nlohmann::json& answer, std::string_view name) {
    const json::Json* value = json_member(answer, name);
    if (value == nullptr) return std::nullopt;
    auto n = json::as_int(*value, name);
    if (!n) return std::nullopt;
    return *n;
}

bool answer_true(const nlohmann::json& answer, std::string_view name) {
    const json::Json* value = json_member(answer, name);
    // The type is tested first because get<bool> throws on a value of another kind.
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::optional<std::string> refusal_text(const nlohmann::json& answer, std::string_view name) {
    const json::Json* value = json_member(answer, name);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    if (is_blank(text)) return std::nullopt;
    return text;
}

}  // namespace tavolin::sync
