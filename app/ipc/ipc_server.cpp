#include "app/ipc/ipc_server.hpp"

#include <fmt/format.h>
#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/util/crypto.hpp"
#include "core/util/json.hpp"

namespace tavolin::app {
namespace {

constexpr std::string_view json_type = "application/json; charset=utf-8";

// Calls waiting for their answer, and whether the server is going away under them.
struct CallBoard {
    std::mutex mu;
    std::condition_variable cv;
    bool stopping = false;
};

struct PendingCall {
    std::shared_ptr<CallBoard> board;
    std::optional<InvokeAnswer> answer;  // guarded by board->mu
};

// Shared by every copy of one call's reply: the first answer wins, and a reply that is dropped unanswered
// still ends the wait instead of holding the request thread for ever.
class ReplySlot {
public:
    ReplySlot(std::shared_ptr<PendingCall> call, std::string name) : call_(std::move(call)), name_(std::move(name)) {}
    ReplySlot(const ReplySlot&) = delete;
    ReplySlot& operator=(const ReplySlot&) = delete;
    ~ReplySlot() { deliver(std::unexpected(fmt::format("{} komutu yanıt vermeden sona erdi", name_))); }

    void deliver(InvokeAnswer answer) {
        {
            std::lock_guard lock(call_->board->mu);
            if (call_->answer) return;
            call_->answer = std::move(answer);
        }
        call_->board->cv.notify_all();
    }

private:
    std::shared_ptr<PendingCall> call_;
    std::string name_;
};

void answer_json(httplib::Response& res, const char* key, nlohmann::ordered_json value) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body[key] = std::move(value);
    res.status = 200;
    // The program's one JSON writer: its number forms, and invalid UTF-8 replaced rather than thrown.
    res.body = json::write_ordered(body);
    res.set_header("Content-Type", std::string(json_type));
}

std::optional<std::string_view> bearer_token(const httplib::Request& req) {
    constexpr std::string_view scheme = "Bearer ";
    if (req.get_header_value_count("Authorization") != 1) return std::nullopt;
    const auto& value = req.headers.find("Authorization")->second;
    if (!std::string_view(value).starts_with(scheme)) return std::nullopt;
    return std::string_view(value).substr(scheme.size());
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<Page> placeholder_page(const PageRequest& request) {
    if (request.path != "/") return std::nullopt;
    Page page;
    page.content_type = "text/html; charset=utf-8";
    page.body =
        "<!doctype html>\n<html lang=\"tr\"><head><meta charset=\"utf-8\"><title>Tavolin</title></head>"
        "<body><p>Tavolin çalışıyor.</p></body></html>\n";
    page.headers = {{"Content-Security-Policy", "default-src 'self'"}, {"Cache-Control", "no-store"}};
    return page;
}

std::uint16_t port_of_ui_address(std::string_view address) {
    constexpr std::string_view prefix = "http://127.0.0.1:";
    if (!address.starts_with(prefix)) return 0;
    address.remove_prefix(prefix.size());
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(address.data(), address.data() + address.size(), value);
    if (ec != std::errc() || end == address.data() || value == 0 || value > 65535) return 0;
    if (end != address.data() + address.size() && *end != '/') return 0;
    return static_cast<std::uint16_t>(value);
}

Result<std::uint16_t> ui_port_from_environment() {
    const char* raw = std::getenv("TAVOLIN_UI_PORT");
    if (raw == nullptr || *raw == '\0') return std::uint16_t{0};
    const std::string_view text(raw);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535) {
        return fail(fmt::format("TAVOLIN_UI_PORT geçerli bir port değil: \"{}\"", text));
    }
    return static_cast<std::uint16_t>(value);
}

struct IpcServer::Impl {
    explicit Impl(IpcOptions o) : options(std::move(o)) {}

    IpcOptions options;
    httplib::Server http;
    std::thread listener;
    std::string token;
    std::uint16_t port = 0;
    std::string own_hosts[2];
    std::string own_origins[2];
    std::string cookie;
    bool started = false;
    std::atomic<bool> stopped{false};
    std::atomic<bool> listen_ended{false};

