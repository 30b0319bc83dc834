#include "core/printer/transport_network.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <variant>
#include <vector>

#include "core/printer/transport_wait.hpp"
#include "platform/socket_queue.hpp"

namespace tavolin::printer {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

enum class Phase { done, timed_out, stopped };

// One connection to the printer with its own event loop, run on the calling thread. A stop from the caller
// cancels whatever the loop is waiting for.
class Session {
public:
    explicit Session(const std::stop_token& stop)
        : on_stop_(stop, [this] {
              stopped_ = true;
              asio::post(io_, [this] { cancel_all(); });
          }) {}

    tcp::socket& socket() { return socket_; }
    [[nodiscard]] bool stopped() const { return stopped_; }

    // Starts `start` (which must call `finish` from its completion handler) and runs the loop until it finishes,
    // `deadline` passes or a stop arrives; the operation is cancelled in the last two cases.
    Phase run(Clock::time_point deadline, const std::function<void(std::function<void()> finish)>& start) {
        if (stopped_) return Phase::stopped;
        bool finished = false;
        bool timed_out = false;
        asio::steady_timer timer(io_, deadline);
        timer_ = &timer;
        timer.async_wait([&](std::error_code ec) {
            if (ec) return;
            timed_out = true;
            close_socket();
        });
        start([&] {
            finished = true;
            timer.cancel();
        });
        io_.restart();
        io_.run();
        timer_ = nullptr;
        if (finished && !timed_out && !stopped_) return Phase::done;
        if (stopped_) return Phase::stopped;
        return Phase::timed_out;
    }

private:
    // Closed, not cancelled: a cancel reaches only the operation waiting at that moment, so a write whose
    // completion was already queued would start the next write, which then waits with no deadline left.
    void close_socket() {
        std::error_code ignored;
        socket_.close(ignored);
    }
    void cancel_all() {
        close_socket();
        if (timer_ != nullptr) timer_->cancel();
    }

    asio::io_context io_;
    tcp::socket socket_{io_};
    asio::steady_timer* timer_ = nullptr;
    std::atomic<bool> stopped_{false};
    std::stop_callback<std::function<void()>> on_stop_;
};

struct Resolved {
    std::vector<tcp::endpoint> endpoints;
    std::error_code error;
};

// Host names go through the system resolver on a thread that is abandoned at the deadline: a lookup stuck in
// the resolver must not hold the printer past its connect time.
std::variant<Resolved, detail::Abandoned, detail::Crashed> resolve(const std::string& host, std::uint16_t port,
                                                                   Clock::time_point deadline,
                                                                   const std::stop_token& stop) {
    std::error_code ec;
    const auto literal = asio::ip::make_address(host, ec);
    if (!ec) return Resolved{{tcp::endpoint(literal, port)}, {}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    std::function<Resolved()> lookup = [host, port] {
        asio::io_context io;
        tcp::resolver resolver(io);
        Resolved out;
        auto results = resolver.resolve(host, std::to_string(port), out.error);
        if (!out.error) {
            for (const auto& entry : results) out.endpoints.push_back(entry.endpoint());
        }
        return out;
    };
    return detail::run_abandonable<Resolved>(std::move(lookup), std::max(left, std::chrono::milliseconds(0)), stop);
}

// The connection, or the error of the step that failed.
Status connect_printer(Session& session, const std::string& address, std::uint16_t port,
                       std::chrono::milliseconds within, const std::stop_token& stop) {
    const std::string text = fmt::format("{}:{}", address, port);
    const auto deadline = Clock::now() + within;
    auto timeout = [&] { return fail(fmt::format("yazici baglanti timeout: {}", text)); };
    auto refused = [&](const std::string& cause) {
        return fail(Error(cause).context(fmt::format("yazici baglanamadi: {}", text)));
    };

    auto resolved = resolve(address, port, deadline, stop);
    if (std::holds_alternative<detail::Abandoned>(resolved)) return timeout();
    if (auto* crashed = std::get_if<detail::Crashed>(&resolved)) return refused(crashed->what);
    auto& found = std::get<Resolved>(resolved);
    if (found.error) return refused(found.error.message());
    if (found.endpoints.empty()) return refused("could not resolve to any address");

    std::error_code connect_error;
    const Phase phase = session.run(deadline, [&](std::function<void()> finish) {
        asio::async_connect(session.socket(), found.endpoints, [&, finish](std::error_code ec, const tcp::endpoint&) {
            connect_error = ec;
            finish();
        });
    });
    if (phase != Phase::done) return timeout();
    if (connect_error) return refused(connect_error.message());
    std::error_code ignored;
    session.socket().set_option(tcp::no_delay(true), ignored);
    return {};
}

Error system_error_text() { return Error(std::error_code(errno, std::generic_category()).message()); }

// Bytes taken by the system are not yet bytes the printer has: a printer that resets the connection or never
// reads would otherwise count as printed. The sending side is shut down, then every byte (and the end of the
// stream) must be acknowledged and the printer must close its side, or stay silent for `linger` after the last
// acknowledgement, before `deadline`.
Status wait_until_delivered(int fd, Clock::time_point deadline, std::chrono::milliseconds linger,
                            const std::stop_token& stop) {
    if (::shutdown(fd, SHUT_WR) != 0) {
        // A printer that reset the connection before the shutdown leaves only "not connected" here; its reset is
        // the socket's pending error.
        int pending = 0;
        socklen_t len = sizeof(pending);
        if (errno == ENOTCONN && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) == 0 && pending != 0) {
            errno = pending;
        }
        return fail(system_error_text().context("yazici yazma hatasi"));
    }
    std::optional<Clock::time_point> quiet_until;
    std::array<char, 512> discard{};
    for (;;) {
        const auto now = Clock::now();
        if (stop.stop_requested() || now >= deadline) return fail("yazici yazma timeout");
        const auto unacked = platform::unacknowledged_bytes(fd);
        if (unacked && *unacked == 0) {
            if (!quiet_until) quiet_until = now + linger;
            if (now >= *quiet_until) return {};
        } else {
            quiet_until.reset();
        }
        // Short slices, so that the acknowledgements and a stop are seen soon.
        const auto slice = std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(10));
        pollfd waiting{fd, POLLIN, 0};
        const int ready =
            ::poll(&waiting, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
        if (ready < 0 && errno != EINTR) return fail(system_error_text().context("yazici yazma hatasi"));
        if (ready <= 0) continue;
        // Status bytes the printer sends back are not looked at; its close or reset is.
        const ssize_t n = ::recv(fd, discard.data(), discard.size(), MSG_DONTWAIT);
        if (n > 0) continue;
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) return fail(system_error_text().context("yazici yazma hatasi"));
        const auto left = platform::unacknowledged_bytes(fd);
        if (left && *left > 0) {
            return fail(
                Error(fmt::format("yazici {} bayti almadan baglantiyi kapatti", *left)).context("yazici yazma hatasi"));
        }
        return {};
    }
}

}  // namespace

