#include "app/ipc/ipc_server.hpp"

#include <fmt/format.h>
#include <httplib.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "app/ipc/request_head.hpp"
#include "core/util/clip.hpp"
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

// httplib serves one request at a time over a stream of ours: the request loop, the waiting for heads and the
// event streams stay with us, so that no slow or idle client holds one of its workers.
class HttpCore : public httplib::Server {
public:
    bool serve(httplib::Stream& stream, bool& closed, const std::function<void(httplib::Request&)>& setup) {
        return process_request(stream, false, closed, setup);
    }
    // httplib ends a chunked body early once it thinks its listening socket is gone.
    void set_serving(bool serving) { svr_sock_ = serving ? 0 : INVALID_SOCKET; }
};

// A request body in pages of its own: what the JSON reader has passed goes back to the system while it reads
// the rest, so that a long body and its parsed form are not both held whole.
class BodyBuffer {
public:
    explicit BodyBuffer(std::size_t capacity) : capacity_(capacity) {
        // Only the pages written to are ever taken from the system.
        void* p = ::mmap(nullptr, std::max<std::size_t>(capacity_, 1), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        data_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    }
    ~BodyBuffer() {
        if (data_ != nullptr) ::munmap(data_, std::max<std::size_t>(capacity_, 1));
    }
    BodyBuffer(const BodyBuffer&) = delete;
    BodyBuffer& operator=(const BodyBuffer&) = delete;

    [[nodiscard]] bool mapped() const { return data_ != nullptr; }
    [[nodiscard]] std::size_t room() const { return capacity_ - size_; }
    void append(const char* data, std::size_t len) {
        std::copy_n(data, len, data_ + size_);
        size_ += len;
    }
    [[nodiscard]] std::string_view text() const { return {data_, size_}; }

    // The first `read` bytes are never looked at again.
    void release_before(std::size_t read) {
        static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const auto upto = read / page * page;
        if (upto <= released_) return;
        ::madvise(data_ + released_, upto - released_, MADV_DONTNEED);
        released_ = upto;
    }

private:
    char* data_ = nullptr;
    std::size_t capacity_;
    std::size_t size_ = 0;
    std::size_t released_ = 0;
};

constexpr std::chrono::seconds head_timeout{5};
constexpr int io_timeout_ms = 5000;
constexpr std::size_t first_head_block = 2 * 1024;

struct Connection {
    explicit Connection(asio::ip::tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}

    asio::ip::tcp::socket socket;
    asio::steady_timer timer;
    std::string peer;
    int peer_port = 0;
    // Bytes read but not yet taken by httplib: a head being collected, or what follows a served request.
    std::vector<char> buffer;
    std::size_t begin = 0;
    std::size_t end = 0;
    bool waiting = false;            // collecting a head, on the waiting list
    bool ends_after_answer = false;  // answered with its body unread: what follows is no head
    std::list<std::shared_ptr<Connection>>::iterator waiting_at;
    std::shared_ptr<EventStream> events;  // set once httplib has written an event stream's head

