#pragma once

// A one-shot loopback server that reads a request, sends a response head promising more body than it sends, and
// closes: a client sees the status and headers but never the whole body.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace tavolin::testing {

class TruncatingServer {
public:
    explicit TruncatingServer(std::string partial_body) : partial_(std::move(partial_body)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socklen_t len = sizeof(addr);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            return;
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve_one(); });
    }
    ~TruncatingServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        if (thread_.joinable()) thread_.join();
    }
    TruncatingServer(const TruncatingServer&) = delete;
    TruncatingServer& operator=(const TruncatingServer&) = delete;

    [[nodiscard]] std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    [[nodiscard]] int port() const { return port_; }

private:
    void serve_one() {
        const int conn = ::accept(listener_, nullptr, nullptr);
        if (conn < 0) return;
        std::string request;
        char buffer[4096];
        // Up to the end of the head, then the announced body if any; enough for the small requests of tests.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(conn, buffer, sizeof(buffer), 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(partial_.size() + 100) + "\r\n\r\n";
        const std::string out = head + partial_;
        (void)::send(conn, out.data(), out.size(), MSG_NOSIGNAL);
        ::shutdown(conn, SHUT_RDWR);
        ::close(conn);
    }

    std::string partial_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace tavolin::testing
