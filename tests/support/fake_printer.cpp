/*
 * Plays a network printer on a loopback TCP port: it accepts connections, records the bytes of
 * each, answers known status queries and can imitate faults such as refused, stalled or reset
 * connections. One thread does the socket work in run(), a poll loop that applies the current mode
 * before it waits. Other threads change the mode, replies or stop flag under mutex_, and
 * set_mode() and stop() interrupt the poll through an eventfd. The list of open connections
 * belongs to the printer's thread until stop() has joined it, while the recorded data is shared
 * under mutex_ and changed_ announces its growth.
 */
#include "tests/support/fake_printer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavolin::test {

using namespace std::chrono_literals;

// As a ready printer answers: online, no offline cause, paper present.
FakePrinter::FakePrinter() : replies_{{"\x10\x04\x01", "\x12"}, {"\x10\x04\x02", "\x12"}, {"\x10\x04\x04", "\x12"}} {}

// A std::thread destroyed while joinable ends the program, so the thread is joined here if a test
// did not stop the printer.
FakePrinter::~FakePrinter() { stop(); }

std::uint16_t FakePrinter::start(std::uint16_t port) {
    {
        std::lock_guard lock(mutex_);
        // A second start keeps the running printer and its port; the argument is ignored.
        if (running_) return port_;
    }
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return 0;
    // Port 0 lets the system choose; open_listener() then stores the chosen number here, so later
    // listeners come back on the same port.
    port_ = port;
    // Bind even when starting refused, so that the port is known and can be listened on later.
    if (!open_listener()) {
        ::close(wake_fd_);
        wake_fd_ = -1;
        port_ = 0;
        return 0;
    }
    {
        std::lock_guard lock(mutex_);
        if (mode_ == PrinterMode::refuse) close_listener();
        // Modes set before the start count as applied, since set_mode() does not wait while the
        // printer is not running.
        mode_applied_ = mode_asked_;
        // Must be cleared before the thread starts, or after an earlier stop() run() would return
        // at once.
        stopping_ = false;
        running_ = true;
    }
    thread_ = std::thread([this] { run(); });
    return port_;
}

void FakePrinter::stop() {
    {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        stopping_ = true;
    }
    // run() may be waiting in poll() without a time limit and would not notice the flag by itself.
    wake();
    // Joined without the lock, because run() needs mutex_ to see the flag and finish; holding it
    // here would deadlock.
    thread_.join();
    {
        // With the thread gone, its sockets can be closed from here. The recordings and port_
        // stay, so a test can still read them after the stop.
        std::lock_guard lock(mutex_);
        for (auto& conn : open_) {
            ::close(conn.fd);
            recorded_[conn.index].closed = true;
        }
        open_.clear();
        for (int fd : fillers_) ::close(fd);
        fillers_.clear();
        close_listener();
        ::close(wake_fd_);
        wake_fd_ = -1;
        running_ = false;
    }
    changed_.notify_all();
}

std::uint16_t FakePrinter::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

// Returns once the printer's thread has put the mode into effect, or after 5 s at most. Each call
// takes a number: if two calls draw 4 and 5 before the thread wakes, one pass sets mode_applied_
// to 5 and releases both.
void FakePrinter::set_mode(PrinterMode mode) {
    std::unique_lock lock(mutex_);
    mode_ = mode;
    const auto ticket = ++mode_asked_;
    if (!running_) return;
    // Called under the lock, which stop() also needs to close wake_fd_, so the descriptor is still
    // open here. The wait below releases the lock for run().
    wake();
    // The printer's thread opens and closes the listener; wait until it has.
    changed_.wait_for(lock, 5s, [&] { return mode_applied_ >= ticket || !running_; });
}

PrinterMode FakePrinter::mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

void FakePrinter::set_status_reply(std::string request, std::string reply) {
    // An empty request would match at every position without moving the search in read_from()
    // forward, and that loop would not end.
    if (request.empty()) return;
    std::lock_guard lock(mutex_);
    for (auto& [req, rep] : replies_) {
        if (req == request) {
            rep = std::move(reply);
            return;
        }
    }
    replies_.emplace_back(std::move(request), std::move(reply));
}

void FakePrinter::clear_status_replies() {
    std::lock_guard lock(mutex_);
    replies_.clear();
}

std::vector<PrinterConnection> FakePrinter::connections() const {
    std::lock_guard lock(mutex_);
    return recorded_;
}