    [[nodiscard]] std::string_view buffered() const { return {buffer.data() + begin, end - begin}; }
};

// The connection a worker is serving, for the event stream's handler.
thread_local Connection* serving_connection = nullptr;

bool wait_for(int fd, short what) {
    pollfd p{fd, what, 0};
    for (;;) {
        const int n = ::poll(&p, 1, io_timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 && (p.revents & (what | POLLHUP | POLLERR)) != 0;
    }
}

// What httplib reads and writes for one request: the bytes already collected first, then the socket, with
// the same timeouts httplib keeps on its own sockets.
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(Connection& c, int local_port) : c_(c), fd_(c.socket.native_handle()), local_port_(local_port) {}

    bool is_readable() const override { return c_.begin < c_.end || wait_for(fd_, POLLIN); }
    bool is_writable() const override { return wait_for(fd_, POLLOUT); }

    ssize_t read(char* ptr, size_t size) override {
        if (c_.begin < c_.end) {
            const auto n = std::min(size, c_.end - c_.begin);
            std::copy_n(c_.buffer.data() + c_.begin, n, ptr);
            c_.begin += n;
            return static_cast<ssize_t>(n);
        }
        for (;;) {
            if (!wait_for(fd_, POLLIN)) return -1;
            const auto n = ::recv(fd_, ptr, size, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            return n;
        }
    }

    ssize_t write(const char* ptr, size_t size) override {
        size_t sent = 0;
        while (sent < size) {
            const auto n = ::send(fd_, ptr + sent, size - sent, MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                if (!wait_for(fd_, POLLOUT)) return -1;
                continue;
            }
            if (n <= 0) return -1;
            sent += static_cast<size_t>(n);
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = c_.peer;
        port = c_.peer_port;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = local_port_;
    }
    socket_t socket() const override { return fd_; }

private:
    Connection& c_;
    int fd_;
    int local_port_;
};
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
    HttpCore http;
    // Declared before every connection, so that each is gone before the runtime it belongs to.
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> io_work;
    std::optional<asio::ip::tcp::acceptor> acceptor;
    std::optional<asio::steady_timer> accept_retry;
    std::thread io_thread;
    std::unique_ptr<asio::thread_pool> workers;
    HeadLimits head_limits;
    // The io thread's own: connections collecting a head (oldest first) and open event streams (oldest first).
    std::list<std::shared_ptr<Connection>> waiting;
    std::list<std::shared_ptr<Connection>> open_streams;
    // Sockets a worker is serving, so that stop() can end their reads.
    std::mutex busy_mu;
    std::vector<int> busy;
    std::string token;
    std::uint16_t port = 0;
    std::string own_hosts[2];
    std::string own_origins[2];
    std::string cookie;
    bool started = false;
    std::atomic<bool> stopped{false};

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
        // Only a path of printable characters: a tab or a line break would be copied into the header.
        if (!std::all_of(target.begin(), target.end(), [](char ch) { return ch > ' ' && ch < 0x7f; })) target = "/";
        res.status = 303;
        res.set_header("Location", std::string(target));
        res.set_header("Set-Cookie", fmt::format("{}={}; HttpOnly; SameSite=Strict; Path=/", cookie, token));
        res.set_header("Cache-Control", "no-store");
    }

    // A request answered before its body is read leaves the body on the connection, where it would be read as the
    // next request's head: the connection ends with this answer.
    static void end_after_answer(const httplib::Request& req, httplib::Response& res) {
        if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) return;
        res.set_header("Connection", "close");
        if (serving_connection != nullptr) serving_connection->ends_after_answer = true;
    }

    httplib::Server::HandlerResponse guard(const httplib::Request& req, httplib::Response& res) const {
        using HR = httplib::Server::HandlerResponse;
        const HR handled = guard_or_pass(req, res);
        if (handled == HR::Handled) end_after_answer(req, res);
        return handled;
    }

    httplib::Server::HandlerResponse guard_or_pass(const httplib::Request& req, httplib::Response& res) const {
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
    std::unique_ptr<BodyBuffer> read_body(const httplib::Request& req, httplib::Response& res,
                                          const httplib::ContentReader& read) const {
        auto body = std::make_unique<BodyBuffer>(options.max_body_bytes);
        if (!body->mapped()) {
            res.status = 503;
            return nullptr;
        }
        bool too_large = false;
        // A request with neither header has no body (RFC 9112, 6.3); httplib would refuse it.
        const bool has_body = req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
        const bool read_ok = !has_body || read([&](const char* data, std::size_t len) {
            // Counted after any Content-Encoding is undone and also for chunked bodies, which carry no
            // length that could be refused up front.
            if (len > body->room()) {
                too_large = true;
                return false;
            }
            body->append(data, len);
            return true;
        });
        if (!read_ok) {
            end_after_answer(req, res);
            // A body cut off because the program is stopping is its unavailability, not the client's fault.
            res.status = too_large ? 413 : stopped ? 503 : (res.status >= 400 ? res.status : 400);
            return nullptr;
        }
        return body;
    }

    // The arguments object, or nothing with the error already answered. The body's pages go as they are read.
    static std::optional<nlohmann::json> parse_args(BodyBuffer& body, std::string_view name, httplib::Response& res) {
        if (body.text().empty()) return nlohmann::json::object();
        auto parsed = json::parse_strict(body.text(), [&body](std::size_t read) { body.release_before(read); });
        if (!parsed || !parsed->is_object()) {
            answer_json(res, "err", fmt::format("{} komutunun argümanları bir JSON nesnesi olmalı", clip(name)));
            return std::nullopt;
        }
        return std::move(*parsed);
    }

    // The shell's own facilities answer like commands; an unknown one answers an error, never an HTTP one.
    void shell(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
        std::string facility = req.path.substr(std::string_view("/ipc/shell/").size());
        call(std::move(facility), req, res, read, options.shell,
             [](std::string_view name) { return fmt::format("kabuk işlevi yok: {}", clip(name)); });
    }

    void invoke(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
        std::string name = req.path.substr(std::string_view("/ipc/invoke/").size());
        call(std::move(name), req, res, read, options.invoke,
             [this](std::string_view unknown) { return options.not_found_error(clip(unknown)); });
    }

    void call(std::string name, const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read,
              const InvokeFn& target, const std::function<std::string(std::string_view)>& unknown) {
        nlohmann::json args;
        {
            // The body's text is gone before the command runs: only its parsed form stays.
            auto body = read_body(req, res, read);
            if (!body) return;
            auto parsed_args = parse_args(*body, name, res);
            if (!parsed_args) return;
            args = std::move(*parsed_args);
        }

        auto call = std::make_shared<PendingCall>();
        call->board = board;
        InvokeReply reply = [slot = std::make_shared<ReplySlot>(call, name)](InvokeAnswer answer) {
            slot->deliver(std::move(answer));
        };
        if (!target || !target(name, std::move(args), std::move(reply))) {
            answer_json(res, "err", unknown(name));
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
        Connection* connection = serving_connection;
        res.set_header("Cache-Control", "no-store");
        // httplib writes the head, then asks for the first piece: from there on the stream is the io thread's,
        // and the worker goes back to requests.
        res.set_chunked_content_provider(
            "text/event-stream",
            [stream, connection](std::size_t, httplib::DataSink&) {
                connection->events = stream;
                return false;
            },
            [stream, connection](bool) {
                if (!connection->events) stream->close();
            });
    }

    // --- connections (io thread) ---

    void accept_next() {
        acceptor->async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
            if (stopped || !acceptor->is_open()) return;
            if (ec) {
                // Out of descriptors and the like: try again shortly rather than spin.
                accept_retry->expires_after(std::chrono::milliseconds(20));
                accept_retry->async_wait([this](const asio::error_code& e) {
                    if (!e && !stopped) accept_next();
                });
                return;
            }
            admit(std::move(socket));
            accept_next();
        });
    }

