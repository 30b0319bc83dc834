#include "tests/support/fake_cloud.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

namespace tavolin::test {

namespace {

using namespace std::chrono_literals;

// One accepted connection, as httplib's request processing sees it. Ours rather than httplib's own so that a
// handler can drop the connection before any byte of the response goes out.
class Connection final : public httplib::Stream {
public:
    Connection(int fd, std::chrono::milliseconds read_timeout, std::chrono::milliseconds write_timeout)
        : fd_(fd), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

    // Reads and writes go through `ssl` when the connection speaks TLS.
    void use_tls(SSL* ssl) { ssl_ = ssl; }

    // Bytes may already wait in buf_ or inside OpenSSL, where poll() on the socket cannot see
    // them, so both are asked first.
    bool is_readable() const override { return off_ < len_ || tls_pending() || wait_for(POLLIN, read_timeout_); }
    bool is_writable() const override { return !dropped_ && wait_for(POLLOUT, write_timeout_); }

    ssize_t read(char* ptr, size_t size) override {
        if (dropped_) return -1;
        if (off_ < len_) return take_buffered(ptr, size);
        if (!tls_pending() && !wait_for(POLLIN, read_timeout_)) return -1;
        // The request-line reader asks for one byte at a time: read ahead into a buffer.
        if (size >= buf_.size()) return recv_some(ptr, size);
        // Example: a one-byte read with 300 bytes waiting fetches all 300, hands out one and
        // leaves off_ = 1 and len_ = 300; the next 299 one-byte reads need no system call.
        ssize_t n = recv_some(buf_.data(), buf_.size());
        // Zero is the orderly end and a negative value an error. off_ and len_ are left equal, so
        // the buffer still counts as empty.
        if (n <= 0) return n;
        off_ = 0;
        len_ = static_cast<size_t>(n);
        return take_buffered(ptr, size);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (dropped_) return -1;
        if (!wait_for(POLLOUT, write_timeout_)) return -1;
        if (ssl_ != nullptr) {
            // SSL_write takes an int, so a larger size is cut to 1 GiB; the returned count tells
            // the caller how much went out.
            const int n = SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 30)));
            return n > 0 ? n : -1;
        }
        for (;;) {
            // Without MSG_NOSIGNAL a client that has hung up would raise SIGPIPE and end the
            // process; with it the call just returns -1.
            ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(false, ip, port); }
    ::socket_t socket() const override { return fd_; }

    // Waits for the next request of a kept-alive connection (or for its end, which reads as "readable").
    bool wait_next_request(std::chrono::milliseconds timeout) const {
        return off_ < len_ || tls_pending() || wait_for(POLLIN, timeout);
    }

    // Closes the connection so that nothing more is sent on it.
    void drop() {
        // From here on read() and write() refuse at once. The socket is shut down but not closed,
        // because its number is still listed in the server's open_ and must not be reused before
        // it is taken out there.
        dropped_ = true;
        ::shutdown(fd_, SHUT_RDWR);
    }
    bool is_dropped() const { return dropped_; }

