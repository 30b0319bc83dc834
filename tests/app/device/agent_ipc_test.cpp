// The print agent's commands and status events as the settings screen meets them: the real program in a private
// home, paired over loopback against the scripted cloud.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/fake_cloud.hpp"
#include "tests/support/headless_process.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;
using tavolin::test::Answer;
using tavolin::test::FakeCloud;
using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;

// The program's event stream, read on a thread of its own until the object goes.
class EventReader {
public:
    EventReader(int port, const std::string& token) : client_("127.0.0.1", port) {
        client_.set_bearer_token_auth(token);
        client_.set_read_timeout(60);
        thread_ = std::thread([this] {
            client_.Get(
                "/ipc/events",
                [this](const httplib::Response&) {
                    std::lock_guard lock(mu_);
                    connected_ = true;
                    cv_.notify_all();
                    return true;
                },
                [this](const char* data, std::size_t len) {
                    std::lock_guard lock(mu_);
                    seen_.append(data, len);
                    cv_.notify_all();
                    return !done_;
                });
        });
    }
    ~EventReader() {
        {
            std::lock_guard lock(mu_);
            done_ = true;
        }
        client_.stop();
        thread_.join();
    }

    bool wait_connected() {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, 10s, [&] { return connected_; });
    }

    // The data of the `n`-th (from 1) frame of this event, waited for up to 10 s; empty when it did not come.
    std::string wait_for(const std::string& event, std::size_t n) {
        std::unique_lock lock(mu_);
        std::string found;
        cv_.wait_for(lock, 10s, [&] {
            std::size_t count = 0;
            std::size_t at = 0;
            const std::string head = "event: " + event + "\ndata: ";
            while ((at = seen_.find(head, at)) != std::string::npos) {
                const std::size_t begin = at + head.size();
                const std::size_t end = seen_.find("\n\n", begin);
                if (end == std::string::npos) break;
                if (++count == n) {
                    found = seen_.substr(begin, end - begin);
                    return true;
                }
                at = end;
            }
            return false;
        });
        return found;
    }

private:
    httplib::Client client_;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::string seen_;
    bool connected_ = false;
    bool done_ = false;
};

json read_config(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str(), nullptr, false);
}

ordered_json pair_with(HeadlessProcess& program, FakeCloud& cloud, const std::string& base) {
    cloud.script("POST", "/api/v1/device/authorize",
                 Answer::json(200, {{"deviceCode", "dev-1"},
                                    {"userCode", "ABCD-EFGH"},
                                    {"verificationUri", base + "/device"},
                                    {"verificationUriComplete", base + "/device?code=ABCD-EFGH"},
                                    {"interval", 1},
                                    {"expiresIn", 600}}));
    cloud.script("POST", "/api/v1/device/token",
                 Answer::json(200, {{"deviceToken", "tok-agent"}, {"apiBase", base}, {"tenantId", 7}}));
    const auto started = program.invoke("pos_device_login_start", {{"host", base}});
    if (!started.contains("ok")) return started;
    return program.invoke("pos_device_login_poll");
}

TEST(AgentIpc, StatusPauseResumeAndRestartOverTheRealProgram) {
    FakeCloud cloud;
    const std::string base = cloud.start();
    ASSERT_FALSE(base.empty());
    TempHome home;
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();

    // A fresh device: stopped, the seven members in their order, and nothing counted yet.
    EXPECT_EQ(program.invoke("get_status").dump(),
              R"({"ok":{"state":{"state":"stopped"},"api_connected":false,"last_poll_at":null,)"
              R"("last_poll_error":null,"printer_ready":false,"last_printer_error":null,"has_config":false}})");
    EXPECT_EQ(program.invoke("get_stats").dump(),
              R"({"ok":{"jobs_printed_today":0,"jobs_failed_today":0,"jobs_printed_total":0,)"
              R"("jobs_failed_total":0,"agent_started_at":null}})");
    EXPECT_EQ(program.invoke("get_recent_jobs", {{"limit", 20}}).dump(), R"({"ok":[]})");
    EXPECT_TRUE(program.invoke("get_recent_jobs", {{"limit", "20"}}).contains("err"));

    // Paired after the start, the agent shows itself working.
    const auto paired = pair_with(program, cloud, base);
    ASSERT_TRUE(paired.contains("ok")) << paired.dump();
    ASSERT_EQ(paired["ok"]["status"], "done") << paired.dump();
    auto status = program.invoke("get_status");
    ASSERT_TRUE(status.contains("ok")) << status.dump();
    EXPECT_EQ(status["ok"]["state"]["state"], "running") << status.dump();
    EXPECT_TRUE(status["ok"]["state"]["since"].get<std::string>().ends_with("Z"));
    EXPECT_EQ(status["ok"]["has_config"], true);
    const auto config_file = program.data_dir() / "config.json";
    EXPECT_EQ(read_config(config_file)["paused"], false);

    EventReader events(program.port(), program.token());
    ASSERT_TRUE(events.wait_connected());
    EXPECT_EQ(program.invoke("pause_agent").dump(), R"({"ok":null})");
    const std::string paused = events.wait_for("agent:status-changed", 1);
    ASSERT_FALSE(paused.empty());
    EXPECT_TRUE(paused.starts_with(R"({"state":{"state":"paused","since":")")) << paused;
    EXPECT_TRUE(paused.ends_with(R"("has_config":true})")) << paused;
    EXPECT_EQ(read_config(config_file)["paused"], true);
    EXPECT_EQ(program.invoke("get_status")["ok"]["state"]["state"], "paused");

    EXPECT_EQ(program.invoke("resume_agent").dump(), R"({"ok":null})");
    const std::string resumed = events.wait_for("agent:status-changed", 2);
    EXPECT_TRUE(resumed.starts_with(R"({"state":{"state":"running","since":")")) << resumed;
    EXPECT_EQ(read_config(config_file)["paused"], false);

    EXPECT_EQ(program.invoke("restart_agent").dump(), R"({"ok":null})");
    EXPECT_EQ(program.invoke("get_status")["ok"]["state"]["state"], "running");

    ASSERT_TRUE(program.stop(SIGTERM));
}

TEST(AgentIpc, ALockedScreenRefusesNoneOfTheSix) {
    TempHome home;
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();
    // The first cashier turns the PIN on; locking leaves nobody logged in.
    const auto made = program.invoke("pos_staff_create", {{"name", "Mudur"}, {"pin", "2468"}, {"role", "yonetici"}});
    ASSERT_TRUE(made.contains("ok")) << made.dump();
    ASSERT_EQ(program.invoke("pos_staff_lock").dump(), R"({"ok":null})");
    ASSERT_EQ(program.invoke("pos_pin_required").dump(), R"({"ok":true})");
    ASSERT_EQ(program.invoke("pos_audit_log_list", {{"limit", 5}}),
              ordered_json({{"err", "Ekran kilitli. Devam etmek için PIN ile giriş yapın."}}));

    for (const char* name :
         {"get_status", "get_stats", "get_recent_jobs", "pause_agent", "resume_agent", "restart_agent"}) {
        const auto answer = program.invoke(name);
        EXPECT_TRUE(answer.contains("ok")) << name << ": " << answer.dump();
    }
    ASSERT_TRUE(program.stop(SIGTERM));
}

}  // namespace