    void admit(asio::ip::tcp::socket socket) {
        auto c = std::make_shared<Connection>(std::move(socket));
        asio::error_code ec;
        const auto remote = c->socket.remote_endpoint(ec);
        if (ec) return;
        c->peer = remote.address().to_string();
        c->peer_port = remote.port();
        // Writes of the head and the body go out at once rather than waiting on the peer's delayed ACK.
        c->socket.set_option(asio::ip::tcp::no_delay(true), ec);
        // Most heads fit in the first block; the buffer grows to the head limit only for one that needs it, so a
        // flood of idle connections costs little memory and little time to take in.
        c->buffer.resize(std::min(first_head_block, head_limits.max_bytes));
        wait_for_head(c);
    }

    void wait_for_head(const std::shared_ptr<Connection>& c) {
        if (c->begin == c->end) {
            c->begin = c->end = 0;
        } else if (c->begin > 0) {
            std::copy(c->buffer.begin() + static_cast<std::ptrdiff_t>(c->begin),
                      c->buffer.begin() + static_cast<std::ptrdiff_t>(c->end), c->buffer.begin());
            c->end -= c->begin;
            c->begin = 0;
        }
        // A flood of idle or slow connections pushes out its own oldest, never the workers' requests.
        const auto of_peer = [&] {
            return static_cast<std::size_t>(
                std::count_if(waiting.begin(), waiting.end(), [&](const auto& w) { return w->peer == c->peer; }));
        };
        while (!waiting.empty() && of_peer() >= options.max_waiting_per_peer) {
            auto oldest =
                std::find_if(waiting.begin(), waiting.end(), [&](const auto& w) { return w->peer == c->peer; });
            drop(std::shared_ptr<Connection>(*oldest));
        }
        while (!waiting.empty() && waiting.size() >= options.max_waiting_connections) {
            drop(std::shared_ptr<Connection>(waiting.front()));
        }
        c->waiting = true;
        c->waiting_at = waiting.insert(waiting.end(), c);
        c->timer.expires_after(options.head_timeout);
        c->timer.async_wait([this, weak = std::weak_ptr<Connection>(c)](const asio::error_code& ec) {
            if (ec) return;
            if (auto c = weak.lock(); c && c->waiting) drop(c);
        });
        scan_or_read(c);
    }

