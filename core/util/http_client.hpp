#pragma once

// A small blocking HTTP client over libcurl for the program's calls to the cloud: JSON requests with headers, an
// optional bearer token, one time-out for the whole exchange and a fixed user agent. TLS certificates and host
// names are always verified; only http and https are spoken and redirects are not followed.

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/error.hpp"

namespace tavolin::http {

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::optional<std::string> body;
    // Sent as "Authorization: Bearer <token>"; never logged.
    std::optional<std::string> bearer_token;
};

struct Response {
    long status = 0;
    std::vector<Header> headers;
    std::string body;
    // Set when the status and headers arrived but the body did not come whole (the connection broke or the
    // time-out ran out while it was being read); `body` then holds what came.
    std::optional<Error> body_error;

    // The first header of that name (compared without regard to case).
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
    // The body as UTF-8 text (ill-formed bytes replaced), or the body's reading error.
    [[nodiscard]] Result<std::string> text() const;
    [[nodiscard]] bool is_success() const { return status >= 200 && status <= 299; }
};

struct ClientOptions {
    std::string user_agent;
    // For the whole exchange: connecting, sending and reading the answer.
    std::chrono::milliseconds timeout{15000};
};

// Cheap to copy; every request uses a connection of its own, so one client may be used from several threads.
class Client {
public:
    // Fails when libcurl cannot be initialised or the options cannot be sent (a user agent with a line break,
    // a time-out that is not positive).
    static Result<Client> create(ClientOptions options);

    // The answer whatever its status; a failure only when no status came (resolving, connecting, TLS, the
    // time-out before the answer's head, a refused URL).
    [[nodiscard]] Result<Response> send(const Request& request) const;

    [[nodiscard]] Result<Response> post_json(std::string url, const nlohmann::json& body,
                                             std::vector<Header> headers = {},
                                             std::optional<std::string> bearer_token = std::nullopt) const;
    [[nodiscard]] Result<Response> get(std::string url, std::vector<Header> headers = {},
                                       std::optional<std::string> bearer_token = std::nullopt) const;

    [[nodiscard]] const ClientOptions& options() const { return options_; }

private:
    explicit Client(ClientOptions options) : options_(std::move(options)) {}
    ClientOptions options_;
};

// The form encoding of HTML forms, as a query: each pair "key=value", pairs joined by "&"; letters, digits and
// "*-._" stay, a blank becomes "+", every other byte "%XX".
std::string form_encode(std::span<const std::pair<std::string, std::string>> pairs);

}  // namespace tavolin::http
