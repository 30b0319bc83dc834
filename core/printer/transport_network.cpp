#include "core/printer/transport_network.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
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

// The real-time status requests sent after every document: DLE EOT 1 (printer), 2 (offline cause) and 4 (paper
// sensor). A printer answers each with one byte, in this order, as soon as it reads it.
constexpr std::array<std::uint8_t, 9> kStatusRequests{0x10, 0x04, 0x01, 0x10, 0x04, 0x02, 0x10, 0x04, 0x04};
constexpr int kStatusAnswers = 3;

// A status byte has bits 1 and 4 set and bits 0 and 7 clear; other bytes (automatic status back, noise) are not
// answers to the requests.
bool is_status_byte(std::uint8_t b) { return (b & 0x93) == 0x12; }

struct StatusAnswers {
    std::vector<std::uint8_t> bytes;
    void take(const char* data, std::size_t n) {
        for (std::size_t i = 0; i < n && bytes.size() < kStatusAnswers; ++i) {
            const auto b = static_cast<std::uint8_t>(data[i]);
            if (is_status_byte(b)) bytes.push_back(b);
        }
    }
    [[nodiscard]] int count() const { return static_cast<int>(bytes.size()); }
};

// What the answers say is wrong with the printer, or nothing.
std::optional<std::string> status_fault(const StatusAnswers& answers) {
    const auto& a = answers.bytes;
    const bool cover_open = a.size() > 1 && (a[1] & 0x04) != 0;
    const bool paper_out = (a.size() > 1 && (a[1] & 0x20) != 0) || (a.size() > 2 && (a[2] & 0x60) == 0x60);
    const bool error = a.size() > 1 && (a[1] & 0x40) != 0;
    const bool offline = !a.empty() && (a[0] & 0x08) != 0;
    if (cover_open) return "yazicinin kapagi acik";
    if (paper_out) return "yazicida kagit yok";
    if (error) return "yazici hata durumunda";
    if (offline) return "yazici cevrim disi";
    return std::nullopt;
}

constexpr const char* kNoAnswer = "durum sorusuna cevap vermedi";

Error system_error_text() { return Error(std::error_code(errno, std::generic_category()).message()); }

// Bytes taken by the system are not yet bytes the printer has: a printer that resets the connection or never
// reads would otherwise count as printed. The sending side is shut down, then every byte (and the end of the
// stream) must be acknowledged and the printer must close its side, or stay silent for `linger` after the last
// acknowledgement, before `deadline`.
Status wait_until_delivered(int fd, Clock::time_point deadline, std::chrono::milliseconds linger,
                            const std::stop_token& stop, StatusAnswers& answers) {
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
        // Status answers are kept; so are the printer's close and reset.
        const ssize_t n = ::recv(fd, discard.data(), discard.size(), MSG_DONTWAIT);
        if (n > 0) {
            answers.take(discard.data(), static_cast<std::size_t>(n));
            continue;
        }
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

// Reads status answers until `want` have come, the printer closes, `deadline` passes or a stop arrives.
void read_answers(int fd, Clock::time_point deadline, int want, const std::stop_token& stop, StatusAnswers& answers) {
    std::array<char, 512> buf{};
    while (answers.count() < want && !stop.stop_requested()) {
        const auto now = Clock::now();
        if (now >= deadline) return;
        const auto slice = std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(10));
        pollfd waiting{fd, POLLIN, 0};
        const int ready =
            ::poll(&waiting, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
        if (ready < 0 && errno != EINTR) return;
        if (ready <= 0) continue;
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n > 0) {
            answers.take(buf.data(), static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        return;  // closed or reset
    }
}

}  // namespace

NetworkPrinter::NetworkPrinter(std::string address, std::uint16_t port, TransportDeadlines deadlines,
                               std::shared_ptr<PrinterStatusMemory> memory)
    : address_(std::move(address)),
      port_(port),
      deadlines_(deadlines),
      memory_(memory ? std::move(memory) : std::make_shared<PrinterStatusMemory>()) {}

Status NetworkPrinter::print(std::span<const std::uint8_t> document, std::stop_token stop) {
    std::vector<std::uint8_t> bytes(document.begin(), document.end());
    bytes.insert(bytes.end(), kStatusRequests.begin(), kStatusRequests.end());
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
    const std::string printer = fmt::format("{}:{}", address_, port_);
    const int expected = memory_->answers(printer);
    const int fd = session.socket().native_handle();
    StatusAnswers answers;
    Status delivered;
    if (expected > 0) {
        // It answered before: only its answer, read after every byte of the document, says it took them.
        read_answers(fd, deadline, expected, stop, answers);
        if (stop.stop_requested()) delivered = fail("yazici yazma timeout");
    } else {
        delivered = wait_until_delivered(fd, deadline, deadlines_.tcp_linger, stop, answers);
    }
    std::error_code ignored;
    session.socket().close(ignored);
    if (!delivered) return delivered;
    if (answers.count() > 0) memory_->answered(printer, answers.count());
    if (expected > 0 && answers.count() == 0) return fail(Error(kNoAnswer).context("yazici fisi almadi"));
    if (auto fault = status_fault(answers)) return fail(Error(*fault).context("yazici fisi almadi"));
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
    const std::string printer = fmt::format("{}:{}", address_, port_);
    const int expected = memory_->answers(printer);
    std::error_code ignored;
    session.socket().send(asio::buffer(kStatusRequests), MSG_NOSIGNAL, ignored);
    StatusAnswers answers;
    read_answers(session.socket().native_handle(), Clock::now() + deadlines_.tcp_probe_read,
                 expected > 0 ? expected : kStatusAnswers, stop, answers);
    session.socket().close(ignored);
    if (answers.count() > 0) memory_->answered(printer, answers.count());
    if (auto fault = status_fault(answers)) return fail(Error(*fault).context("yazici hazir degil"));
    // A printer that has never answered is ready when it takes the connection.
    if (expected > 0 && answers.count() == 0) return fail(Error(kNoAnswer).context("yazici hazir degil"));
    return {};
}

}  // namespace tavolin::printer
