#pragma once

// The print agent's client of the cloud's print service: the job list, the acknowledgement of one job and the
// heartbeat. Every request carries the device token as a bearer token and an HMAC signature over the method, the
// path, a timestamp, a one-time nonce and the body's hash, with which the service checks its sender and freshness.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent/job.hpp"
#include "core/util/error.hpp"
#include "core/util/http_client.hpp"

namespace tavolin::agent {

inline constexpr std::string_view kAgentUserAgent = "SorvataPrintAgent/2.0 (Tavolin Vodadez)";
inline constexpr std::string_view kJobsPath = "/api/v1/print/jobs";
inline constexpr std::string_view kHeartbeatPath = "/api/v1/print/heartbeat";
// Error texts sent with an acknowledgement are cut to this many characters.
inline constexpr std::size_t kAckErrorChars = 500;

// The failure of one call to the print service.
struct ApiError {
    enum class Kind { unauthorized, server, network, parse };

    Kind kind = Kind::network;
    std::uint16_t status = 0;  // server only
    std::string text;          // network and parse only

    static ApiError unauthorized() { return {Kind::unauthorized, 0, {}}; }
    static ApiError server(std::uint16_t status) { return {Kind::server, status, {}}; }
    static ApiError network(std::string text) { return {Kind::network, 0, std::move(text)}; }
    static ApiError parse(std::string text) { return {Kind::parse, 0, std::move(text)}; }

    friend bool operator==(const ApiError&, const ApiError&) = default;
};

// "Unauthorized", "Server(503)", "Network(\"...\")", "Parse(\"...\")": the text quoted with its quotes,
// backslashes and control characters escaped.
std::string api_error_text(const ApiError& error);

template <class T>
using ApiResult = std::expected<T, ApiError>;

// One client per poll pass or heartbeat, built from the configuration of the moment; copies are cheap and may be
// used from several threads.
class AgentApiClient {
public:
    // Fails with "api_base bos" when nothing is left of `api_base` once every trailing "/" is removed.
    static Result<AgentApiClient> create(std::string_view api_base);

    // The base without trailing "/", as requests are addressed.
    [[nodiscard]] const std::string& base() const { return base_; }

    // GET the waiting jobs, in answer order. 404 is an empty list; a list element that is no job is left out and,
    // when its id can be read, acknowledged "error" at once.
    [[nodiscard]] ApiResult<std::vector<Job>> list_jobs(const std::string& token) const;
    // POST {"result": result[, "error": error]} to the job's acknowledgement path.
    [[nodiscard]] ApiResult<void> send_ack(const std::string& token, std::int64_t job_id, std::string_view result,
                                           const std::optional<std::string>& error) const;
    // POST {} as a sign of life.
    [[nodiscard]] ApiResult<void> send_heartbeat(const std::string& token) const;

private:
    AgentApiClient(http::Client http, std::string base) : http_(std::move(http)), base_(std::move(base)) {}
    [[nodiscard]] Result<http::Response> send(const std::string& token, std::string_view method, std::string path,
                                              std::optional<std::string> body) const;

    http::Client http_;
    std::string base_;
};

// "/api/v1/print/jobs/{id}/ack" with the id in decimal, signed.
std::string ack_path(std::int64_t job_id);
// The acknowledgement's compact body.
std::string ack_body(std::string_view result, const std::optional<std::string>& error);

// The signature: base64url without padding of HMAC-SHA256 keyed by the token over
// "METHOD\npath\ntimestamp\nnonce\nsha256hex(body)".
std::string compute_signature(std::string_view token, std::string_view method, std::string_view path,
                              std::string_view timestamp, std::string_view nonce, std::string_view body);
// Adds X-Sorvata-Nonce (a v4 UUID as 32 lowercase hex digits), X-Sorvata-Timestamp (Unix seconds) and
// X-Sorvata-Signature, in that order.
void sign_request(http::Request& request, std::string_view token, std::string_view method, std::string_view path,
                  std::string_view body);
// Two lowercase hex digits per byte, high nibble first.
std::string hex_lower(std::string_view bytes);

}  // namespace tavolin::agent