    // Whether the client has closed its side (an event stream then has nobody to write to).
    bool is_peer_gone() const {
        // The zero time-out makes this a glance that does not block. POLLRDHUP reports the
        // client's close even though nobody reads from the socket while a stream is being sent.
        pollfd p{fd_, POLLRDHUP, 0};
        int r = ::poll(&p, 1, 0);
        return r > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

private:
    bool wait_for(short events, std::chrono::milliseconds timeout) const {
        pollfd p{fd_, events, 0};
        for (;;) {
            int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
            if (r < 0 && errno == EINTR) continue;
            // A time-out gives 0 and means not ready. An error or hang-up on the socket counts as
            // ready, so the read or write that follows reports it.
            return r > 0;
        }
    }

    // OpenSSL decrypts a whole record at a time; what an earlier, smaller read left of it is held
    // here and no longer shows on the socket.
    bool tls_pending() const { return ssl_ != nullptr && SSL_pending(ssl_) > 0; }

    ssize_t recv_some(char* ptr, size_t size) {
        if (ssl_ != nullptr) {
            const int n = SSL_read(ssl_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 30)));
            // A TLS close from the client reads as 0, as recv() reports an end of stream; other
            // failures become -1.
            return n > 0 ? n : (SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
        }
        for (;;) {
            ssize_t n = ::recv(fd_, ptr, size, 0);
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
    }

    ssize_t take_buffered(char* ptr, size_t size) {
        size_t n = std::min(size, len_ - off_);
        std::memcpy(ptr, buf_.data() + off_, n);
        off_ += n;
        return static_cast<ssize_t>(n);
    }

    void address_of(bool peer, std::string& ip, int& port) const {
        sockaddr_storage addr{};
        socklen_t len = sizeof(addr);
        auto* sa = reinterpret_cast<sockaddr*>(&addr);
        // On failure ip and port keep the values the caller gave them.
        if ((peer ? ::getpeername(fd_, sa, &len) : ::getsockname(fd_, sa, &len)) != 0) return;
        std::array<char, INET6_ADDRSTRLEN> text{};
        if (addr.ss_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
            ::inet_ntop(AF_INET, &in->sin_addr, text.data(), text.size());
            port = ntohs(in->sin_port);
        } else if (addr.ss_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
            ::inet_ntop(AF_INET6, &in6->sin6_addr, text.data(), text.size());
            port = ntohs(in6->sin6_port);
        }
        ip = text.data();
    }

    // Borrowed: process_and_close_socket() closes it.
    int fd_;
    std::chrono::milliseconds read_timeout_;
    std::chrono::milliseconds write_timeout_;
    // Read-ahead bytes: those from off_ up to len_ are not handed out yet, and off_ == len_ means
    // there are none.
    std::array<char, 4096> buf_{};
    size_t off_ = 0;
    size_t len_ = 0;
    bool dropped_ = false;
    // Null on a plain connection, otherwise borrowed from process_and_close_socket().
    SSL* ssl_ = nullptr;
};

// The connection whose request the current server thread is handling.
thread_local Connection* current_connection = nullptr;

std::string upper(std::string s) {
    // The cast is needed because std::toupper is undefined for negative char values.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// httplib's server with our own connection loop: it tracks open connections so that stop() can cut them at once
// instead of waiting out read and keep-alive time-outs.
class FakeCloud::Server final : public httplib::Server {
public:
    // Every connection from now on speaks TLS with this context (owned by the caller).
    void use_tls(SSL_CTX* context) { tls_ = context; }

    // Shuts every open connection down; connections accepted from now on are closed unanswered.
    void close_connections() {
        std::lock_guard lock(mutex_);
        // Set under the same lock that guards open_, so a connection is either listed already and
        // cut here, or sees closing_ when it tries to register. The sockets are only shut down:
        // the thread that serves each one wakes up from its wait and closes it itself.
        closing_ = true;
        for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }

private:
    // Serves one connection from start to end on a pool thread: registers it, does the handshake
    // in TLS mode, answers requests while the connection is kept alive, then unregisters and
    // closes it.
    bool process_and_close_socket(::socket_t sock) override {
        {
            std::lock_guard lock(mutex_);
            if (closing_) {
                ::close(sock);
                return false;
            }
            open_.insert(sock);
        }
        Connection conn(sock, std::chrono::seconds(read_timeout_sec_), std::chrono::seconds(write_timeout_sec_));
        std::unique_ptr<SSL, decltype(&SSL_free)> ssl(nullptr, &SSL_free);
        if (tls_ != nullptr) {
            // The handshake is bounded like a request's read; a client that refuses the certificate ends here.
            timeval limit{static_cast<time_t>(read_timeout_sec_), 0};
            ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            ssl.reset(SSL_new(tls_));
            if (!ssl || SSL_set_fd(ssl.get(), sock) != 1 || SSL_accept(ssl.get()) != 1) ssl.reset();
            if (!ssl) {
                std::lock_guard lock(mutex_);
                open_.erase(sock);
                ::shutdown(sock, SHUT_RDWR);
                ::close(sock);
                return false;
            }
            conn.use_tls(ssl.get());
        }
        // httplib runs the handler and the content providers inside process_request() on this same
        // thread, which is how handle() and serve_stream() find the connection they belong to.
        current_connection = &conn;
        bool ok = false;
        for (size_t left = keep_alive_max_count_; left > 0; --left) {
            if (!conn.wait_next_request(std::chrono::seconds(keep_alive_timeout_sec_))) break;
            bool closed = false;
            // On the last permitted request left is 1, which tells httplib to announce the close
            // to the client.
            ok = process_request(conn, left == 1, closed, [](httplib::Request&) {});
            if (!ok || closed || conn.is_dropped()) break;
        }
        // conn lives on this stack frame, and the pool thread goes on to other connections; a
        // leftover pointer would dangle.
        current_connection = nullptr;
        // Sends the TLS close message, so it has to come before the socket is closed.
        if (ssl) SSL_shutdown(ssl.get());
        {
            // Erase and close share one lock: once closed, the number can be given to a new
            // connection, and a late erase or shutdown would then hit that one.
            std::lock_guard lock(mutex_);
            open_.erase(sock);
            ::shutdown(sock, SHUT_RDWR);
            ::close(sock);
        }
        return ok;
    }

    std::mutex mutex_;
    std::set<int> open_;
    bool closing_ = false;
    SSL_CTX* tls_ = nullptr;
};

// The TLS mode: a fresh key and a self-signed certificate for one host name, written where a client can trust it.
struct FakeCloud::Tls {
    std::string host;
    std::filesystem::path dir;
    std::filesystem::path cert_file;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context{nullptr, &SSL_CTX_free};

    ~Tls() {
        std::error_code ec;
        // dir is empty when make() failed before creating it. The error-code overload reports a
        // failed removal without throwing filesystem_error out of a destructor.
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }

    // A failed check returns null; the half-built Tls goes with it and removes the directory if
    // that was already made.
    static std::shared_ptr<Tls> make(std::string host, const std::vector<std::string>& other_names) {
        auto tls = std::make_shared<Tls>();
        tls->host = std::move(host);
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
        std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
        if (!key || !cert) return nullptr;
        // X.509 counts versions from zero: 2 means version 3, the one that allows extensions.
        X509_set_version(cert.get(), 2);
        // The serial number is at least 1. The sum is made in long, since adding 1 to 0x7fffffff
        // would overflow an int.
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(std::rand() & 0x7fffffff) + 1);
        // Valid from one hour ago until one day ahead; the hour tolerates a client clock that runs
        // slightly behind.
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
        X509_set_pubkey(cert.get(), key.get());
        X509_NAME* name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(tls->host.c_str()),
                                   -1, -1, 0);
        // Issuer and subject are the same name, as a self-signed certificate needs.
        X509_set_issuer_name(cert.get(), name);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
        // Clients match the host against these names. Host "a.test" with the other name "b.test"
        // gives "DNS:a.test,DNS:b.test".
        std::string san = "DNS:" + tls->host;
        for (const auto& name : other_names) san += ",DNS:" + name;
        // CA:TRUE lets a client load this one certificate as the authority that vouches for it.
        for (const auto& [nid, value] :
             {std::pair{NID_subject_alt_name, san.c_str()}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
            if (ext == nullptr) return nullptr;
            // X509_add_ext stores a copy, so ext still has to be freed here.
            X509_add_ext(cert.get(), ext, -1);
            X509_EXTENSION_free(ext);
        }
        // The signature covers all the fields above, so it must come after the last change to
        // them.
        if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return nullptr;

        std::string pattern = (std::filesystem::temp_directory_path() / "tavolin-tls-XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern holds the real directory name afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) return nullptr;
        tls->dir = pattern;
        tls->cert_file = tls->dir / "cert.pem";
        FILE* out = std::fopen(tls->cert_file.c_str(), "w");
        if (out == nullptr) return nullptr;
        // Only the certificate goes to disk; the private key stays in memory.
        const bool written = PEM_write_X509(out, cert.get()) == 1;
        std::fclose(out);
        if (!written) return nullptr;

        tls->context.reset(SSL_CTX_new(TLS_server_method()));
        // The context takes its own references to the certificate and the key, so the local owners
        // may release theirs on return.
        if (!tls->context || SSL_CTX_use_certificate(tls->context.get(), cert.get()) != 1 ||
            SSL_CTX_use_PrivateKey(tls->context.get(), key.get()) != 1) {
            return nullptr;
        }
        return tls;
    }
};

Answer Answer::json(int status, const nlohmann::json& body) {
    Answer a;
    a.status = status;
    a.body = body.dump();
    return a;
}

Answer Answer::text(int status, std::string body, std::string content_type) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    a.content_type = std::move(content_type);
    return a;
}

Answer Answer::dropped() {
    Answer a;
    a.drop = true;
    return a;
}

Answer Answer::event_stream(std::vector<std::string> events) {
    Answer a;
    a.stream = true;
    a.content_type = "text/event-stream";
    a.events = std::move(events);
    return a;
}

// Like the two methods below, this changes a copy, so one base answer can serve several scripts
// and the calls can be chained.
Answer Answer::with_header(std::string name, std::string value) const {
    Answer a = *this;
    a.headers.emplace_back(std::move(name), std::move(value));
    return a;
}

Answer Answer::with_delay(std::chrono::milliseconds d) const {
    Answer a = *this;
    a.delay = d;
    return a;
}

Answer Answer::without_length() const {
    Answer a = *this;
    a.chunked = true;
    return a;
}

// A line break in the data would end its field, so each line gets a "data: " of its own. Event "x"
// with data "a\nb" gives "event: x\ndata: a\ndata: b\n\n"; empty data still gives one empty "data:
// " line.
std::string sse_event(std::string_view event, std::string_view data) {
    std::string out = "event: ";
    out += event;
    out += '\n';
    size_t start = 0;
    for (;;) {
        size_t nl = data.find('\n', start);
        out += "data: ";
        out += data.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        out += '\n';
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    out += '\n';
    return out;
}

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

// A body that is not JSON gives a discarded value instead of an exception; check is_discarded()
// when that can happen.
nlohmann::json RecordedRequest::json() const { return nlohmann::json::parse(body, nullptr, false); }

FakeCloud::FakeCloud() = default;

// The server's threads use this object, and destroying a joinable std::thread ends the program, so
// both must be finished first.
FakeCloud::~FakeCloud() { stop(); }

std::string FakeCloud::start() {
    if (server_) return base_url();
    // Drops the certificate of an earlier TLS run, so that base_url() gives an http address again.
    tls_.reset();
    return start_server();
}

std::string FakeCloud::start_tls(std::string host, std::vector<std::string> other_names) {
    // A server that already runs is left as it is: its address is returned and the arguments are
    // ignored.
    if (server_) return base_url();
    // OpenSSL writes to the socket without MSG_NOSIGNAL: a client that hangs up mid-body must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    tls_ = Tls::make(std::move(host), other_names);
    if (!tls_) return {};
    return start_server();
}

// The file outlives stop(); it goes with the next start() or start_tls() that sets up a server, or
// with this object.
std::string FakeCloud::ca_file() const { return tls_ ? tls_->cert_file.string() : std::string(); }

std::string FakeCloud::start_server() {
    {
        std::lock_guard lock(mutex_);
        // Left over from an earlier stop(), the flag would drop delayed answers and end streams at
        // once.
        stopping_ = false;
    }
    // Each start needs a new Server, because closing_ is not reset once it has been set.
    auto server = std::make_unique<Server>();
    if (tls_) server->use_tls(tls_->context.get());
    // Delayed answers and open streams each hold a thread; leave room for a few of them at once.
    server->new_task_queue = [] { return new httplib::ThreadPool(16); };
    // httplib sends HEAD requests to the Get handlers, so they arrive here too.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    server->Get(".*", handler)
        .Post(".*", handler)
        .Put(".*", handler)
        .Patch(".*", handler)
        .Delete(".*", handler)
        .Options(".*", handler);
    // Bound on the caller's thread, so the port is known before the accept loop starts.
    int port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0) return {};
    server_ = std::move(server);
    // The thread holds a plain pointer to the server, so server_ may only be reset after thread_
    // has been joined, as stop() does.
    thread_ = std::thread([s = server_.get()] { s->listen_after_bind(); });
    // httplib's stop() is a no-op until the accept loop runs; wait for it so that stop() cannot be lost.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    if (!server_->is_running()) {
        stop();
        return {};
    }
    port_ = port;
    return base_url();
}