    void scan_or_read(const std::shared_ptr<Connection>& c) {
        switch (scan_request_head(c->buffered(), head_limits).state) {
            case HeadScan::State::complete:
                dispatch(c);
                return;
            case HeadScan::State::too_large:
            case HeadScan::State::too_many_headers:
                drop(c);
                return;
            case HeadScan::State::incomplete:
                break;
        }
        if (c->end == c->buffer.size()) c->buffer.resize(std::min(c->buffer.size() * 2, head_limits.max_bytes));
        c->socket.async_read_some(asio::buffer(c->buffer.data() + c->end, c->buffer.size() - c->end),
                                  [this, c](const asio::error_code& ec, std::size_t n) {
                                      if (!c->waiting) return;
                                      if (ec) {
                                          drop(c);
                                          return;
                                      }
                                      c->end += n;
                                      scan_or_read(c);
                                  });
    }

    void unlist(Connection& c) {
        if (!c.waiting) return;
        waiting.erase(c.waiting_at);
        c.waiting = false;
    }

    void drop(const std::shared_ptr<Connection>& c) {
        unlist(*c);
        c->timer.cancel();
        asio::error_code ec;
        c->socket.shutdown(asio::socket_base::shutdown_both, ec);
        c->socket.close(ec);
    }

    void dispatch(const std::shared_ptr<Connection>& c) {
        unlist(*c);
        c->timer.cancel();
        asio::post(*workers, [this, c] { serve(c); });
    }

    // A worker's: one request, then the connection goes back to the io thread.
    void serve(const std::shared_ptr<Connection>& c) {
        bool keep = false;
        if (!stopped) {
            const int fd = c->socket.native_handle();
            {
                std::lock_guard lock(busy_mu);
                busy.push_back(fd);
            }
            ConnectionStream stream(*c, port);
            bool closed = false;
            serving_connection = c.get();
            const bool ok = http.serve(stream, closed, [&](httplib::Request& req) {
                req.remote_addr = c->peer;
                req.remote_port = c->peer_port;
                req.local_addr = "127.0.0.1";
                req.local_port = port;
            });
            serving_connection = nullptr;
            keep = ok && !closed && !c->ends_after_answer;
            std::lock_guard lock(busy_mu);
            std::erase(busy, fd);
        }
        asio::post(io, [this, c, keep] {
            if (stopped) {
                if (c->events) c->events->close();
                drop(c);
            } else if (c->events) {
                start_stream(c);
            } else if (keep) {
                wait_for_head(c);
            } else {
                drop(c);
            }
        });
    }

    // --- event streams (io thread) ---

    struct StreamState {
        bool writing = false;
        bool ended = false;
        std::string out;
        std::list<std::shared_ptr<Connection>>::iterator at;
    };
    std::map<Connection*, StreamState> stream_states;

    void start_stream(const std::shared_ptr<Connection>& c) {
        while (!open_streams.empty() && open_streams.size() >= options.max_event_streams) {
            end_stream(std::shared_ptr<Connection>(open_streams.front()));
        }
        auto& state = stream_states[c.get()];
        state.at = open_streams.insert(open_streams.end(), c);
        c->events->on_ready([this, weak = std::weak_ptr<Connection>(c)] {
            asio::post(io, [this, weak] {
                if (auto c = weak.lock()) pump(c);
            });
        });
        watch_peer(c);
        keep_alive(c);
        pump(c);
    }

    // The client sends nothing more; reading finds out when it goes away.
    void watch_peer(const std::shared_ptr<Connection>& c) {
        c->socket.async_read_some(asio::buffer(c->buffer), [this, c](const asio::error_code& ec, std::size_t) {
            if (!stream_states.contains(c.get())) return;
            if (ec) {
                end_stream(c);
            } else {
                watch_peer(c);
            }
        });
    }

    void keep_alive(const std::shared_ptr<Connection>& c) {
        c->timer.expires_after(options.event_keep_alive);
        c->timer.async_wait([this, weak = std::weak_ptr<Connection>(c)](const asio::error_code& ec) {
            auto c = weak.lock();
            if (ec || !c || !stream_states.contains(c.get())) return;
            // Keeps proxies and the browser from timing out, and finds a client that went away.
            if (!stream_states[c.get()].writing) write_piece(c, ": keep-alive\n\n");
            keep_alive(c);
        });
    }

    void pump(const std::shared_ptr<Connection>& c) {
        auto found = stream_states.find(c.get());
        if (found == stream_states.end() || found->second.writing) return;
        std::string out;
        switch (c->events->next(out, std::chrono::milliseconds(0))) {
            case EventStream::Next::frames:
                write_piece(c, out);
                return;
            case EventStream::Next::idle:
                return;
            case EventStream::Next::closed:
                write_piece(c, {});
                return;
        }
    }

