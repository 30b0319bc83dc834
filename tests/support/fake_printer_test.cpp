#include "tests/support/fake_printer.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavolin::test {
namespace {

using namespace std::chrono_literals;

// A plain blocking client socket, closed on scope exit.
class Client {
public:
    Client() = default;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client() { close(); }

    // Connects to 127.0.0.1:PORT; on failure returns false with errno kept in error().
    bool connect(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return true;
        // Saved before close(), which may overwrite errno. close() also sets fd_ to -1, so the
        // destructor does not close the descriptor again.
        error_ = errno;
        close();
        return false;
    }

    // Loops because send() may take only part of the data. MSG_NOSIGNAL makes a connection the
    // printer has ended show up as false instead of a SIGPIPE that kills the test program.
    bool send_all(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    // What arrives within TIMEOUT; "" on time-out, std::nullopt when the peer has hung up.
    std::optional<std::string> receive(std::chrono::milliseconds timeout) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::string();
        char buf[256];
        ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
        // 0 is an orderly end and -1 an error such as a reset; both count as hung up, apart from
        // the "" of a time-out above.
        if (n <= 0) return std::nullopt;
        return std::string(buf, static_cast<size_t>(n));
    }

    // Reads until WANT bytes have arrived or TIMEOUT passed.
    std::string receive_bytes(std::size_t want, std::chrono::milliseconds timeout) {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // The cast cuts to whole milliseconds, so 0.4 ms left would become 0 and the loop
            // would spin. If the deadline passes after the loop's check, the value can be
            // negative, which poll() takes as no time limit. At least 1 ms avoids both.
            auto part = receive(std::max(left, 1ms));
            if (!part) break;
            got += *part;
        }
        return got;
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }
    int error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

// Gives each test a printer of its own, listening on a port the system picks. A failed ASSERT in
// SetUp keeps the test body from running against port 0.
class FakePrinterTest : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = printer_.start();
        ASSERT_NE(port_, 0);
    }

    FakePrinter printer_;
    std::uint16_t port_ = 0;
};

TEST_F(FakePrinterTest, RecordsTheBytesOfEachConnectionSeparatelyAndInOrder) {
    static constexpr char raw[] = "\x1b@Fi\x9f \x00 1\n\x1dV\x00";
    // The explicit length keeps both NUL bytes, 13 bytes in all; built from the bare pointer, the
    // string would end after 6.
    const std::string first(raw, sizeof(raw) - 1);  // with its NUL bytes
    const std::string second = "ikinci";
    {
        Client a;
        ASSERT_TRUE(a.connect(port_));
        ASSERT_TRUE(a.send_all(first.substr(0, 5)));
        // Waiting here makes the printer read the first 5 bytes before the other 8 are sent, so
        // the recording has to be joined from separate reads.
        ASSERT_TRUE(printer_.wait_for_bytes(5, 5s));
        ASSERT_TRUE(a.send_all(first.substr(5)));
        ASSERT_TRUE(printer_.wait_for_bytes(first.size(), 5s));
    }
    // Connects after a has closed, so the recordings stand in a known order. b stays open to the
    // end of the test, hence closed is false below.
    Client b;
    ASSERT_TRUE(b.connect(port_));
    ASSERT_TRUE(b.send_all(second));
    ASSERT_TRUE(printer_.wait_for_bytes(first.size() + second.size(), 5s));

    auto conns = printer_.connections();
    ASSERT_EQ(conns.size(), 2u);
    EXPECT_EQ(conns[0].bytes, first);
    EXPECT_EQ(conns[1].bytes, second);
    EXPECT_FALSE(conns[1].closed);
    EXPECT_EQ(printer_.bytes(), first + second);
    EXPECT_EQ(printer_.byte_count(), first.size() + second.size());
    EXPECT_EQ(printer_.connection_count(), 2u);
}