void FakeCloud::stop() {
    {
        // Held for the flag alone: handlers need mutex_ to finish, so joining under it would
        // deadlock.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // The order matters. The wake-up frees threads in a delay or a stream, and the shutdowns below
    // free those blocked on a socket; only then can join() return, since httplib's listen call
    // waits for its pool threads. On a stopped server nothing is left to do.
    changed_.notify_all();
    if (server_) {
        server_->close_connections();
        server_->stop();
    }
    if (thread_.joinable()) thread_.join();
    server_.reset();
    port_ = 0;
}

int FakeCloud::port() const { return port_; }

std::string FakeCloud::base_url() const {
    if (tls_) return "https://" + tls_->host + ":" + std::to_string(port_);
    return "http://127.0.0.1:" + std::to_string(port_);
}

// Replaces whatever was left of an earlier script for the same method and path; an empty list
// removes the script. The method may be given in any letter case.
void FakeCloud::script(const std::string& method, const std::string& path, std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    auto key = std::make_pair(upper(method), path);
    if (answers.empty()) {
        exact_.erase(key);
    } else {
        exact_[key].answers.assign(std::make_move_iterator(answers.begin()), std::make_move_iterator(answers.end()));
    }
}

void FakeCloud::script(const std::string& method, const std::string& path, Answer answer) {
    script(method, path, std::vector<Answer>{std::move(answer)});
}

void FakeCloud::script_prefix(const std::string& method, const std::string& prefix, std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    auto key = std::make_pair(upper(method), prefix);
    if (answers.empty()) {
        prefixes_.erase(key);
    } else {
        prefixes_[key].answers.assign(std::make_move_iterator(answers.begin()), std::make_move_iterator(answers.end()));
    }
}

// The log, the responder and the print service stay as they are.
void FakeCloud::clear_scripts() {
    std::lock_guard lock(mutex_);
    exact_.clear();
    prefixes_.clear();
}

void FakeCloud::set_responder(Responder responder) {
    std::lock_guard lock(mutex_);
    // Held by shared_ptr so that handle() can go on calling the old responder outside the lock
    // while a new one is put in place. An empty function removes it.
    responder_ = responder ? std::make_shared<const Responder>(std::move(responder)) : nullptr;
}

// The caller must hold mutex_. An exact path wins over prefixes, and among prefixes the longest
// wins: "/a/b/c" takes the script of "/a/b/" (5 characters) over that of "/a/" (3).
std::optional<Answer> FakeCloud::next_answer(const std::string& method, const std::string& path) {
    Script* script = nullptr;
    if (auto it = exact_.find({method, path}); it != exact_.end()) {
        script = &it->second;
    } else {
        size_t best = 0;
        for (auto& [key, s] : prefixes_) {
            // The null test lets an empty prefix match as well: its size 0 is not greater than the
            // initial best of 0.
            if (key.first == method && path.starts_with(key.second) &&
                (script == nullptr || key.second.size() > best)) {
                script = &s;
                best = key.second.size();
            }
        }
    }
    if (script == nullptr || script->answers.empty()) return std::nullopt;
    // The last answer stays for every later request.
    if (script->answers.size() == 1) return script->answers.front();
    // Example: a script of 500, 503, 200 gives these three in turn and then 200 for each further
    // request.
    Answer a = std::move(script->answers.front());
    script->answers.pop_front();
    return a;
}

// The caller shares the service with handle(), so it can be inspected while the server runs. A
// second call replaces the first service.
std::shared_ptr<cloud_sim::PrintService> FakeCloud::serve_print(std::string token, std::chrono::seconds max_skew) {
    auto service = std::make_shared<cloud_sim::PrintService>(cloud_sim::PrintServiceOptions{
        .token_ok = [token = std::move(token)](std::string_view given) { return given == token; },
        .max_skew = max_skew,
        .now_seconds = {}});
    std::lock_guard lock(mutex_);
    print_ = service;
    return service;
}

void FakeCloud::handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    // target holds the query as it was sent, still percent-encoded, while params holds the decoded
    // values.
    if (auto q = req.target.find('?'); q != std::string::npos) rec.query = req.target.substr(q + 1);
    rec.params.insert(req.params.begin(), req.params.end());
    rec.headers = req.headers;
    rec.body = req.body;
    rec.received = std::chrono::steady_clock::now();

    std::optional<Answer> answer;
    std::shared_ptr<const Responder> responder;
    std::shared_ptr<cloud_sim::PrintService> print;
    {
        std::lock_guard lock(mutex_);
        // A HEAD request is answered as its GET would be.
        answer = next_answer(req.method == "HEAD" ? "GET" : req.method, req.path);
        if (!answer) responder = responder_;
        print = print_;
        // Logged under the same lock that took the answer, so the log has the order in which
        // scripted answers were given out. The record is moved unless the responder still needs it
        // below.
        log_.push_back(responder ? rec : std::move(rec));
    }
    // Sent before the answer goes out, so a test can see the request while its answer is still
    // being delayed.
    changed_.notify_all();
    // Called without mutex_, so that a responder may use this object itself, for example to read
    // requests().
    if (responder) answer = (*responder)(rec);
    if (!answer && print) {
        if (auto served = print->handle(req)) answer = Answer::text(served->status, served->body, "application/json");
    }

    if (!answer) {
        res.status = 404;
        nlohmann::json body = {{"error", "no scripted answer"}, {"method", req.method}, {"path", req.path}};
        res.set_content(body.dump(), "application/json");
        return;
    }
    if (answer->delay > 0ms) {
        std::unique_lock lock(mutex_);
        // Waiting releases mutex_, so other requests go on meanwhile. stop() ends the delay early,
        // and the answer is then dropped instead of sent.
        changed_.wait_for(lock, answer->delay, [this] { return stopping_; });
        if (stopping_) answer->drop = true;
    }
    if (answer->drop) {
        // httplib still tries to write a response after this handler returns; Connection::write()
        // refuses it, and the client sees the connection end without a status line.
        if (current_connection != nullptr) current_connection->drop();
        return;
    }
    res.status = answer->status;
    for (const auto& [name, value] : answer->headers) res.set_header(name, value);
    if (answer->stream) {
        serve_stream(*answer, req.path, res);
    } else if (answer->declared_length) {
        // Announces more than is sent, so a client can refuse the body on its declared size alone.
        auto body = std::make_shared<std::string>(answer->body);
        res.set_content_provider(*answer->declared_length, answer->content_type,
                                 [body](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset < body->size())
                                         return sink.write(body->data() + offset, body->size() - offset);
                                     // The body is used up before the declared length is reached.
                                     // With 10 bytes declared as 1000, this is the call at offset
                                     // 10, and false makes httplib give up on the response.
                                     return false;
                                 });
    } else if (answer->chunked) {
        auto body = std::make_shared<std::string>(answer->body);
        res.set_chunked_content_provider(answer->content_type, [body](size_t offset, httplib::DataSink& sink) {
            if (offset >= body->size()) {
                sink.done();
                return true;
            }
            // Sent in pieces of at most 64 KiB: 150000 bytes go out as 65536, 65536 and 18928, and
            // the call at offset 150000 ends the body.
            return sink.write(body->data() + offset, std::min<size_t>(64 * 1024, body->size() - offset));
        });
    } else {
        res.set_content(answer->body, answer->content_type);
    }
}

