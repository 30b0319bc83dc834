/*
 * Gives each sync step what its exchange starts from: a client, an address, the paired test and
 * forgiving reads of the answer, which fall back to a usable value instead of an error.
 */
#include "core/pos/sync/sync_client.hpp"

#include "core/pos/sync/lenient_json.hpp"

namespace tavolin::sync {

Result<http::Client> sync_http_client(std::chrono::milliseconds timeout) {
    if (auto client = http::Client::create({.user_agent = {}, .timeout = timeout})) return client;
    return http::Client::create({});
}

std::string sync_base_url(const config::Config& config) {
    std::string base = config.api_base;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

bool cloud_configured(const config::Config& config) { return config::is_paired(config); }

// The reference points into `answer`, so the caller must keep that object alive while using the
// result.
const json::Json& answer_data(const json::Json& answer) {
    if (const json::Json* data = json_member(answer, "data")) return *data;
    return answer;
}

std::optional<std::int64_t> tenant_id_of(const json::Json& data) { return json_i64(json_member(data, "tenant_id")); }

std::int64_t tenant_epoch_of(const json::Json& data) {
    const auto epoch = json_i64(json_member(data, "tenant_epoch"));
    return epoch && *epoch >= 1 ? *epoch : 1;
}

}  // namespace tavolin::sync
