#pragma once

// The cloud calls that commands make themselves rather than through the outbox (the kitchen board, reservations,
// customer lookup and coupons): the paired test, the address the token may go to, the bearer token, a fresh client
// per request with the sync's time-out, and the status as the operator reads it.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/config/config.hpp"
#include "core/pos/sync/sync_client.hpp"
#include "core/util/error.hpp"
#include "core/util/http_client.hpp"

namespace tavolin::sync {

class CloudCall {
public:
    // None when the device is not paired (cloud_configured). The address is the one the configuration accepts:
    // https, plain http only for a loopback host, without trailing "/"; the token is trimmed. Every request gets a
    // client of its own with `timeout` for the whole exchange (the client's defaults when it cannot be built).
    static std::optional<CloudCall> open(const config::Config& config,
                                         std::chrono::milliseconds timeout = kSyncRequestTimeout);

    // `path` begins with "/". The answer whatever its status; a failure only when no status came.
    [[nodiscard]] Result<http::Response> get(std::string_view path) const;
    [[nodiscard]] Result<http::Response> post(std::string_view path, const nlohmann::json& body) const;
    // The body written with its members in the order they were added, for a cloud that reads them in that order.
    [[nodiscard]] Result<http::Response> post(std::string_view path, const nlohmann::ordered_json& body) const;

    [[nodiscard]] const std::string& base() const { return base_; }

private:
    CloudCall(std::string base, std::string token, std::chrono::milliseconds timeout)
        : base_(std::move(base)), token_(std::move(token)), timeout_(timeout) {}

    std::string base_;
    std::string token_;  // never logged
    std::chrono::milliseconds timeout_;
};

// The status and its standard reason phrase: "409 Conflict"; "599 <unknown status code>" for one without.
std::string status_with_reason(long status);

// The body as JSON when it came whole and parses (a repeated key keeps its last value); an empty object otherwise.
nlohmann::json answer_or_empty(const http::Response& response);

// The body as JSON (a repeated key keeps its last value), `if_blank` for a body of white space only; a body that is
// not JSON (a proxy's page) is the reader's error, so that it is never taken for the cloud's answer.
Result<nlohmann::json> answer_json(const http::Response& response, nlohmann::json if_blank);

// A member that is a JSON integer within 64 bits (negative values included); none for a number with a fraction
// (3.0 too), a larger number, another kind, a missing member or a value that is no object.
std::optional<std::int64_t> answer_int(const nlohmann::json& answer, std::string_view name);

// The member is the JSON boolean true (not 1, not "true").
bool answer_true(const nlohmann::json& answer, std::string_view name);

// A text member that is not blank after trimming, as it stands; none otherwise. A blank refusal from the cloud
// would reach the operator as an empty error, which reads as no error at all.
std::optional<std::string> refusal_text(const nlohmann::json& answer, std::string_view name);

}  // namespace tavolin::sync