void FakeCloud::serve_stream(const Answer& answer, const std::string& path, httplib::Response& res) {
    auto stream = std::make_shared<OpenStream>();
    stream->path = path;
    stream->pending.assign(answer.events.begin(), answer.events.end());
    {
        std::lock_guard lock(mutex_);
        // Listed before the response headers go out, so wait_for_streams() may return before the
        // client has seen them; events pushed in between wait in pending.
        streams_.push_back(stream);
    }
    changed_.notify_all();

    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream](size_t, httplib::DataSink& sink) {
            // httplib calls this repeatedly; each call sends one event, ends the stream, or waits
            // until there is something to do.
            std::unique_lock lock(mutex_);
            for (;;) {
                if (stopping_) return false;
                if (!stream->pending.empty()) {
                    std::string chunk = std::move(stream->pending.front());
                    stream->pending.pop_front();
                    // The write can block on a slow client, and holding mutex_ meanwhile would
                    // stall the other requests and the test.
                    lock.unlock();
                    return sink.write(chunk.data(), chunk.size());
                }
                // Looked at only when pending is empty, so events pushed before close_streams()
                // still reach the client.
                if (stream->closed) {
                    lock.unlock();
                    sink.done();
                    return true;
                }
                // Wake now and then to notice a client that went away, so its thread is freed.
                changed_.wait_for(lock, 20ms);
                if (current_connection != nullptr && current_connection->is_peer_gone()) return false;
            }
        },
        [this, stream](bool) {
            {
                // Runs when httplib is finished with the response, complete or not, so an
                // abandoned stream leaves the list too.
                std::lock_guard lock(mutex_);
                stream->closed = true;
                std::erase(streams_, stream);
            }
            changed_.notify_all();
        });
}

