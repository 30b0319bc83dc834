#pragma once

// A scripted stand-in for the cloud back office: an HTTP server on 127.0.0.1 that a test starts, scripts, inspects
// and stops. Answers are scripted per route; every request is logged; server-sent-event routes stay open and take
// events pushed by the test.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tools/cloud-sim/print_service.hpp"

namespace tavolin::test {

// One scripted answer.
struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    // Held back this long before answering (for client time-out tests); cut short by stop().
    std::chrono::milliseconds delay{0};
    // Close the connection without sending any response at all.
    bool drop = false;
    // The body sent in chunks, without a declared length.
    bool chunked = false;
    // A Content-Length of this many bytes, of which only `body` is sent before the connection is closed.
    std::optional<std::size_t> declared_length;
    // Answer with a server-sent-event stream: `events` are sent first, then whatever push_event() adds, until
    // close_streams() or stop(). Each text is sent as it stands (see sse_event()).
    bool stream = false;
    std::vector<std::string> events;

    static Answer json(int status, const nlohmann::json& body);
    static Answer text(int status, std::string body, std::string content_type = "text/plain");
    static Answer dropped();
    static Answer event_stream(std::vector<std::string> events = {});

    [[nodiscard]] Answer with_header(std::string name, std::string value) const;
    [[nodiscard]] Answer with_delay(std::chrono::milliseconds d) const;
    [[nodiscard]] Answer without_length() const;
};

// "event: NAME\ndata: DATA\n\n"; a multi-line DATA becomes one data line per line.
std::string sse_event(std::string_view event, std::string_view data);

struct RecordedRequest {
    std::string method;
    std::string path;   // without the query
    std::string query;  // raw, without '?'
    std::multimap<std::string, std::string> params;
    httplib::Headers headers;  // names compare case-insensitively
    std::string body;
    std::chrono::steady_clock::time_point received;

    [[nodiscard]] std::optional<std::string> header(const std::string& name) const;
    // The body as JSON; a discarded value when it is not JSON.
    [[nodiscard]] nlohmann::json json() const;
};

class FakeCloud {
public:
    FakeCloud();
    ~FakeCloud();
    FakeCloud(const FakeCloud&) = delete;
    FakeCloud& operator=(const FakeCloud&) = delete;

    // Listens on 127.0.0.1 on a port the system picks; returns the base URL "http://127.0.0.1:PORT", or an empty
    // string when the server could not be started. Scripts and the log survive a stop() and a new start().
    std::string start();
    // The same over TLS with a self-signed certificate for `host` (and the `other_names`) made now; returns
    // "https://HOST:PORT" (the test maps the names to 127.0.0.1 itself). The certificate, to trust, is ca_file().
    std::string start_tls(std::string host, std::vector<std::string> other_names = {});
    // The PEM certificate of the TLS mode; empty before start_tls().
    [[nodiscard]] std::string ca_file() const;
    // Stops listening, cuts short delayed answers and open streams, and waits for the server threads. Idempotent.
    void stop();
    [[nodiscard]] int port() const;
    [[nodiscard]] std::string base_url() const;

    // Scripts METHOD PATH (exact, no query): requests take the answers in order, and the last one stays for every
    // later request. Replaces any earlier script of the route. An empty list unscripts it.
    void script(const std::string& method, const std::string& path, std::vector<Answer> answers);
    void script(const std::string& method, const std::string& path, Answer answer);
    // The same for every path that starts with PREFIX; an exact route wins, then the longest prefix.
    void script_prefix(const std::string& method, const std::string& prefix, std::vector<Answer> answers);
    void clear_scripts();

    // Answers the requests that no script takes (a script wins); a responder that gives nothing leaves the request
    // to the 404 of an unscripted route. Called outside the fake's lock, from the server's threads.
    using Responder = std::function<std::optional<Answer>(const RecordedRequest&)>;
    void set_responder(Responder responder);

    // Answers the print service's requests from this model where no script answers them; returns the model.
    // The tests fill its job list and read its acknowledgements; `token` is the one paired device token.
    std::shared_ptr<cloud_sim::PrintService> serve_print(std::string token,
                                                         std::chrono::seconds max_skew = std::chrono::seconds(300));

    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    [[nodiscard]] std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const;
    [[nodiscard]] std::vector<RecordedRequest> requests_if(
        const std::function<bool(const RecordedRequest&)>& pred) const;
    [[nodiscard]] std::size_t count(std::string_view method, std::string_view path) const;
    [[nodiscard]] std::optional<RecordedRequest> last(std::string_view method, std::string_view path) const;
    // Waits until at least N requests of METHOD PATH have arrived (counting earlier ones); false on time-out.
    bool wait_for_requests(std::string_view method, std::string_view path, std::size_t n,
                           std::chrono::milliseconds timeout) const;
    void clear_log();

    // Sends TEXT on every open event stream of PATH; returns how many streams it reached.
    std::size_t push_event(std::string_view path, std::string text);
    // Ends every open event stream of PATH cleanly (the client sees the end of the body).
    void close_streams(std::string_view path);
    [[nodiscard]] std::size_t open_streams(std::string_view path) const;
    // Waits until at least N event streams of PATH are open; false on time-out.
    bool wait_for_streams(std::string_view path, std::size_t n, std::chrono::milliseconds timeout) const;

private:
    class Server;
    struct Script {
        std::deque<Answer> answers;
    };
    struct OpenStream {
        std::string path;
        std::deque<std::string> pending;
        bool closed = false;
    };

    void handle(const httplib::Request& req, httplib::Response& res);
    std::optional<Answer> next_answer(const std::string& method, const std::string& path);
    void serve_stream(const Answer& answer, const std::string& path, httplib::Response& res);
    std::size_t open_streams_locked(std::string_view path) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::pair<std::string, std::string>, Script> exact_;
    std::map<std::pair<std::string, std::string>, Script> prefixes_;
    std::vector<RecordedRequest> log_;
    std::vector<std::shared_ptr<OpenStream>> streams_;
    std::shared_ptr<const Responder> responder_;
    bool stopping_ = false;
    std::shared_ptr<cloud_sim::PrintService> print_;

    std::string start_server();

    std::unique_ptr<Server> server_;
    std::thread thread_;
    int port_ = 0;
    struct Tls;
    std::shared_ptr<Tls> tls_;
};

}  // namespace tavolin::test
