#pragma once

// Plain sockets to a loopback server, for what an HTTP client will not send: broken, slow or endless heads.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavolin::test {

// A connected socket with 10 s send and receive timeouts, or -1.
int connect_loopback(std::uint16_t port);
// False once the peer stops taking bytes.
bool send_all(int fd, std::string_view data);
// What arrives until `until` is seen or the peer closes.
std::string receive_until(int fd, std::string_view until);
// True when the peer closes the connection within `within` without having sent a byte.
bool closed_unanswered(int fd, std::chrono::milliseconds within);
// Sends a request head of a million headers over a fresh connection; true when the peer closed it unanswered
// (before or after taking it all).
bool million_header_head_refused(std::uint16_t port);

}  // namespace tavolin::test