std::vector<RecordedRequest> FakeCloud::requests() const {
    std::lock_guard lock(mutex_);
    return log_;
}

// The method is compared as it was received and not upper-cased as in script(): ask for "GET", not
// "get". A HEAD request is logged as HEAD although it takes GET's answer.
std::vector<RecordedRequest> FakeCloud::requests(std::string_view method, std::string_view path) const {
    return requests_if([&](const RecordedRequest& r) { return r.method == method && r.path == path; });
}

// pred runs under mutex_, so it must not call back into this object.
std::vector<RecordedRequest> FakeCloud::requests_if(const std::function<bool(const RecordedRequest&)>& pred) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> out;
    std::copy_if(log_.begin(), log_.end(), std::back_inserter(out), pred);
    return out;
}

std::size_t FakeCloud::count(std::string_view method, std::string_view path) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        log_.begin(), log_.end(), [&](const RecordedRequest& r) { return r.method == method && r.path == path; }));
}

std::optional<RecordedRequest> FakeCloud::last(std::string_view method, std::string_view path) const {
    std::lock_guard lock(mutex_);
    for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
        if (it->method == method && it->path == path) return *it;
    }
    return std::nullopt;
}

// Requests logged before the call count too; use clear_log() first to wait for new ones. False
// means that fewer than n were there when the time ran out.
bool FakeCloud::wait_for_requests(std::string_view method, std::string_view path, std::size_t n,
                                  std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(log_.begin(), log_.end(), [&](const RecordedRequest& r) {
                   return r.method == method && r.path == path;
               })) >= n;
    });
}