std::size_t FakePrinter::connection_count() const {
    std::lock_guard lock(mutex_);
    return recorded_.size();
}

// Joins the connections in the order they were accepted, not in the order their bytes arrived.
std::string FakePrinter::bytes() const {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& c : recorded_) all += c.bytes;
    return all;
}

std::size_t FakePrinter::byte_count() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& c : recorded_) n += c.bytes.size();
    return n;
}

// Counts the bytes of all connections together, closed ones included, so bytes from before the
// call count too.
bool FakePrinter::wait_for_bytes(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        std::size_t total = 0;
        for (const auto& c : recorded_) total += c.bytes.size();
        return total >= n;
    });
}

bool FakePrinter::wait_for_connections(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return recorded_.size() >= n; });
}

bool FakePrinter::wait_for_documents(std::size_t n, std::chrono::milliseconds timeout) const {
    // The length is given because the text ends in a zero byte, which would otherwise be taken for
    // the terminator and left out.
    constexpr std::string_view cut("\x1d\x56\x00", 3);
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        std::size_t whole = 0;
        for (const auto& c : recorded_) {
            // Searching the stored bytes finds a mark that came in two reads, but not one split
            // over two connections.
            for (auto at = c.bytes.find(cut); at != std::string::npos; at = c.bytes.find(cut, at + cut.size())) ++whole;
        }
        return whole >= n;
    });
}

void FakePrinter::wake() {
    std::uint64_t one = 1;
    // An eventfd adds up its writes, so several wake-ups before the next read merge into one; the
    // loop rereads the whole state and loses nothing by it.
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof(one));
}

bool FakePrinter::open_listener(int backlog) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int on = 1;
    // Listening again on the same port must work while earlier connections linger in TIME_WAIT.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    // A small receive window (inherited by accepted connections) lets a stalled printer fill a sender's
    // buffers with a few megabytes, as a real printer's small buffer would, instead of tens of megabytes.
    int window = 64 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof(window));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    socklen_t len = sizeof(addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return false;
    }
    port_ = ntohs(addr.sin_port);
    listener_ = fd;
    return true;
}

// Setting -1 makes a repeated call harmless and tells run() that there is no listener.
void FakePrinter::close_listener() {
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
}

void FakePrinter::run() {
    std::vector<pollfd> fds;
    for (;;) {
        PrinterMode mode;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            mode = mode_;
            // Leaving the full backlog also closes its listener, so the branches below open a
            // normal one in the same pass, or leave the port closed when refusing.
            if (mode != PrinterMode::backlog_full && !fillers_.empty()) empty_backlog();
            if (mode == PrinterMode::refuse) {
                close_listener();
            } else if (mode == PrinterMode::backlog_full) {
                if (fillers_.empty()) fill_backlog();
            } else if (listener_ < 0) {
                open_listener();
            }
            // Set under the same lock as the mode was read, so a number counts as applied only if
            // its mode, or a later one, was acted on.
            mode_applied_ = mode_asked_;
        }
        changed_.notify_all();

        fds.clear();
        fds.push_back({wake_fd_, POLLIN, 0});
        // With a full backlog the listener is left out, because accepting a connection would free
        // the place in the queue.
        if (listener_ >= 0 && mode != PrinterMode::backlog_full) fds.push_back({listener_, POLLIN, 0});
        const std::size_t first_conn = fds.size();
        // Stalled: the connections are not read at all, so their senders' buffers fill.
        if (mode != PrinterMode::stall) {
            for (const auto& conn : open_) fds.push_back({conn.fd, POLLIN, 0});
        }
        // When the listener could not be opened again, try again shortly instead of waiting for a wake-up.
        const int timeout = (mode != PrinterMode::refuse && listener_ < 0) ? 10 : -1;
        int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) return;
        // Interrupted or timed out: nothing is ready, so start over with the current mode.
        if (ready <= 0) continue;

        // Reading resets the counter to zero; otherwise poll() would return at once from then on.
        if (fds[0].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto n = ::read(wake_fd_, &count, sizeof(count));
        }
        if (first_conn > 1 && fds[1].revents != 0) accept_one(mode);
        // Back to front, so that read_from() may remove a connection without disturbing the rest.
        for (std::size_t i = fds.size(); i > first_conn; --i) {
            // Maps a poll entry to its connection. With the wake-up and the listener in front,
            // first_conn is 2, so i = 4 gives fds[3] and open_[1]. One just accepted sits at the
            // end of open_ and does not shift this.
            if (fds[i - 1].revents != 0) read_from(open_[i - 1 - first_conn]);
        }
    }
}

