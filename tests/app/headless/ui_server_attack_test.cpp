// Another local program attacks the UI server of the real program over loopback, without the token unless
// said; the page and the commands keep answering, and the program stays small.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/headless_process.hpp"
#include "tests/support/loopback_socket.hpp"

namespace {

using namespace std::chrono_literals;
using tavolin::test::closed_unanswered;
using tavolin::test::connect_loopback;
using tavolin::test::HeadlessProcess;
using tavolin::test::receive_until;
using tavolin::test::send_all;
using tavolin::test::TempHome;

class UiServerAttackTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(program_.wait_ready()) << program_.line(); }

    [[nodiscard]] std::uint16_t port() const { return static_cast<std::uint16_t>(program_.port()); }

    // One probe as the page makes it: a command and the page itself; its time in milliseconds, or a negative
    // number when either did not answer within the server's own 5 s I/O wait. The page itself waits longer; the
    // first probe stands behind the whole flood in the accept queue, which under sanitizers on a busy machine
    // has taken over 2 s.
    double probe() {
        const auto t0 = std::chrono::steady_clock::now();
        httplib::Client c("127.0.0.1", port());
        c.set_connection_timeout(5);
        c.set_read_timeout(5);
        c.set_default_headers({{"Authorization", "Bearer " + program_.token()}});
        auto command = c.Post("/ipc/invoke/updater_active", "{}", "application/json");
        auto page = c.Get("/");
        if (!command || command->status != 200 || command->body != R"({"ok":true})" || !page || page->status != 200) {
            return -1;
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }

    void expect_served_normally() {
        EXPECT_GE(probe(), 0.0);
        EXPECT_EQ(program_.invoke("updater_active"), nlohmann::ordered_json({{"ok", true}}));
    }

    // A line of the program's /proc status in bytes: "VmRSS:" now, "VmHWM:" the peak since it started.
    std::size_t status_bytes(std::string_view key) const {
        std::ifstream status("/proc/" + std::to_string(program_.pid()) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with(key)) return std::stoull(line.substr(key.size())) * 1024;
        }
        return 0;
    }
    std::size_t resident_bytes() const { return status_bytes("VmRSS:"); }

    TempHome home_;
    HeadlessProcess program_{TAVOLIN_HEADLESS_PATH, home_.path()};
};

TEST_F(UiServerAttackTest, SlowHeadersAndIdleConnectionsDoNotStarveTheUi) {
    std::vector<int> idle;
    for (int i = 0; i < 2000; ++i) {
        const int fd = connect_loopback(port());
        if (fd >= 0) idle.push_back(fd);
    }
    std::vector<int> slow;
    for (int i = 0; i < 64; ++i) {
        const int fd = connect_loopback(port());
        if (fd >= 0) slow.push_back(fd);
    }
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        // One header byte every 2 s on each slow connection, for as long as the probes run.
        const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(64, 'a');
        for (std::size_t at = 0; !done && at < head.size(); ++at) {
            for (const int fd : slow) ::send(fd, head.data() + at, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(100ms);
        }
    });

    std::vector<double> millis;
    int unanswered = 0;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
        const auto ms = probe();
        if (ms < 0) {
            ++unanswered;
        } else {
            millis.push_back(ms);
        }
        std::this_thread::sleep_for(100ms);
    }
    done = true;
    feeder.join();
    for (const int fd : idle) ::close(fd);
    for (const int fd : slow) ::close(fd);

    EXPECT_EQ(unanswered, 0);
    ASSERT_GT(millis.size(), 100u);
    const auto middle = millis.begin() + static_cast<std::ptrdiff_t>(millis.size() / 2);
    std::nth_element(millis.begin(), middle, millis.end());
    EXPECT_LT(*middle, 50.0);
    expect_served_normally();
}

TEST_F(UiServerAttackTest, MillionHeaderRequestsAreRefusedAndTheProgramStaysSmall) {
    std::atomic<std::size_t> peak{resident_bytes()};
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        while (!done) {
            peak = std::max(peak.load(), resident_bytes());
            std::this_thread::sleep_for(20ms);
        }
    });
    std::atomic<int> refused{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 16; ++i) {
        senders.emplace_back([&] {
            if (tavolin::test::million_header_head_refused(port())) ++refused;
        });
    }
    for (auto& t : senders) t.join();
    done = true;
    watcher.join();
    EXPECT_EQ(refused, 16);
#ifndef __SANITIZE_ADDRESS__
    // Under AddressSanitizer the shadow memory and the freed-block quarantine say nothing about the program's own use.
    EXPECT_LT(std::max(peak.load(), resident_bytes()), 80u * 1024 * 1024);
#endif
    expect_served_normally();
}

TEST_F(UiServerAttackTest, LargestBodiesAtOnceAreParsedWithoutCopiesOfThem) {
    // The largest body the server takes, one string as long as it can be: the shape every copy of the text
    // between the socket and the parsed arguments shows most. Its key is none the command table bounds (a note is).
    constexpr std::size_t body_bytes = 16 * 1024 * 1024;
    const std::string prefix = R"({"filler":")";
    const std::string body = prefix + std::string(body_bytes - prefix.size() - 2, 'a') + R"("})";
    ASSERT_EQ(body.size(), body_bytes);

    std::atomic<int> answered{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 16; ++i) {
        senders.emplace_back([&] {
            httplib::Client c("127.0.0.1", port());
            c.set_read_timeout(120);
            c.set_write_timeout(120);
            c.set_default_headers({{"Authorization", "Bearer " + program_.token()}});
            auto res = c.Post("/ipc/invoke/updater_active", body, "application/json");
            if (res && res->status == 200 && res->body == R"({"ok":true})") ++answered;
        });
    }
    for (auto& t : senders) t.join();
    EXPECT_EQ(answered, 16);
    const auto peak = status_bytes("VmHWM:");
    std::printf("resident peak with 16 bodies of 16 MB: %zu MB\n", peak / (1024 * 1024));
#ifndef __SANITIZE_ADDRESS__
    // The copies of old peaked at about 930 MB; the allocator's keep spreads the peak now from about 570 to 730 MB.
    EXPECT_LT(peak, 860u * 1024 * 1024);
#endif
    expect_served_normally();
}

TEST_F(UiServerAttackTest, OpenEventStreamsLeaveTheCommandsAnswering) {
    std::vector<int> streams;
    for (int i = 0; i < 64; ++i) {
        const int fd = connect_loopback(port());
        ASSERT_GE(fd, 0);
        send_all(fd, "GET /ipc/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                         "\r\nAuthorization: Bearer " + program_.token() + "\r\n\r\n");
        ASSERT_TRUE(receive_until(fd, "\r\n\r\n").starts_with("HTTP/1.1 200 OK")) << i;
        streams.push_back(fd);
    }
    for (int i = 0; i < 20; ++i) EXPECT_GE(probe(), 0.0) << i;
    for (const int fd : streams) ::close(fd);
    expect_served_normally();
}

}  // namespace