    std::shared_ptr<CallBoard> board = std::make_shared<CallBoard>();

    std::mutex streams_mu;
    std::vector<std::weak_ptr<EventStream>> streams;
    bool streams_closing = false;

    bool is_own_host(const httplib::Request& req) const {
        if (req.get_header_value_count("Host") != 1) return false;
        const auto& host = req.headers.find("Host")->second;
        return host == own_hosts[0] || host == own_hosts[1];
    }

    // Browsers send Origin on every cross-site request that could change something; a page of another
    // site must never reach the commands even when it guesses the port.
    bool is_own_origin_or_none(const httplib::Request& req) const {
        const auto count = req.get_header_value_count("Origin");
        if (count == 0) return true;
        if (count > 1) return false;
        const auto& origin = req.headers.find("Origin")->second;
        return origin == own_origins[0] || origin == own_origins[1];
    }

    bool carries_token(const httplib::Request& req) const {
        if (auto bearer = bearer_token(req)) return crypto::constant_time_equal(*bearer, token);
        bool found = false;
        for (auto [it, end] = req.headers.equal_range("Cookie"); it != end; ++it) {
            std::string_view rest = it->second;
            while (!rest.empty()) {
                const auto semi = rest.find(';');
                const auto pair = trim_blanks(rest.substr(0, semi));
                rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
                const auto eq = pair.find('=');
                if (eq == std::string_view::npos || pair.substr(0, eq) != cookie) continue;
                // No early exit: every cookie of our name is compared.
                found = crypto::constant_time_equal(pair.substr(eq + 1), token) || found;
            }
        }
        return found;
    }

    void exchange_token(const httplib::Request& req, httplib::Response& res) const {
        if (!crypto::constant_time_equal(req.get_param_value("t"), token)) {
            res.status = 401;
            return;
        }
        std::string_view target = req.target;
        target = target.substr(0, target.find('?'));
        // "//host/..." in Location would send the browser to another site.
        while (target.size() > 1 && (target[1] == '/' || target[1] == '\\')) target.remove_prefix(1);
        if (target.empty() || target.front() != '/') target = "/";
        res.status = 303;
        res.set_header("Location", std::string(target));
        res.set_header("Set-Cookie", fmt::format("{}={}; HttpOnly; SameSite=Strict; Path=/", cookie, token));
        res.set_header("Cache-Control", "no-store");
    }

    httplib::Server::HandlerResponse guard(const httplib::Request& req, httplib::Response& res) const {
        using HR = httplib::Server::HandlerResponse;
        if (!is_own_host(req) || !is_own_origin_or_none(req)) {
            res.status = 403;
            return HR::Handled;
        }
        const bool is_ipc = req.path == "/ipc" || req.path.starts_with("/ipc/");
        if (req.method == "GET" && !is_ipc && req.has_param("t")) {
            exchange_token(req, res);
            return HR::Handled;
        }
        // Refused before any body is read.
        if (!carries_token(req)) {
            res.status = 401;
            return HR::Handled;
        }
        if (req.method == "GET" ||
            (req.method == "POST" && (req.path.starts_with("/ipc/invoke/") || req.path.starts_with("/ipc/shell/")))) {
            return HR::Unhandled;
        }
        res.status = 405;
        return HR::Handled;
    }

    // The request body, or nothing with the refusal's status already set.
    std::optional<std::string> read_body(const httplib::Request& req, httplib::Response& res,
                                         const httplib::ContentReader& read) const {
        std::string body;
        bool too_large = false;
        // A request with neither header has no body (RFC 9112, 6.3); httplib would refuse it.
        const bool has_body = req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
        const bool read_ok = !has_body || read([&](const char* data, std::size_t len) {
            // Counted after any Content-Encoding is undone and also for chunked bodies, which carry no
            // length that could be refused up front.
            if (len > options.max_body_bytes - body.size()) {
                too_large = true;
                return false;
            }
            body.append(data, len);
            return true;
        });
        if (!read_ok) {
            res.status = too_large ? 413 : (res.status >= 400 ? res.status : 400);
            return std::nullopt;
        }
        return body;
    }