void FakePrinter::accept_one(PrinterMode mode) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::size_t index = 0;
    {
        std::lock_guard lock(mutex_);
        // Recorded before any close, so a connection hung up on at once still counts. The index
        // stays valid because entries are only appended here.
        recorded_.push_back({});
        index = recorded_.size() - 1;
        if (mode == PrinterMode::close_on_accept) recorded_.back().closed = true;
    }
    changed_.notify_all();
    if (mode == PrinterMode::close_on_accept) {
        ::close(fd);
        return;
    }
    // Whether the connection will be reset is fixed at accept time; a later change of mode does
    // not alter it.
    open_.push_back({fd, index, {}, mode == PrinterMode::reset_after_64});
}

void FakePrinter::fill_backlog() {
    // A queue of length 0 holds one connection; with it taken by us, the system drops every further handshake.
    close_listener();
    // On failure fillers_ stays empty, so run() tries again after its short timeout.
    if (!open_listener(0)) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    for (int i = 0; i < 2; ++i) {
        // Non-blocking, since a handshake that finds the queue full does not complete, and a
        // waiting connect() would hold up this thread while it has mutex_ locked.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) continue;
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        fillers_.push_back(fd);
    }
}

void FakePrinter::empty_backlog() {
    for (int fd : fillers_) ::close(fd);
    fillers_.clear();
    close_listener();
}

void FakePrinter::forget(Open& conn) {
    ::close(conn.fd);
    {
        std::lock_guard lock(mutex_);
        recorded_[conn.index].closed = true;
    }
    changed_.notify_all();
    // `conn` refers to an element of open_, which the removal below shifts or destroys, so the
    // descriptor is copied first. Callers must not use `conn` after this function.
    const int fd = conn.fd;
    std::erase_if(open_, [fd](const Open& o) { return o.fd == fd; });
}

void FakePrinter::read_from(Open& conn) {
    constexpr std::size_t kResetAfter = 64;
    std::array<char, 65536> buf{};
    std::size_t want = buf.size();
    if (conn.resets) {
        std::lock_guard lock(mutex_);
        const std::size_t have = recorded_[conn.index].bytes.size();
        // Reads no further than the limit: with 50 bytes recorded, at most 14 more are taken.
        want = have < kResetAfter ? kResetAfter - have : 0;
    }
    // The reset comes on the next event after the 64th byte, such as more data, not on the 64th
    // byte itself.
    if (conn.resets && want == 0) {
        // A zero linger turns the close into a reset.
        linger hard{1, 0};
        ::setsockopt(conn.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
        forget(conn);
        return;
    }
    ssize_t n = ::recv(conn.fd, buf.data(), want, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // Zero means the peer closed its side; a negative value here is a real error. Both end the
    // connection.
    if (n <= 0) {
        forget(conn);
        return;
    }

    std::vector<std::pair<std::size_t, std::string>> found;  // where each query ends, and its reply
    {
        std::lock_guard lock(mutex_);
        std::string& bytes = recorded_[conn.index].bytes;
        const std::size_t before = bytes.size();
        bytes.append(buf.data(), static_cast<std::size_t>(n));
        for (const auto& [request, reply] : replies_) {
            // Only occurrences that end in the new bytes count, each once, including one split over two reads.
            std::size_t& from = conn.next_search[request];
            // Steps back by one byte less than the query's length: with 10 bytes before and a
            // 3-byte query the search starts at 8, so a match must use a new byte. The maximum
            // keeps it from going back into a query already answered.
            from = std::max(from, before >= request.size() - 1 ? before - (request.size() - 1) : 0);
            for (auto pos = bytes.find(request, from); pos != std::string::npos; pos = bytes.find(request, from)) {
                from = pos + request.size();
                found.emplace_back(from, reply);
            }
        }
    }
    // Replies go out in the order their queries came in.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string answer;
    for (const auto& [end, reply] : found) answer += reply;
    changed_.notify_all();
    std::size_t sent = 0;
    while (sent < answer.size()) {
        // A client that has gone away gives an error instead of a SIGPIPE signal, and one that
        // does not read cannot block the printer's thread: the rest of the answer is given up.
        ssize_t w = ::send(conn.fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w <= 0) break;
        sent += static_cast<std::size_t>(w);
    }
}

}  // namespace tavolin::test
