/*
 * Signs and sends the print agent's HTTP requests and turns each answer into a value or an
 * ApiError. The three public calls pass through AgentApiClient::send, which joins base and path,
 * adds the bearer token, signs the request and hands it to the HTTP client. The job list then goes
 * on to JSON parsing, where an unreadable element is acknowledged through send_ack in the middle
 * of the loop; acknowledgement and heartbeat are judged by status alone in accept_2xx. The calls
 * change no member, and the token comes in anew with each one.
 */
#include "core/agent/agent_api.hpp"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "core/config/logging.hpp"
#include "core/util/crypto.hpp"
#include "core/util/json.hpp"
#include "core/util/text.hpp"

namespace tavolin::agent {

namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::agent::api";
constexpr auto kRequestTimeout = std::chrono::seconds(10);

std::string unix_seconds_now() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before 1970 gives a negative count, which is sent as "0".
    return seconds < 0 ? "0" : std::to_string(seconds);
}

// A random version-4 UUID's 16 bytes as 32 lowercase hex digits.
std::string new_nonce() {
    std::string bytes = crypto::random_bytes(16);
    // The high nibble becomes 4, the UUID version, and the low one stays random: 0xAB turns into
    // 0x4B.
    bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0F) | 0x40);
    // The top two bits become 10, the UUID variant: 0xFF turns into 0xBF.
    bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3F) | 0x80);
    return hex_lower(bytes);
}

// Transport failure is tested first because without an answer there is no status to read. 401 gets
// its own kind, so a caller can tell a refused token from other statuses such as Server(503).
ApiResult<void> accept_2xx(const Result<http::Response>& answer) {
    if (!answer) return std::unexpected(ApiError::network(answer.error().full()));
    if (answer->is_success()) return {};
    if (answer->status == 401) return std::unexpected(ApiError::unauthorized());
    return std::unexpected(ApiError::server(static_cast<std::uint16_t>(answer->status)));
}

void warn_malformed(const std::optional<std::int64_t>& id, const std::string& error) {
    // Asked first so that no field text is built while warnings are switched off.
    if (!log::enabled(log::Level::warn, kLogTarget)) return;
    const log::Field fields[] = {{"job", id ? std::to_string(*id) : "None"}, {"error", error}};
    log::write(log::Level::warn, kLogTarget, "bozuk job govdesi — tek tek ack('error')", fields);
}

}  // namespace

std::string api_error_text(const ApiError& error) {
    switch (error.kind) {
        case ApiError::Kind::unauthorized:
            return "Unauthorized";
        case ApiError::Kind::server:
            return fmt::format("Server({})", error.status);
        case ApiError::Kind::network:
            return fmt::format("Network({})", json::string_literal(error.text));
        case ApiError::Kind::parse:
            return fmt::format("Parse({})", json::string_literal(error.text));
    }
    return {};
}

std::string hex_lower(std::string_view bytes) { return crypto::hex_encode(bytes); }