    // The arguments object, or nothing with the error already answered.
    static std::optional<nlohmann::json> parse_args(const std::string& body, std::string_view name,
                                                    httplib::Response& res) {
        if (body.empty()) return nlohmann::json::object();
        auto parsed = json::parse_strict(body);
        if (!parsed || !parsed->is_object()) {
            answer_json(res, "err", fmt::format("{} komutunun argümanları bir JSON nesnesi olmalı", name));
            return std::nullopt;
        }
        return std::move(*parsed);
    }

    // The shell's own facilities; none is built yet, so each answers as an unknown one, never with an HTTP error.
    void shell(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) const {
        auto body = read_body(req, res, read);
        if (!body) return;
        const std::string facility = req.path.substr(std::string_view("/ipc/shell/").size());
        if (!parse_args(*body, facility, res)) return;
        answer_json(res, "err", fmt::format("kabuk işlevi yok: {}", facility));
    }

    void invoke(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
        auto body = read_body(req, res, read);
        if (!body) return;
        std::string name = req.path.substr(std::string_view("/ipc/invoke/").size());
        auto parsed_args = parse_args(*body, name, res);
        if (!parsed_args) return;
        nlohmann::json args = std::move(*parsed_args);

        auto call = std::make_shared<PendingCall>();
        call->board = board;
        InvokeReply reply = [slot = std::make_shared<ReplySlot>(call, name)](InvokeAnswer answer) {
            slot->deliver(std::move(answer));
        };
        if (!options.invoke(name, std::move(args), std::move(reply))) {
            answer_json(res, "err", options.not_found_error(name));
            return;
        }

        // httplib's handlers are synchronous: this request thread waits for the task's answer.
        std::unique_lock lock(board->mu);
        board->cv.wait(lock, [&] { return call->answer.has_value() || board->stopping; });
        if (!call->answer) {
            res.status = 503;
            return;
        }
        auto answer = std::move(*call->answer);
        lock.unlock();
        if (answer) {
            answer_json(res, "ok", std::move(*answer));
        } else {
            answer_json(res, "err", std::move(answer.error()));
        }
    }

    void events(httplib::Response& res) {
        auto stream = options.events->subscribe();
        {
            std::lock_guard lock(streams_mu);
            if (streams_closing) stream->close();
            std::erase_if(streams, [](const auto& weak) { return weak.expired(); });
            streams.push_back(stream);
        }
        const auto idle = options.event_keep_alive;
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [stream, idle](std::size_t, httplib::DataSink& sink) {
                std::string out;
                switch (stream->next(out, idle)) {
                    case EventStream::Next::frames:
                        return sink.write(out.data(), out.size());
                    case EventStream::Next::idle: {
                        // Keeps proxies and the browser from timing out, and finds a client that went away.
                        constexpr std::string_view comment = ": keep-alive\n\n";
                        return sink.write(comment.data(), comment.size());
                    }
                    case EventStream::Next::closed:
                        sink.done();
                        return true;
                }
                return false;
            },
            [stream](bool) { stream->close(); });
    }

    void page(const httplib::Request& req, httplib::Response& res) const {
        if (req.path == "/ipc" || req.path.starts_with("/ipc/")) {
            res.status = 404;  // the shell's own facilities come later under /ipc/shell/
            return;
        }
        const std::string accept_encoding = req.get_header_value("Accept-Encoding");
        auto found = options.pages(PageRequest{req.path, accept_encoding});
        if (!found) {
            res.status = 404;
            return;
        }
        res.status = found->status;
        bool encoded = false;
        for (auto& [key, value] : found->headers) {
            encoded = encoded || equals_ignoring_case(key, "Content-Encoding");
            res.set_header(key, value);
        }
        if (!encoded || found->body.empty()) {
            res.body = std::move(found->body);
            res.set_header("Content-Type", found->content_type);
            return;
        }
        // httplib compresses a text body once more on its own; a body given by length it sends as it is.
        auto body = std::make_shared<const std::string>(std::move(found->body));
        res.set_content_provider(body->size(), found->content_type,
                                 [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     return sink.write(body->data() + offset, length);
                                 });
    }
};