void FakeCloud::clear_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

// The text goes out as it stands, so it should be a whole frame such as sse_event() builds. Only
// streams open now get it, nothing is kept for later ones, and 0 means that it reached nobody.
std::size_t FakeCloud::push_event(std::string_view path, std::string text) {
    std::size_t reached = 0;
    {
        std::lock_guard lock(mutex_);
        for (auto& s : streams_) {
            if (s->path == path && !s->closed) {
                s->pending.push_back(text);
                ++reached;
            }
        }
    }
    changed_.notify_all();
    return reached;
}

void FakeCloud::close_streams(std::string_view path) {
    {
        std::lock_guard lock(mutex_);
        for (auto& s : streams_) {
            // Only marks the streams; their own server threads send what is pending and then end
            // the response.
            if (s->path == path) s->closed = true;
        }
    }
    changed_.notify_all();
}

// The caller must hold mutex_. It is separate from open_streams() because wait_for_streams()
// already holds the lock, and locking a std::mutex twice on one thread is undefined.
std::size_t FakeCloud::open_streams_locked(std::string_view path) const {
    return static_cast<std::size_t>(
        std::count_if(streams_.begin(), streams_.end(), [&](const auto& s) { return s->path == path && !s->closed; }));
}

std::size_t FakeCloud::open_streams(std::string_view path) const {
    std::lock_guard lock(mutex_);
    return open_streams_locked(path);
}

bool FakeCloud::wait_for_streams(std::string_view path, std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return open_streams_locked(path) >= n; });
}

}  // namespace tavolin::test
