#include "tests/support/loopback_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tavolin::test {

int connect_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string receive_until(int fd, std::string_view until) {
    std::string got;
    char buf[4096];
    // Searches all the text so far, so a marker split over two reads is found; the result may run
    // past it.
    while (got.find(until) == std::string::npos) {
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

bool closed_unanswered(int fd, std::chrono::milliseconds within) {
    // 1500 ms becomes 1 s and 500,000 µs.
    timeval tv{static_cast<time_t>(within.count() / 1000), static_cast<suseconds_t>(within.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char byte = 0;
    const auto n = ::recv(fd, &byte, 1, 0);
    // A time-out (EAGAIN) and a received byte both give false.
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

bool million_header_head_refused(std::uint16_t port) {
    const int fd = connect_loopback(port);
    if (fd < 0) return false;
    std::string lines = "GET / HTTP/1.1\r\n";
    // 10,000 lines over 100 rounds make a million, with no blank line to end the head.
    for (int n = 0; n < 10000; ++n) lines += "X-A: b\r\n";
    bool taken = true;
    for (int round = 0; round < 100 && taken; ++round) taken = send_all(fd, lines);
    const bool refused = !taken || closed_unanswered(fd, std::chrono::seconds(5));
    ::close(fd);
    return refused;
}

}  // namespace tavolin::test
