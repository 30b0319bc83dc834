// Starts the built program the way a test harness would and talks to it over loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads from `fd` until `stop` says so, EOF, or the deadline.
std::string read_until(int fd, std::chrono::steady_clock::time_point deadline,
                       const std::function<bool(const std::string&)>& stop) {
    std::string got;
    char buf[4096];
    while (!stop(got)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        const auto n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// Waits for the child's exit status without blocking past the deadline.
std::optional<int> wait_exit(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

class Headless {
public:
    explicit Headless(const fs::path& home) {
        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> env = {"HOME=" + home.string(),
                                        "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                        "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                        "XDG_CACHE_HOME=" + (home / ".cache").string(),
                                        "XDG_RUNTIME_DIR=" + (home / "run").string(),
                                        "PATH=/usr/bin:/bin"};
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = TAVOLIN_HEADLESS_PATH;
        char* argv[] = {program.data(), nullptr};
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Headless() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
    }

    pid_t pid() const { return pid_; }
    int out() const { return out_; }
    int err() const { return err_; }
    std::optional<int> stop(int signal) {
        ::kill(pid_, signal);
        auto status = wait_exit(pid_, std::chrono::steady_clock::now() + 20s);
        exited_ = status.has_value();
        return status;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool exited_ = false;
};

class HeadlessTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavolin-headless-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        home_ = pattern;
    }
    void TearDown() override { fs::remove_all(home_); }
    fs::path home_;
};

TEST_P(HeadlessTest, PrintsItsAddressAnswersCommandsAndStopsCleanlyOnSignal) {
    Headless program(home_);
    ASSERT_GT(program.pid(), 0);

    const auto line = read_until(program.out(), std::chrono::steady_clock::now() + 30s,
                                 [](const std::string& s) { return s.find('\n') != std::string::npos; });
    std::smatch m;
    const std::regex shape(R"(Tavolin UI: (http://127\.0\.0\.1:([0-9]+)/\?t=([0-9a-f]{64}))\n)");
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    const std::string address = m[1];
    const int port = std::stoi(m[2]);
    const std::string token = m[3];

    const fs::path folder = home_ / ".config/Tavolin/Vodadez/config";
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder / "ui-address").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream file(folder / "ui-address");
    std::string written;
    std::getline(file, written);
    EXPECT_EQ(written, address);

    {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(10);
        client.set_default_headers({{"Authorization", "Bearer " + token}});
        auto res = client.Post("/ipc/invoke/updater_active", "{}", "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(nlohmann::json::parse(res->body), nlohmann::json({{"ok", true}}));
        auto unknown = client.Post("/ipc/invoke/updater_activ", "{}", "application/json");
        ASSERT_TRUE(unknown);
        EXPECT_NE(unknown->body.find("updater_activ"), std::string::npos);

        httplib::Client stranger("127.0.0.1", port);
        auto refused = stranger.Post("/ipc/invoke/updater_active", "{}", "application/json");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 401);
    }

    const auto status = program.stop(GetParam());
    ASSERT_TRUE(status) << "still running after the signal";
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);

    // The token was printed once and nowhere else.
    const auto eof = [](const std::string&) { return false; };
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    EXPECT_EQ(read_until(program.out(), deadline, eof), "");
    EXPECT_EQ(read_until(program.err(), deadline, eof).find(token), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, HeadlessTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "sigterm" : "sigint"; });

}  // namespace
