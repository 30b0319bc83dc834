#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ipc/event_hub.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// The same shapes as the dispatcher's call, so a dispatcher plugs in without adapting.
using InvokeAnswer = std::expected<nlohmann::ordered_json, std::string>;
using InvokeReply = std::function<void(InvokeAnswer)>;  // called once, from any thread
// False: the name is unknown and the reply is never called.
using InvokeFn = std::function<bool(std::string name, nlohmann::json args, InvokeReply reply)>;
using NotFoundFn = std::function<std::string(std::string_view name)>;

struct PageRequest {
    std::string_view path;             // decoded, without the query
    std::string_view accept_encoding;  // as the client sent it
};

struct Page {
    int status = 200;
    std::string content_type;
    std::string body;
    // Content-Encoding, Content-Security-Policy, Cache-Control and the like.
    std::vector<std::pair<std::string, std::string>> headers;
};

// Nullopt: no such page (404).
using PageHandler = std::function<std::optional<Page>(const PageRequest&)>;

// A small page for "/" until the user interface's files are served; 404 for every other path.
std::optional<Page> placeholder_page(const PageRequest& request);

struct IpcOptions {
    InvokeFn invoke;
    // The shell's own facilities under /ipc/shell/, answered like commands; unset or false: no such facility.
    InvokeFn shell;
    NotFoundFn not_found_error;
    PageHandler pages = placeholder_page;
    std::shared_ptr<EventHub> events;  // required
    std::uint16_t port = 0;            // 0: the system picks one
    // With port 0, tried first: the web view's local storage belongs to its origin, so the address of the
    // previous start keeps the unsent cart lines. Busy: the system picks another.
    std::uint16_t preferred_port = 0;
    std::size_t max_body_bytes = 16 * 1024 * 1024;
    std::chrono::milliseconds event_keep_alive{15000};
    std::size_t worker_threads = 16;
    // A request head must arrive whole within this time (an idle kept-alive connection waits as long), and
    // within 16 KiB and 100 headers; else the connection is closed.
    std::chrono::milliseconds head_timeout{5000};
    // Connections waiting for a head, in all and from one peer; past either, the one waiting longest is closed.
    std::size_t max_waiting_connections = 512;
    std::size_t max_waiting_per_peer = 256;
    // Open event streams; past it, the oldest is closed (its page reconnects).
    std::size_t max_event_streams = 32;
};

// TAVOLIN_UI_PORT when it is set and not empty, else 0 (the system picks). Anything but 1..65535 is an error.
Result<std::uint16_t> ui_port_from_environment();

// The port of an address line written by an earlier start ("http://127.0.0.1:PORT/?t=…"), 0 when there is none.
std::uint16_t port_of_ui_address(std::string_view address);

// The loopback HTTP server between the web view and the program. Every request must name our address as
// Host, carry no foreign Origin and carry the token of this start (cookie or bearer); refusals are bare
// 401/403 answers.
class IpcServer {
public:
    explicit IpcServer(IpcOptions options);
    ~IpcServer();
    IpcServer(const IpcServer&) = delete;
    IpcServer& operator=(const IpcServer&) = delete;

    // Binds 127.0.0.1, makes a fresh token and starts serving; answers the bound port. Once per object.
    Result<std::uint16_t> start();
    // Ends open event streams and calls still waiting for their answer, then stops serving. Idempotent.
    void stop();

    [[nodiscard]] std::uint16_t port() const;
    // Secret: shown only in the one-time address given to the shell.
    [[nodiscard]] const std::string& token() const;
    [[nodiscard]] std::string cookie_name() const;
    // http://127.0.0.1:PORT/?t=TOKEN
    [[nodiscard]] std::string ui_address() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavolin::app
