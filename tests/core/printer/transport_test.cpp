#include "core/printer/transport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/printer/transport_dry_run.hpp"
#include "core/printer/transport_network.hpp"
#include "tests/support/fake_printer.hpp"

namespace tavolin::printer {
namespace {

using namespace std::chrono_literals;
using test::FakePrinter;
using test::kStatusRequests;
using test::PrinterMode;

TEST(TransportDefaults, AreTheProductionDeadlines) {
    const TransportDeadlines d;
    EXPECT_EQ(d.usb_open, 15s);
    EXPECT_EQ(d.usb_write, 15s);
    EXPECT_EQ(d.usb_probe, 15s);
    EXPECT_EQ(d.tcp_connect, 3s);
    EXPECT_EQ(d.tcp_write, 10s);
    EXPECT_EQ(d.tcp_linger, 1s);
    EXPECT_EQ(d.tcp_probe_read, 300ms);
    // The write deadline grows by a second for each 64 KiB of the document.
    EXPECT_EQ(tcp_write_deadline(d, 0), 10s);
    EXPECT_EQ(tcp_write_deadline(d, 64 * 1024), 11s);
    EXPECT_EQ(tcp_write_deadline(d, 32 * 1024), 10'500ms);
    EXPECT_EQ(tcp_write_deadline(d, 1'100'000), 26'784ms);
    EXPECT_EQ(deadline_seconds(15s), "15");
    EXPECT_EQ(deadline_seconds(250ms), "0.25");
}

TEST(ParseUsbId, ReadsHexWithOptionalPrefixAndSign) {
    struct Case {
        std::optional<std::string> text;
        std::optional<std::uint16_t> want;
    };
    const std::vector<Case> cases = {
        {"0x04b8", 0x04B8},     {"04B8", 0x04B8},
        {"4b8", 0x04B8},        {"+4b8", 0x04B8},
        {"000004b8", 0x04B8},   {" 0X04b8 ", 0x04B8},
        {"0xffff", 0xFFFF},     {"0x", std::nullopt},
        {"", std::nullopt},     {"+", std::nullopt},
        {"-1", std::nullopt},   {"0x1FFFF", std::nullopt},
        {"04g8", std::nullopt}, {std::nullopt, std::nullopt},
        {"0x+4b8", 0x04B8},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_usb_id(c.text), c.want) << c.text.value_or("(none)");
}

TEST(BuildPrinter, ChoosesTheTransportByLowerCasedType) {
    struct Case {
        config::PrinterConfig config;
        std::string want;  // kind, or "!" + error text
    };
    auto usb = [](std::string type, std::optional<std::string> vid, std::optional<std::string> pid) {
        return config::PrinterConfig{std::move(type), std::nullopt, 9100, std::move(vid), std::move(pid)};
    };
    auto net = [](std::string type, std::optional<std::string> address) {
        return config::PrinterConfig{std::move(type), std::move(address), 9100, std::nullopt, std::nullopt};
    };
    const std::vector<Case> cases = {
        {usb("USB", "0x04B8", "0202"), "usb"},
        {usb("usb", " 0x04b8 ", "0x0202"), "usb"},
        {usb("usb", std::nullopt, std::nullopt), "!USB yazici icin gecerli VID sart (orn. 0x04b8)"},
        {usb("usb", "zz", "0x0202"), "!USB yazici icin gecerli VID sart (orn. 0x04b8)"},
        {usb("usb", "0x04b8", std::nullopt), "!USB yazici icin gecerli PID sart (orn. 0x0202)"},
        {usb("usb ", "0x04b8", "0x0202"), "!bilinmeyen yazici tipi: usb "},
        {net("Tcp", "10.0.0.5"), "network"},
        {net("network", ""), "network"},
        {net("NETWORK", std::nullopt), "!network yazici icin 'address' sart"},
        {net("Console", std::nullopt), "dry_run"},
        {net("dryrun", std::nullopt), "dry_run"},
        {net("DRY_RUN", std::nullopt), "dry_run"},
        {net("SERIAL", std::nullopt), "!bilinmeyen yazici tipi: serial"},
        {net("", std::nullopt), "!bilinmeyen yazici tipi: "},
    };
    for (const auto& c : cases) {
        auto built = build_printer(c.config);
        if (c.want.starts_with('!')) {
            ASSERT_FALSE(built) << c.config.type;
            EXPECT_EQ(built.error().full(), c.want.substr(1)) << c.config.type;
        } else {
            ASSERT_TRUE(built) << c.config.type << ": " << built.error().full();
            EXPECT_EQ((*built)->kind(), c.want) << c.config.type;
        }
    }
}

TEST(DryRun, DecodesPc857BackToText) {
    // 0x9E is Ş in PC857, 0xB3 a box-drawing character with no letter behind it.
    const std::vector<std::uint8_t> bytes = {'A', 0x9E, '\r', '\n', 0xB3, 0x1B, '@'};
    EXPECT_EQ(dry_run_text(bytes), "A\xC5\x9E\n\xEF\xBF\xBD\x1B@");
    DryRunPrinter printer;
    EXPECT_TRUE(printer.print(bytes, {}));
    EXPECT_TRUE(printer.probe({}));
}

class NetworkPrinterTest : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = fake_.start();
        ASSERT_NE(port_, 0);
    }
    void TearDown() override { fake_.stop(); }

    NetworkPrinter printer(TransportDeadlines d = {}) { return NetworkPrinter("127.0.0.1", port_, d); }
    // Deadlines that do not grow with the document, for the tests of a deadline that must pass.
    static TransportDeadlines fixed(std::chrono::milliseconds write) {
        TransportDeadlines d;
        d.tcp_write = write;
        d.tcp_write_bytes_per_second = std::numeric_limits<std::size_t>::max();
        return d;
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    FakePrinter fake_;
    std::uint16_t port_ = 0;
};

TEST_F(NetworkPrinterTest, SendsTheStreamExactlyOnOneConnectionAndCloses) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 70'000; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7));
    auto p = printer();
    ASSERT_TRUE(p.print(bytes, {}));
    ASSERT_TRUE(fake_.wait_for_bytes(bytes.size(), 5s));
    auto conns = fake_.connections();
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_EQ(conns[0].bytes, std::string(bytes.begin(), bytes.end()) + kStatusRequests);

    // An empty stream still connects and ends cleanly.
    ASSERT_TRUE(p.print({}, {}));
    ASSERT_TRUE(fake_.wait_for_connections(2, 5s));
    ASSERT_TRUE(fake_.wait_for_bytes(bytes.size() + 2 * kStatusRequests.size(), 5s));
    EXPECT_EQ(fake_.connections()[1].bytes, kStatusRequests);
}

TEST_F(NetworkPrinterTest, RefusedConnectionNamesTheAddressAndTheSystemReason) {
    fake_.set_mode(PrinterMode::refuse);
    auto p = printer();
    auto printed = p.print(std::vector<std::uint8_t>{'x'}, {});
    ASSERT_FALSE(printed);
    EXPECT_EQ(printed.error().full(), "yazici baglanamadi: " + address() + ": Connection refused");
    auto probed = p.probe({});
    ASSERT_FALSE(probed);
    EXPECT_EQ(probed.error().message(), "yazici baglanamadi: " + address());
}

TEST_F(NetworkPrinterTest, StalledPrinterFailsAtTheWriteDeadline) {
    fake_.set_mode(PrinterMode::stall);
    auto p = printer(fixed(200ms));
    // More than loopback buffers hold, so the writes must wait for a reader that never comes.
    const std::vector<std::uint8_t> bytes(64 * 1024 * 1024, 'x');
    const auto start = std::chrono::steady_clock::now();
    auto printed = p.print(bytes, {});
    ASSERT_FALSE(printed);
    EXPECT_EQ(printed.error().full(), "yazici yazma timeout");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(NetworkPrinterTest, AbandonedWriteReturnsPromptly) {
    fake_.set_mode(PrinterMode::stall);
    auto p = printer();
    std::stop_source stop;
    std::thread stopper([&] {
        ASSERT_TRUE(fake_.wait_for_connections(1, 5s));
        std::this_thread::sleep_for(50ms);
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    auto printed = p.print(std::vector<std::uint8_t>(64 * 1024 * 1024, 'x'), stop.get_token());
    stopper.join();
    EXPECT_FALSE(printed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// Runs one print on its own thread with a stop requested `stop_after` later. When the print has not returned
// 5 s after that, the test fails and the printer is stopped, which ends the send so the thread can be joined.
std::optional<Status> print_stopped_after(NetworkPrinter& p, const std::vector<std::uint8_t>& bytes,
                                          std::optional<std::chrono::microseconds> stop_after, FakePrinter& fake) {
    std::stop_source stop;
    std::promise<Status> promise;
    auto result = promise.get_future();
    std::thread sender([&] { promise.set_value(p.print(bytes, stop.get_token())); });
    if (stop_after) {
        const auto until = std::chrono::steady_clock::now() + *stop_after;
        while (std::chrono::steady_clock::now() < until) {
        }
        stop.request_stop();
    }
    const bool returned = result.wait_for(5s) == std::future_status::ready;
    if (!returned) fake.stop();
    sender.join();
    if (!returned) return std::nullopt;
    return result.get();
}

TEST_F(NetworkPrinterTest, AStopOrDeadlineBetweenTwoPartialWritesStillEndsTheSend) {
    // The first writes into a stalled printer's connection complete one after another until its buffers are
    // full; an end that lands while the next write's completion is queued must not be lost.
    const std::vector<std::uint8_t> bytes(8 * 1024 * 1024, 'x');
    struct Case {
        const char* name;
        bool by_stop;
    };
    for (const Case c : {Case{"stop", true}, Case{"write deadline", false}}) {
        for (int i = 0; i < 60; ++i) {
            FakePrinter stalled;
            const auto port = stalled.start();
            ASSERT_NE(port, 0);
            stalled.set_mode(PrinterMode::stall);
            NetworkPrinter p("127.0.0.1", port, fixed(c.by_stop ? 60'000ms : std::chrono::milliseconds(1 + i % 3)));
            auto printed = print_stopped_after(
                p, bytes, c.by_stop ? std::optional(std::chrono::microseconds(i * 25)) : std::nullopt, stalled);
            ASSERT_TRUE(printed) << c.name << " " << i << ": the send did not end within 5 s";
            EXPECT_FALSE(*printed) << c.name << " " << i;
        }
    }
}

TEST_F(NetworkPrinterTest, PrinterHangingUpIsAWriteError) {
    fake_.set_mode(PrinterMode::close_on_accept);
    auto p = printer();
    auto printed = p.print(std::vector<std::uint8_t>(64 * 1024 * 1024, 'x'), {});
    ASSERT_FALSE(printed);
    EXPECT_EQ(printed.error().message(), "yazici yazma hatasi");
    ASSERT_EQ(printed.error().causes().size(), 1u);
    const std::string cause = printed.error().causes()[0];
    EXPECT_TRUE(cause == "Connection reset by peer" || cause == "Broken pipe") << cause;
}

// Bytes the system took are not yet printed: the printer must take them all and end the connection cleanly.
TEST_F(NetworkPrinterTest, APrintCountsOnlyWhenThePrinterTookEveryByteAndClosedCleanly) {
    struct Case {
        const char* name;
        PrinterMode mode;
        std::size_t size;
        std::chrono::milliseconds write;   // fixed write deadline
        std::chrono::milliseconds linger;  // quiet time after the last acknowledgement that counts as printed
        std::vector<std::string> want;     // empty: printed; else any of these texts
    };
    const std::string refused_handshake = "yazici baglanti timeout: " + address();
    // Where the printer's own answer (its close or its reset) decides, the deadlines are far beyond it: the fake
    // printer's thread may be held up on a loaded machine, and a reset that comes after the linger would read as
    // printed. Where a deadline decides, it is short.
    const std::vector<Case> cases = {
        {"reads and closes", PrinterMode::accept, 4'000, 10s, 5s, {}},
        // The reset lands before the sending side is shut down or after it: either way it is named.
        {"resets after 64 bytes",
         PrinterMode::reset_after_64,
         4'000,
         10s,
         5s,
         {"yazici yazma hatasi: Connection reset by peer", "yazici yazma hatasi: Broken pipe"}},
        {"never reads a large ticket", PrinterMode::stall, 1'100'000, 1'500ms, 300ms, {"yazici yazma timeout"}},
        {"never completes the handshake", PrinterMode::backlog_full, 10, 1'500ms, 300ms, {refused_handshake}},
    };
    for (const auto& c : cases) {
        fake_.set_mode(c.mode);
        TransportDeadlines d = fixed(c.write);
        d.tcp_connect = 500ms;
        d.tcp_linger = c.linger;
        auto p = printer(d);
        const auto start = std::chrono::steady_clock::now();
        auto printed = p.print(std::vector<std::uint8_t>(c.size, 'x'), {});
        const auto took = std::chrono::steady_clock::now() - start;
        if (c.want.empty()) {
            EXPECT_TRUE(printed) << c.name << ": " << printed.error().full();
        } else {
            ASSERT_FALSE(printed) << c.name;
            EXPECT_NE(std::find(c.want.begin(), c.want.end(), printed.error().full()), c.want.end())
                << c.name << ": " << printed.error().full();
        }
        // The printer's close or reset ends the wait long before the linger, a short deadline on time; with room
        // for a loaded machine.
        EXPECT_LT(took, 4s) << c.name;
        fake_.set_mode(PrinterMode::accept);
    }
}

TEST_F(NetworkPrinterTest, APrinterThatKeepsTheConnectionOpenIsDoneAfterTheLinger) {
    // Every byte is acknowledged but the printer never closes its side: the linger ends the wait.
    fake_.set_mode(PrinterMode::stall);
    TransportDeadlines d = fixed(5s);
    d.tcp_linger = 200ms;
    auto p = printer(d);
    const auto start = std::chrono::steady_clock::now();
    auto printed = p.print(std::vector<std::uint8_t>(100, 'x'), {});
    EXPECT_TRUE(printed) << printed.error().full();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST_F(NetworkPrinterTest, APrinterThatHasAnsweredTheStatusRequestMustAnswerAfterEveryTicket) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> replies;  // over the ready printer's
        bool stall;
        std::string want;  // empty: printed
    };
    const std::vector<Case> cases = {
        {"answers ready", {}, false, ""},
        {"accepts and never reads", {}, true, "yazici fisi almadi: durum sorusuna cevap vermedi"},
        {"offline", {{"\x10\x04\x01", "\x1a"}}, false, "yazici fisi almadi: yazici cevrim disi"},
        {"cover open",
         {{"\x10\x04\x01", "\x1a"}, {"\x10\x04\x02", "\x16"}},
         false,
         "yazici fisi almadi: yazicinin kapagi acik"},
        {"paper out", {{"\x10\x04\x04", "\x72"}}, false, "yazici fisi almadi: yazicida kagit yok"},
        {"ready again", {}, false, ""},
    };
    auto p = printer(fixed(1'500ms));
    // The first ticket is answered: from then on the printer must answer every one.
    ASSERT_TRUE(p.print(std::vector<std::uint8_t>(100, 'x'), {}));
    for (const auto& c : cases) {
        for (const auto& [request, reply] : c.replies) fake_.set_status_reply(request, reply);
        if (c.stall) fake_.set_mode(PrinterMode::stall);
        auto printed = p.print(std::vector<std::uint8_t>(100, 'x'), {});
        if (c.want.empty()) {
            EXPECT_TRUE(printed) << c.name << ": " << printed.error().full();
        } else {
            ASSERT_FALSE(printed) << c.name;
            EXPECT_EQ(printed.error().full(), c.want) << c.name;
        }
        fake_.set_mode(PrinterMode::accept);
        fake_.set_status_reply("\x10\x04\x01", "\x12");
        fake_.set_status_reply("\x10\x04\x02", "\x12");
        fake_.set_status_reply("\x10\x04\x04", "\x12");
    }
}

TEST_F(NetworkPrinterTest, APrinterThatNeverAnswersIsJudgedByTheConnection) {
    fake_.clear_status_replies();
    TransportDeadlines d = fixed(5s);
    d.tcp_linger = 100ms;
    d.tcp_probe_read = 50ms;
    auto p = printer(d);
    EXPECT_TRUE(p.print(std::vector<std::uint8_t>(100, 'x'), {}));
    EXPECT_TRUE(p.probe({}));
    fake_.set_mode(PrinterMode::stall);
    auto printed = p.print(std::vector<std::uint8_t>(100, 'x'), {});
    EXPECT_TRUE(printed) << printed.error().full();
}

TEST_F(NetworkPrinterTest, ProbeIsReadyOnlyWhenAPrinterThatAnswersDoesSo) {
    TransportDeadlines d;
    d.tcp_probe_read = 200ms;
    auto shared = std::make_shared<PrinterStatusMemory>();
    NetworkPrinter p("127.0.0.1", port_, d, shared);
    ASSERT_TRUE(p.probe({}));
    ASSERT_TRUE(fake_.wait_for_bytes(kStatusRequests.size(), 5s));
    EXPECT_EQ(fake_.connections()[0].bytes, kStatusRequests);
    EXPECT_EQ(shared->answers("127.0.0.1:" + std::to_string(port_)), 3);

    fake_.set_status_reply("\x10\x04\x01", "\x1a");
    auto offline = p.probe({});
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error().full(), "yazici hazir degil: yazici cevrim disi");

    // A printer object built anew for the same printer remembers that it answers.
    fake_.clear_status_replies();
    NetworkPrinter rebuilt("127.0.0.1", port_, d, shared);
    auto silent = rebuilt.probe({});
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().full(), "yazici hazir degil: durum sorusuna cevap vermedi");
}

}  // namespace
}  // namespace tavolin::printer