    // One chunk of the stream's body; the empty one ends it.
    void write_piece(const std::shared_ptr<Connection>& c, std::string_view data) {
        auto& state = stream_states[c.get()];
        state.writing = true;
        state.ended = data.empty();
        state.out = fmt::format("{:x}\r\n{}\r\n", data.size(), data);
        asio::async_write(c->socket, asio::buffer(state.out), [this, c](const asio::error_code& ec, std::size_t) {
            auto found = stream_states.find(c.get());
            if (found == stream_states.end()) return;
            found->second.writing = false;
            if (ec || found->second.ended) {
                end_stream(c);
            } else {
                pump(c);
            }
        });
    }

    void end_stream(const std::shared_ptr<Connection>& c) {
        auto found = stream_states.find(c.get());
        if (found == stream_states.end()) return;
        c->events->on_ready(nullptr);
        c->events->close();
        open_streams.erase(found->second.at);
        stream_states.erase(found);
        drop(c);
    }

    void page(const httplib::Request& req, httplib::Response& res) const {
        if (req.path == "/ipc" || req.path.starts_with("/ipc/")) {
            res.status = 404;  // the shell's own facilities are POST /ipc/shell/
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
    http.set_payload_max_length(d.options.max_body_bytes);
    // Only what httplib announces: the wait for the next head is ours (head_timeout), and so is the count.
    http.set_keep_alive_timeout(std::max<time_t>(
        1, static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(d.options.head_timeout).count())));
    http.set_keep_alive_max_count(100000);
    http.set_read_timeout(std::chrono::milliseconds(io_timeout_ms));
    http.set_write_timeout(std::chrono::milliseconds(io_timeout_ms));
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

    const auto bind = [&d](std::uint16_t port) {
        asio::error_code ec;
        d.acceptor.emplace(d.io);
        d.acceptor->open(asio::ip::tcp::v4(), ec);
        // SO_REUSEADDR only: SO_REUSEPORT would let a second instance share a fixed port and take half of
        // our connections.
        if (!ec) d.acceptor->set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) d.acceptor->bind({asio::ip::address_v4::loopback(), port}, ec);
        if (!ec) d.acceptor->listen(asio::socket_base::max_listen_connections, ec);
        if (ec) d.acceptor.reset();
        return !ec;
    };
    int bound = -1;
    if (d.options.port == 0) {
        const auto preferred = d.options.preferred_port;
        if ((preferred != 0 && bind(preferred)) || bind(0)) {
            asio::error_code ec;
            const auto local = d.acceptor->local_endpoint(ec);
            if (!ec) bound = local.port();
        }
    } else if (bind(d.options.port)) {
        bound = d.options.port;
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

    http.set_serving(true);
    d.workers = std::make_unique<asio::thread_pool>(d.options.worker_threads);
    d.accept_retry.emplace(d.io);
    d.io_work.emplace(d.io.get_executor());
    d.accept_next();
    d.io_thread = std::thread([&d] { d.io.run(); });
    return d.port;
}

void IpcServer::stop() {
    auto& d = *impl_;
    if (!d.started || d.stopped.exchange(true)) return;
    d.http.set_serving(false);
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
    // Requests being read end now; their answers (a waiting call's 503) still go out.
    {
        std::lock_guard lock(d.busy_mu);
        for (const int fd : d.busy) ::shutdown(fd, SHUT_RD);
    }
    const auto close_all = [&d] {
        asio::error_code ec;
        if (d.acceptor) d.acceptor->close(ec);
        if (d.accept_retry) d.accept_retry->cancel();
        while (!d.waiting.empty()) d.drop(std::shared_ptr<Connection>(d.waiting.front()));
        while (!d.open_streams.empty()) d.end_stream(std::shared_ptr<Connection>(d.open_streams.front()));
    };
    std::promise<void> closed;
    asio::post(d.io, [&] {
        close_all();
        closed.set_value();
    });
    closed.get_future().wait();
    d.workers->join();
    // What the workers handed back is closed as it arrives; then nothing is left to run.
    asio::post(d.io, [&] {
        close_all();
        d.io_work.reset();
        d.io.stop();
    });
    if (d.io_thread.joinable()) d.io_thread.join();
}

std::uint16_t IpcServer::port() const { return impl_->port; }
const std::string& IpcServer::token() const { return impl_->token; }
std::string IpcServer::cookie_name() const { return impl_->cookie; }
std::string IpcServer::ui_address() const {
    return fmt::format("http://127.0.0.1:{}/?t={}", impl_->port, impl_->token);
}

}  // namespace tavolin::app