IpcServer::IpcServer(IpcOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

IpcServer::~IpcServer() { stop(); }

Result<std::uint16_t> IpcServer::start() {
    auto& d = *impl_;
    if (d.started) return fail("IPC sunucusu zaten başlatıldı");
    if (!d.options.invoke || !d.options.not_found_error || !d.options.pages || !d.options.events) {
        return fail("IPC sunucusunun ayarları eksik");
    }
    d.started = true;

    auto& http = d.http;
    const auto threads = d.options.worker_threads;
    http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // Writes of the head and the body go out at once rather than waiting on the peer's delayed ACK.
    http.set_tcp_nodelay(true);
    // httplib's default also sets SO_REUSEPORT, which would let a second instance share a fixed port and
    // take half of our connections.
    http.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Idle kept-alive connections hold a worker until this runs out, and stop() waits for them.
    http.set_keep_alive_timeout(1);
    http.set_keep_alive_max_count(100000);
    http.set_payload_max_length(d.options.max_body_bytes);
    http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;  // no detail to the client
    });
    http.set_pre_routing_handler(
        [&d](const httplib::Request& req, httplib::Response& res) { return d.guard(req, res); });
    http.Post(R"(/ipc/invoke/[\s\S]*)", [&d](const httplib::Request& req, httplib::Response& res,
                                             const httplib::ContentReader& read) { d.invoke(req, res, read); });
    http.Post(R"(/ipc/shell/[\s\S]*)", [&d](const httplib::Request& req, httplib::Response& res,
                                            const httplib::ContentReader& read) { d.shell(req, res, read); });
    http.Get(R"([\s\S]*)", [&d](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/ipc/events") {
            d.events(res);
        } else {
            d.page(req, res);
        }
    });

    int bound = 0;
    if (d.options.port == 0) {
        const auto preferred = d.options.preferred_port;
        bound = preferred != 0 && http.bind_to_port("127.0.0.1", preferred) ? preferred
                                                                            : http.bind_to_any_port("127.0.0.1");
    } else {
        bound = http.bind_to_port("127.0.0.1", d.options.port) ? d.options.port : -1;
    }
    if (bound <= 0) {
        d.stopped = true;
        return fail(d.options.port == 0 ? std::string("IPC sunucusu 127.0.0.1 üzerinde bir port açamadı")
                                        : fmt::format("IPC sunucusu 127.0.0.1:{} adresini açamadı", d.options.port));
    }
    d.port = static_cast<std::uint16_t>(bound);
    d.token = crypto::random_hex(32);
    d.cookie = fmt::format("tavolin_{}", d.port);
    d.own_hosts[0] = fmt::format("127.0.0.1:{}", d.port);
    d.own_hosts[1] = fmt::format("localhost:{}", d.port);
    d.own_origins[0] = "http://" + d.own_hosts[0];
    d.own_origins[1] = "http://" + d.own_hosts[1];

    d.listener = std::thread([&d] {
        d.http.listen_after_bind();
        d.listen_ended = true;
    });
    // httplib's stop() does nothing until its accept loop is running; wait the moment it takes to start.
    while (!http.is_running() && !d.listen_ended) std::this_thread::sleep_for(std::chrono::microseconds(50));
    return d.port;
}

void IpcServer::stop() {
    auto& d = *impl_;
    if (!d.started || d.stopped.exchange(true)) return;
    // Listening ends first, so that a connection whose stream or call ends below is closed, not kept alive.
    d.http.stop();
    {
        std::lock_guard lock(d.streams_mu);
        d.streams_closing = true;
        for (auto& weak : d.streams) {
            if (auto stream = weak.lock()) stream->close();
        }
    }
    {
        std::lock_guard lock(d.board->mu);
        d.board->stopping = true;
    }
    d.board->cv.notify_all();
    if (d.listener.joinable()) d.listener.join();
}

std::uint16_t IpcServer::port() const { return impl_->port; }
const std::string& IpcServer::token() const { return impl_->token; }
std::string IpcServer::cookie_name() const { return impl_->cookie; }
std::string IpcServer::ui_address() const {
    return fmt::format("http://127.0.0.1:{}/?t={}", impl_->port, impl_->token);
}

}  // namespace tavolin::app