std::string compute_signature(std::string_view token, std::string_view method, std::string_view path,
                              std::string_view timestamp, std::string_view nonce, std::string_view body) {
    std::string method_upper(method);
    // Changes ASCII letters only, whatever the locale, so "post" and "POST" give the same
    // signature.
    for (char& c : method_upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    // The body enters only as its hash, so line breaks inside it cannot shift the five parts.
    // Their order and separators are what the receiver must rebuild exactly.
    const std::string canonical =
        fmt::format("{}\n{}\n{}\n{}\n{}", method_upper, path, timestamp, nonce, crypto::sha256_hex(body));
    const auto mac = crypto::hmac_sha256(token, canonical);
    // The MAC is raw bytes, so its length is passed along; a zero byte inside it must not end the
    // text.
    return crypto::base64url_encode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
}

void sign_request(http::Request& request, std::string_view token, std::string_view method, std::string_view path,
                  std::string_view body) {
    // The signature covers the very nonce and timestamp sent in the headers. It has to be computed
    // before both strings are moved away.
    std::string nonce = new_nonce();
    std::string timestamp = unix_seconds_now();
    std::string signature = compute_signature(token, method, path, timestamp, nonce, body);
    request.headers.push_back({"X-Sorvata-Nonce", std::move(nonce)});
    request.headers.push_back({"X-Sorvata-Timestamp", std::move(timestamp)});
    request.headers.push_back({"X-Sorvata-Signature", std::move(signature)});
}

std::string ack_path(std::int64_t job_id) { return fmt::format("{}/{}/ack", kJobsPath, job_id); }

// Without an error the "error" key is absent, not null: {"result":"error"} against
// {"result":"error","error":"..."}.
std::string ack_body(std::string_view result, const std::optional<std::string>& error) {
    json::OrderedJson body = json::OrderedJson::object();
    body["result"] = result;
    if (error) body["error"] = *error;
    return body.dump();
}

Result<AgentApiClient> AgentApiClient::create(std::string_view api_base) {
    auto http = http::Client::create({.user_agent = std::string(kAgentUserAgent), .timeout = kRequestTimeout});
    if (!http) return fail(std::move(http.error()).context("libcurl client olusturulamadi"));
    while (api_base.ends_with('/')) api_base.remove_suffix(1);
    // Checked after the slashes are gone, so that "///" is refused just like an empty text.
    if (api_base.empty()) return fail("api_base bos");
    return AgentApiClient(std::move(*http), std::string(api_base));
}

Result<http::Response> AgentApiClient::send(const std::string& token, std::string_view method, std::string path,
                                            std::optional<std::string> body) const {
    http::Request request;
    request.method = std::string(method);
    // Joined without a separator: the paths begin with "/", and create has removed the slashes at
    // the end of the base.
    request.url = base_ + path;
    request.headers.push_back({"Authorization", "Bearer " + token});
    // Signs `path` alone, without the base, and a missing body as zero bytes. This must come
    // before the body is moved into the request below.
    sign_request(request, token, method, path, body.value_or(std::string()));
    if (method == "POST") request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(body);
    return http_.send(request);
}

ApiResult<std::vector<Job>> AgentApiClient::list_jobs(const std::string& token) const {
    auto answer = send(token, "GET", std::string(kJobsPath), std::nullopt);
    if (!answer) return std::unexpected(ApiError::network(answer.error().full()));
    if (answer->status == 404) return std::vector<Job>{};
    if (answer->status == 401) return std::unexpected(ApiError::unauthorized());
    // Stricter than accept_2xx: even a 204 ends as Server(204) here, because only a 200 is
    // expected to carry a list.
    if (answer->status != 200) return std::unexpected(ApiError::server(static_cast<std::uint16_t>(answer->status)));
    // Looked at after the status, so a 401 whose body could not be read still counts as
    // unauthorized.
    if (answer->body_error) return std::unexpected(ApiError::parse(answer->body_error->full()));
    auto parsed = json::parse_last_wins(answer->body);
    if (!parsed) return std::unexpected(ApiError::parse(parsed.error().full()));

    std::vector<Job> jobs;
    // end() stands for "not found" when the root is no object. A missing "data", or one that is no
    // array, gives an empty list and no error.
    const auto data = parsed->is_object() ? parsed->find("data") : parsed->end();
    if (data == parsed->end() || !data->is_array()) return jobs;
    for (const auto& element : *data) {
        auto job = read_job(element);
        if (job) {
            jobs.push_back(std::move(*job));
            continue;
        }
        const std::string error = job.error().full();
        std::optional<std::int64_t> id;
        if (element.is_object()) {
            if (auto member = element.find("id"); member != element.end()) {
                if (auto read = read_job_id(*member)) id = *read;
            }
        }
        warn_malformed(id, error);
        // The outcome is dropped on purpose: a failed acknowledgement must not cost the caller the
        // good jobs of the same answer. Without a readable id there is no path to send to, and the
        // warning is all that remains.
        if (id) {
            (void)send_ack(token, *id, "error",
                           utf8_prefix(fmt::format("bozuk iş gövdesi: {}", error), kAckErrorChars));
        }
    }
    return jobs;
}

ApiResult<void> AgentApiClient::send_ack(const std::string& token, std::int64_t job_id, std::string_view result,
                                         const std::optional<std::string>& error) const {
    std::string body;
    try {
        body = ack_body(result, error);
    } catch (const std::exception& e) {
        // A body that cannot be built is reported as a parse error, and no request goes out.
        return std::unexpected(ApiError::parse(e.what()));
    }
    return accept_2xx(send(token, "POST", ack_path(job_id), std::move(body)));
}

ApiResult<void> AgentApiClient::send_heartbeat(const std::string& token) const {
    return accept_2xx(send(token, "POST", std::string(kHeartbeatPath), std::string("{}")));
}

}  // namespace tavolin::agent
