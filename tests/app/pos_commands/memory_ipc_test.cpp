// Large requests, refused or not, must not leave the program holding their memory: what the requests took goes
// back to the system once they are answered. Twenty thousand requests of a mebibyte each, spread over four clients.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/pos_commands/reliability_fixture.hpp"
#include "tests/support/headless_process.hpp"

namespace {

using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;

// The resident size of a process in KiB, from the kernel's own accounting.
long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

TEST(MemoryIpc, TwentyThousandRequestsOfAMebibyteLeaveTheResidentSizeWithinTwiceTheStart) {
    TempHome home;
    tavolin::test::seed_floor(home.path());
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();
    // Warmed up first, so that the start counts the program's own caches and threads.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(program.invoke("pos_ar_list_accounts").contains("ok"));
    const long start = resident_kib(program.pid());
    ASSERT_GT(start, 0);

    const std::string big(1 << 20, 'a');
    const std::vector<std::string> bodies = {
        R"({"input":{"name":")" + big + R"(","phone":null,"note":null}})",
        R"({"sessionId":1,"note":")" + big + R"(","remindAt":null})",
        R"({"id":")" + big + R"("})",
    };
    const char* commands[] = {"pos_ar_create_account", "pos_set_session_note", "pos_cart_resume"};
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own allocator takes the place of the system's (whose setting is what is tested here) and
    // maps and poisons each large block afresh, many times slower: a tenth of the requests keeps the sanitizer
    // run within its time.
    constexpr int kRequests = 2'000;
#else
    constexpr int kRequests = 20'000;
#endif
    constexpr int kClients = 4;
    std::atomic<int> next{0};
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < kClients; ++t) {
        clients.emplace_back([&] {
            httplib::Client client("127.0.0.1", program.port());
            client.set_read_timeout(60);
            client.set_keep_alive(true);
            // As a browser does: a small request's last segment is not held back waiting for an acknowledgement.
            client.set_tcp_nodelay(true);
            client.set_default_headers({{"Authorization", "Bearer " + program.token()}});
            for (int i = next++; i < kRequests; i = next++) {
                const auto k = static_cast<std::size_t>(i) % bodies.size();
                auto res = client.Post(std::string("/ipc/invoke/") + commands[k], bodies[k], "application/json");
                if (res && res->status == 200) ++answered;
            }
        });
    }
    for (auto& c : clients) c.join();
    EXPECT_EQ(answered.load(), kRequests);

    const long after = resident_kib(program.pid());
    EXPECT_LE(after, 2 * start) << "start " << start << " KiB, after " << after << " KiB";
}

}  // namespace
