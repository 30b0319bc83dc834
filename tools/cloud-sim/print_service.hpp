#pragma once

// The cloud's print service as a model: a list of waiting jobs, the acknowledgements received and the heartbeats,
// behind the checks the service makes of every request (bearer token, one-time nonce, fresh timestamp, HMAC
// signature, content type). Used by tavolin-cloud-sim and by the fake cloud of the tests.

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavolin::cloud_sim {

struct PrintServiceOptions {
    // Whether a bearer token belongs to a paired device; the signature is keyed by it.
    std::function<bool(std::string_view)> token_ok;
    // How far a request's timestamp may lie from the service's clock.
    std::chrono::seconds max_skew{300};
    // The service's clock in Unix seconds; the system clock when empty.
    std::function<std::int64_t()> now_seconds;
};

struct PrintAck {
    std::int64_t job_id = 0;
    nlohmann::json body;
};

struct PrintAnswer {
    int status = 200;
    std::string body;
};

class PrintService {
public:
    explicit PrintService(PrintServiceOptions options) : options_(std::move(options)) {}

    // Answers GET .../api/v1/print/jobs, POST .../api/v1/print/jobs/{id}/ack and POST .../api/v1/print/heartbeat,
    // whatever prefix stands before "/api/v1/print/" (the signed path starts there); nullopt for any other
    // request. A request that fails a check gets 401 with the reason. An acknowledged job leaves the list.
    std::optional<PrintAnswer> handle(const httplib::Request& req);
    // The three routes on a server of its own.
    void add_routes(httplib::Server& server);

    void add_job(nlohmann::json job);
    [[nodiscard]] std::vector<nlohmann::json> jobs() const;
    [[nodiscard]] std::vector<PrintAck> acks() const;
    [[nodiscard]] std::size_t heartbeats() const;
    // The reasons of the refused requests, in order.
    [[nodiscard]] std::vector<std::string> refusals() const;

private:
    // The refusal reason, or nullopt when the request passes.
    std::optional<std::string> check(const httplib::Request& req, std::string_view signed_path);
    [[nodiscard]] std::int64_t now() const;

    PrintServiceOptions options_;
    mutable std::mutex mutex_;
    std::vector<nlohmann::json> jobs_;
    std::vector<PrintAck> acks_;
    std::size_t heartbeats_ = 0;
    std::set<std::string, std::less<>> nonces_;
    std::vector<std::string> refusals_;
};

}  // namespace tavolin::cloud_sim