TEST_F(FakePrinterTest, BoundedWaitsGiveUpAtTheirTimeout) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(printer_.wait_for_connections(1, 20ms));
    EXPECT_FALSE(printer_.wait_for_bytes(1, 20ms));
    // The two waits take about 40 ms together; the bound of 1 s leaves room for a busy machine and
    // still catches a wait that ignores its time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST_F(FakePrinterTest, ADocumentCountsOnceItsPaperCutHasArrived) {
    Client client;
    ASSERT_TRUE(client.connect(port_));
    const std::string_view head = "\x1b@Kofte x1\n";
    ASSERT_TRUE(client.send_all(head));
    ASSERT_TRUE(printer_.wait_for_bytes(head.size(), 5s));
    EXPECT_FALSE(printer_.wait_for_documents(1, 20ms)) << "accepted and partly read, not yet whole";
    // Three line feeds and the three bytes of the cut. The length 6 is needed because the cut ends
    // in a NUL, which a plain literal would lose.
    ASSERT_TRUE(client.send_all(std::string("\n\n\n\x1d\x56\x00", 6)));
    EXPECT_TRUE(printer_.wait_for_documents(1, 5s));
    EXPECT_FALSE(printer_.wait_for_documents(2, 20ms));
    // A second document on the same connection counts too.
    ASSERT_TRUE(client.send_all(std::string("Ayran\n\x1d\x56\x00", 9)));
    EXPECT_TRUE(printer_.wait_for_documents(2, 5s));
}

TEST_F(FakePrinterTest, RefusedConnectionsFailUntilAcceptingAgainOnTheSamePort) {
    Client before;
    ASSERT_TRUE(before.connect(port_));
    // connect() can succeed while the connection still sits in the accept queue, and closing the
    // listener would drop it there. Once it is recorded, it has been accepted and can outlive the
    // switch to refuse.
    ASSERT_TRUE(printer_.wait_for_connections(1, 5s));

    printer_.set_mode(PrinterMode::refuse);
    EXPECT_EQ(printer_.mode(), PrinterMode::refuse);
    Client refused;
    EXPECT_FALSE(refused.connect(port_));
    EXPECT_EQ(refused.error(), ECONNREFUSED);
    // A connection made before stays and is still read.
    ASSERT_TRUE(before.send_all("x"));
    EXPECT_TRUE(printer_.wait_for_bytes(1, 5s));

    printer_.set_mode(PrinterMode::accept);
    EXPECT_EQ(printer_.port(), port_);
    Client after;
    ASSERT_TRUE(after.connect(port_));
    ASSERT_TRUE(after.send_all("y"));
    ASSERT_TRUE(printer_.wait_for_bytes(2, 5s));
    // The refused attempt left no recording, so the connection made after it has index 1.
    EXPECT_EQ(printer_.connection_count(), 2u);
    EXPECT_EQ(printer_.connections()[1].bytes, "y");
}

TEST_F(FakePrinterTest, CloseOnAcceptHangsUpAtOnce) {
    printer_.set_mode(PrinterMode::close_on_accept);
    Client c;
    ASSERT_TRUE(c.connect(port_));
    ASSERT_TRUE(printer_.wait_for_connections(1, 5s));
    EXPECT_EQ(c.receive(5s), std::nullopt);  // end of stream, not a time-out
    auto conns = printer_.connections();
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_TRUE(conns[0].closed);
    EXPECT_TRUE(conns[0].bytes.empty());
}

