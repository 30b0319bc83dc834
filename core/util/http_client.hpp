#pragma once

// A small blocking HTTP client over libcurl for the program's calls to the cloud: JSON requests with headers, an
// optional bearer token, one time-out for the whole exchange and a fixed user agent. TLS certificates and host
// names are always verified; only http and https are spoken and redirects are not followed.

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stop_token>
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

// How a streamed answer ended.
enum class StreamEnd {
    finished,  // the body ended (or, with `read_error`, broke off)
    idle,      // no chunk came within the idle limit
    stopped,   // a stop was requested
    refused,   // on_head turned the answer down
};

struct StreamHandlers {
    // Called once the head is in, before the first chunk; false ends the exchange without reading the body.
    std::function<bool(const Response& head)> on_head;
    // Every chunk of the body as it arrives.
    std::function<void(std::string_view chunk)> on_chunk;
    // The time the idle limit is measured on (a test clock in tests).
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    // The longest wait for the next chunk; zero for none.
    std::chrono::steady_clock::duration idle{0};
    // Ends an open exchange within a tenth of a second.
    std::stop_token stop;
};

struct StreamResult {
    Response head;  // status and headers; the body went to on_chunk
    StreamEnd end = StreamEnd::finished;
    std::optional<Error> read_error;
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

    // A request whose body is handed over in chunks as it arrives, with no overall time-out: the client's time-out
    // bounds only the connection. A failure only when no head came.
    [[nodiscard]] Result<StreamResult> stream(const Request& request, const StreamHandlers& handlers) const;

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

// libcurl's process-wide start, done once before the first handle of any caller.
[[nodiscard]] Status start_curl_once();

// The standard reason phrase of a status ("Internal Server Error" for 500); empty for a code without one.
std::string_view reason_phrase(long status);

// The form encoding of HTML forms, as a query: each pair "key=value", pairs joined by "&"; letters, digits and
// "*-._" stay, a blank becomes "+", every other byte "%XX".
std::string form_encode(std::span<const std::pair<std::string, std::string>> pairs);

}  // namespace tavolin::http