Status NetworkPrinter::print(std::span<const std::uint8_t> bytes, std::stop_token stop) {
    Session session(stop);
    if (auto connected = connect_printer(session, address_, port_, deadlines_.tcp_connect, stop); !connected) {
        return connected;
    }
    std::size_t sent = 0;
    std::error_code write_error;
    bool wrote_nothing = false;
    std::function<void()> done;
    // Repeated sends until the printer has taken every byte; MSG_NOSIGNAL so that a printer hanging up becomes an
    // error here, not a signal that ends the program.
    std::function<void()> send_rest = [&] {
        if (sent == bytes.size()) {
            done();
            return;
        }
        session.socket().async_send(asio::buffer(bytes.data() + sent, bytes.size() - sent), MSG_NOSIGNAL,
                                    [&](std::error_code ec, std::size_t n) {
                                        if (ec || n == 0) {
                                            write_error = ec;
                                            wrote_nothing = !ec;
                                            done();
                                            return;
                                        }
                                        sent += n;
                                        send_rest();
                                    });
    };
    const auto deadline = Clock::now() + tcp_write_deadline(deadlines_, bytes.size());
    const Phase phase = session.run(deadline, [&](std::function<void()> finish) {
        done = std::move(finish);
        send_rest();
    });
    if (phase != Phase::done) return fail("yazici yazma timeout");
    if (write_error) return fail(Error(write_error.message()).context("yazici yazma hatasi"));
    if (wrote_nothing) return fail(Error("yaziciya 0 bayt yazildi").context("yazici yazma hatasi"));
    auto delivered = wait_until_delivered(session.socket().native_handle(), deadline, deadlines_.tcp_linger, stop);
    std::error_code ignored;
    session.socket().close(ignored);
    return delivered;
}

bool is_connect_failure(const Error& error) {
    return error.message().starts_with("yazici baglanti timeout: ") ||
           error.message().starts_with("yazici baglanamadi: ");
}

Status NetworkPrinter::probe(std::stop_token stop) {
    Session session(stop);
    if (auto connected = connect_printer(session, address_, port_, deadlines_.tcp_connect, stop); !connected) {
        return connected;
    }
    static constexpr std::array<std::uint8_t, 3> kStatusQuery{0x10, 0x04, 0x01};
    std::error_code ignored;
    session.socket().send(asio::buffer(kStatusQuery), MSG_NOSIGNAL, ignored);
    std::array<std::uint8_t, 1> status{};
    // Whatever comes back, or nothing at all, the byte is not looked at.
    (void)session.run(Clock::now() + deadlines_.tcp_probe_read, [&](std::function<void()> finish) {
        asio::async_read(session.socket(), asio::buffer(status), [finish](std::error_code, std::size_t) { finish(); });
    });
    session.socket().close(ignored);
    return {};
}

}  // namespace tavolin::printer