// Sends PAYLOAD with a short send time-out and small buffers; returns how much went out before it timed out.
std::size_t send_until_blocked(Client& c, const std::string& payload) {
    int small = 16 * 1024;
    ::setsockopt(c.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    timeval tv{0, 50'000};
    ::setsockopt(c.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    std::size_t sent = 0;
    while (sent < payload.size()) {
        ssize_t n = ::send(c.fd(), payload.data() + sent, payload.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    return sent;
}

TEST_F(FakePrinterTest, AStalledPrinterLetsTheSendersTimeoutFireAndReadsOnceAcceptingAgain) {
    Client c;
    ASSERT_TRUE(c.connect(port_));
    ASSERT_TRUE(c.send_all("a"));
    // The "a" must be read before the stall begins, or the byte count checked below would not be
    // settled at 1.
    ASSERT_TRUE(printer_.wait_for_bytes(1, 5s));

    // Stalled while the connection is open: nothing more is read.
    printer_.set_mode(PrinterMode::stall);
    // 8 MiB is meant to exceed what the socket buffers of both ends hold, so that the sender
    // blocks before all of it is out.
    const std::string payload(8 * 1024 * 1024, 'x');
    std::size_t sent = send_until_blocked(c, payload);
    EXPECT_LT(sent, payload.size());
    // An expired SO_SNDTIMEO is reported as EAGAIN. This still reads errno from the send() in
    // send_until_blocked, so put no call that may change it in between.
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(printer_.byte_count(), 1u);

    // A connection made while stalled is accepted but not read either.
    Client late;
    ASSERT_TRUE(late.connect(port_));
    ASSERT_TRUE(late.send_all("late"));
    ASSERT_TRUE(printer_.wait_for_connections(2, 5s));
    EXPECT_FALSE(printer_.wait_for_bytes(2, 20ms));

    printer_.set_mode(PrinterMode::accept);
    // The "a", the part of the payload that went out, and the 4 bytes of "late": with 3,000,000
    // sent, the wait is for 3,000,005.
    EXPECT_TRUE(printer_.wait_for_bytes(1 + sent + 4, 5s));
    auto conns = printer_.connections();
    ASSERT_EQ(conns.size(), 2u);
    EXPECT_EQ(conns[0].bytes.size(), 1 + sent);
    EXPECT_EQ(conns[1].bytes, "late");
}

TEST_F(FakePrinterTest, StatusQueriesAreAnsweredOncePerOccurrence) {
    // A new printer also answers DLE EOT 2. Without clearing that, the "no query" case would get a
    // reply.
    printer_.clear_status_replies();
    printer_.set_status_reply("\x10\x04\x01", "\x16");
    printer_.set_status_reply("\x10\x04\x04", "\x12");
    struct Case {
        std::string name;
        std::vector<std::string> sends;  // each waits until the printer has read the previous one
        std::string reply;
    };
    // Replies follow the order of the queries in the stream, not the order in which they were set:
    // "both queries" asks 4 before 1 and expects \x12 before \x16. The last case sends a query
    // without a reply and then an unfinished one.
    const std::vector<Case> cases = {
        {"whole query", {"\x10\x04\x01"}, "\x16"},
        {"after print data", {"\x1b@abc\x10\x04\x01"}, "\x16"},
        {"split over two reads", {"\x10\x04", "\x01"}, "\x16"},
        {"two queries at once", {"\x10\x04\x01\x10\x04\x01"}, "\x16\x16"},
        {"paper sensor query", {"\x10\x04\x04"}, "\x12"},
        {"both queries", {"\x10\x04\x04\x10\x04\x01"}, "\x12\x16"},
        {"no query", {"\x10\x04\x02", "\x10\x04"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client;
        ASSERT_TRUE(client.connect(port_));
        for (const auto& part : c.sends) {
            // The count covers all connections of earlier cases too, so the target is relative:
            // with 11 bytes recorded, a part of 3 waits for 14.
            std::size_t want = printer_.byte_count() + part.size();
            ASSERT_TRUE(client.send_all(part));
            ASSERT_TRUE(printer_.wait_for_bytes(want, 5s));
        }
        if (c.reply.empty()) {
            EXPECT_EQ(client.receive(20ms), "");
        } else {
            EXPECT_EQ(client.receive_bytes(c.reply.size(), 5s), c.reply);
            EXPECT_EQ(client.receive(20ms), "");  // and nothing more
        }
    }

    printer_.clear_status_replies();
    Client quiet;
    ASSERT_TRUE(quiet.connect(port_));
    // The query must have been read before silence means anything; otherwise the short wait could
    // end before the printer saw it.
    std::size_t want = printer_.byte_count() + 3;
    ASSERT_TRUE(quiet.send_all("\x10\x04\x01"));
    ASSERT_TRUE(printer_.wait_for_bytes(want, 5s));
    EXPECT_EQ(quiet.receive(20ms), "");
}

TEST(FakePrinterStartTest, StartsOnAGivenPortAndStopsIdempotently) {
    std::uint16_t port = 0;
    {
        FakePrinter first;
        port = first.start();
        ASSERT_NE(port, 0);
        // Stopped twice here and once more when first is destroyed, which the printer has to bear.
        // The port number outlives it for second to listen on.
        first.stop();
        first.stop();
        Client c;
        EXPECT_FALSE(c.connect(port));
    }
    FakePrinter second;
    ASSERT_EQ(second.start(port), port);
    Client c;
    ASSERT_TRUE(c.connect(port));
    ASSERT_TRUE(c.send_all("ok"));
    EXPECT_TRUE(second.wait_for_bytes(2, 5s));
}

TEST(FakePrinterStartTest, StartingRefusedKeepsThePortForLater) {
    FakePrinter printer;
    printer.set_mode(PrinterMode::refuse);
    // Even a printer that starts out refusing reports a port, and the later switch to accept must
    // listen on that same one.
    std::uint16_t port = printer.start();
    ASSERT_NE(port, 0);
    Client refused;
    EXPECT_FALSE(refused.connect(port));
    printer.set_mode(PrinterMode::accept);
    Client c;
    EXPECT_TRUE(c.connect(port));
}

}  // namespace
}  // namespace tavolin::test
