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

#include "tests/support/event_reader.hpp"
#include "tests/support/fake_cloud.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/headless_process.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;
using tavolin::test::Answer;
using tavolin::test::EventReader;
using tavolin::test::FakeCloud;
using tavolin::test::FakePrinter;
using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;

// The last argument turns parse exceptions off: an absent or half-written file gives a discarded
// value instead of throwing here.
json read_config(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str(), nullptr, false);
}

// Pairs in one go: the token path is scripted to grant at once, so a single poll finishes the
// login. The grant's apiBase is the fake cloud's own address, which keeps the agent's later
// requests on the same server. Callers must check the answer for the status "done".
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
    // A failed start is handed back as it is, so the caller's assertion prints its reason and not
    // that of a poll without a login.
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

    // A fresh device: stopped once the runner has looked for a configuration, the seven members in their order,
    // and nothing counted yet.
    for (int i = 0; i < 500 && program.invoke("get_stats")["ok"]["agent_started_at"].is_null(); ++i) {
        // At most 500 rounds of 10 ms, about five seconds plus the calls themselves. If the runner
        // has not started by then, the checks below fail instead of the test hanging.
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(program.invoke("get_status").dump(),
              R"({"ok":{"state":{"state":"stopped"},"api_connected":false,"last_poll_at":null,)"
              R"("last_poll_error":null,"printer_ready":false,"last_printer_error":null,"has_config":false}})");
    const auto stats = program.invoke("get_stats");
    EXPECT_TRUE(stats["ok"]["agent_started_at"].get<std::string>().ends_with("Z")) << stats.dump();
    // The start time comes from the real clock, so only its ending is checked. It is taken out
    // before the counters are compared as exact text.
    auto counters = stats["ok"];
    counters.erase("agent_started_at");
    EXPECT_EQ(counters.dump(),
              R"({"jobs_printed_today":0,"jobs_failed_today":0,"jobs_printed_total":0,"jobs_failed_total":0})");
    EXPECT_EQ(program.invoke("get_recent_jobs", {{"limit", 20}}).dump(), R"({"ok":[]})");
    // A limit sent as text comes back as an "err" answer through the real program too.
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
    // Read from disk, not asked of the program: this is the starting value for the two changes of
    // the flag below.
    EXPECT_EQ(read_config(config_file)["paused"], false);

    // Connected before the pause, or its event could pass with nobody listening. It is opened
    // after the pairing, so the first status event waited for is the pause and the second the
    // resume.
    EventReader events(program.port(), program.token());
    ASSERT_TRUE(events.wait_connected());
    EXPECT_EQ(program.invoke("pause_agent").dump(), R"({"ok":null})");
    const std::string paused = events.wait_for("agent:status-changed", 1);
    ASSERT_FALSE(paused.empty());
    // `since` holds a live time, so the event is compared only up to that value and from
    // has_config to the end.
    EXPECT_TRUE(paused.starts_with(R"({"state":{"state":"paused","since":")")) << paused;
    EXPECT_TRUE(paused.ends_with(R"("has_config":true})")) << paused;
    // The pause must be in config.json as well as in memory; the resume below has to write it back
    // to false.
    EXPECT_EQ(read_config(config_file)["paused"], true);
    EXPECT_EQ(program.invoke("get_status")["ok"]["state"]["state"], "paused");

    EXPECT_EQ(program.invoke("resume_agent").dump(), R"({"ok":null})");
    const std::string resumed = events.wait_for("agent:status-changed", 2);
    EXPECT_TRUE(resumed.starts_with(R"({"state":{"state":"running","since":")")) << resumed;
    EXPECT_EQ(read_config(config_file)["paused"], false);

    EXPECT_EQ(program.invoke("restart_agent").dump(), R"({"ok":null})");
    // The state is still running right after the restart: the command does not pass through a
    // stopped state that the screen could see.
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
    // Shows that the lock is really in force. Without a guarded command being refused here, the
    // loop below would also pass on an unlocked program.
    ASSERT_EQ(program.invoke("pos_audit_log_list", {{"limit", 5}}),
              ordered_json({{"err", "Ekran kilitli. Devam etmek için PIN ile giriş yapın."}}));

    for (const char* name :
         {"get_status", "get_stats", "get_recent_jobs", "pause_agent", "resume_agent", "restart_agent"}) {
        // Called without arguments on an unpaired device. Only the presence of "ok" counts, as the
        // test is about access and not about the values.
        const auto answer = program.invoke(name);
        EXPECT_TRUE(answer.contains("ok")) << name << ": " << answer.dump();
    }
    ASSERT_TRUE(program.stop(SIGTERM));
}

// Waits (bounded) until the print model holds `n` acknowledgements.
bool wait_for_acks(const tavolin::cloud_sim::PrintService& print, std::size_t n) {
    // The steady clock is not moved by changes of the system time, so the limit holds at thirty
    // seconds.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (print.acks().size() < n) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The extra pair of braces round the item makes `items` an array holding one object; without it
// the three pairs would become the object itself.
json kitchen_job(std::int64_t id) {
    return {{"id", id},
            {"type", "order_ticket"},
            {"target", "kitchen"},
            {"payload", {{"kind", "order_ticket"}, {"items", {{{"qty", 2}, {"name", "Çay"}, {"line_total", 40}}}}}}};
}

// Two runs of the program share one home. The first prints and acknowledges job 1, then is killed
// with job 2 printed but unacknowledged; the second has only what the first left on disk to tell
// that job 2 needs no printing. The cloud, the printer and the home are declared outside the inner
// block so that they outlive the first program.
TEST(AgentIpc, ACloudJobPrintsOnceAndIsOnlyAcknowledgedAfterAKillBeforeItsAcknowledgement) {
    FakeCloud cloud;
    const std::string base = cloud.start();
    ASSERT_FALSE(base.empty());
    // The same token that pair_with grants; the checker at the end accepts no other.
    const auto print = cloud.serve_print("tok-agent");
    FakePrinter printer;
    const std::uint16_t port = printer.start();
    ASSERT_NE(port, 0);
    TempHome home;
    {
        HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
        ASSERT_TRUE(program.wait_ready()) << program.line();
        const auto paired = pair_with(program, cloud, base);
        ASSERT_EQ(paired["ok"]["status"], "done") << paired.dump();

        // The kitchen's network printer, saved as the settings screen saves it.
        auto config = program.invoke("get_config")["ok"];
        const json network = {{"type", "network"}, {"address", "127.0.0.1"}, {"port", port}};
        // The configuration is read, changed in two places and sent back whole, so what pairing
        // set, such as the server address, stays as it was. The network printer is entered both as
        // the single printer and as the default entry for the target "kitchen", which is the
        // target of the jobs below.
        config["printer"] = network;
        config["printers"] = json::array({{{"target", "kitchen"}, {"is_default", true}, {"config", network}}});
        const auto saved = program.invoke("save_config", {{"newConfig", config}});
        ASSERT_TRUE(saved.contains("ok")) << saved.dump();

        print->add_job(kitchen_job(1));
        // Job 1 goes the ordinary way first. It proves that printer, target and token fit together
        // before the interrupted case relies on them.
        ASSERT_TRUE(wait_for_acks(*print, 1));
        EXPECT_EQ(print->acks()[0].job_id, 1);
        EXPECT_EQ(print->acks()[0].body.dump(), R"({"result":"printed"})");
        EXPECT_TRUE(printer.wait_for_documents(1, 10s));
        const auto jobs = program.invoke("get_recent_jobs", {{"limit", 5}});
        ASSERT_EQ(jobs["ok"].size(), 1u) << jobs.dump();
        EXPECT_EQ(jobs["ok"][0]["id"], 1);
        EXPECT_EQ(jobs["ok"][0]["status"], "printed");
        EXPECT_EQ(program.invoke("get_stats")["ok"]["jobs_printed_total"], 1);

        // The second job's acknowledgement never comes back: the program dies with it in flight, after the print.
        cloud.script("POST", "/api/v1/print/jobs/2/ack", Answer::json(200, {}).with_delay(60s));
        // Added only after the held-back answer is scripted; the other way round, job 2 could be
        // acknowledged before the kill.
        print->add_job(kitchen_job(2));
        // The kill has to fall between print and acknowledgement, so both are awaited: the request
        // at the cloud and the second document at the printer. The two waits take at most 30 s and
        // 10 s, less than the 60 s the answer is held back.
        ASSERT_TRUE(cloud.wait_for_requests("POST", "/api/v1/print/jobs/2/ack", 1, 30s));
        ASSERT_TRUE(printer.wait_for_documents(2, 10s));
        // SIGKILL leaves the program no chance to tidy up or save, so the second run finds only
        // what was already written.
        program.stop(SIGKILL);
    }
    // Taken once the first program is dead. The comparison with it further down shows that the
    // second run sent the printer nothing, not even part of a document.
    const std::string printed = printer.bytes();
    // An empty list withdraws the held-back answer, so the path is served by the print model
    // again.
    cloud.script("POST", "/api/v1/print/jobs/2/ack", std::vector<Answer>{});
    // Job 1 left the model with its acknowledgement; the one job remaining is number 2.
    ASSERT_EQ(print->jobs().size(), 1u);

    // Started again in the same home, it finds the job in its print log: acknowledged, not printed again.
    HeadlessProcess again(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(again.wait_ready()) << again.line();
    ASSERT_TRUE(wait_for_acks(*print, 2));
    EXPECT_EQ(print->acks()[1].job_id, 2);
    EXPECT_EQ(print->acks()[1].body.dump(), R"({"result":"printed"})");
    EXPECT_EQ(printer.bytes(), printed);
    EXPECT_TRUE(print->jobs().empty());
    EXPECT_TRUE(print->refusals().empty());
    // Every request of both runs, the held-back acknowledgement included, passes the service's checks.
    tavolin::cloud_sim::PrintService checker({.token_ok = [](std::string_view t) { return t == "tok-agent"; },
                                              .max_skew = std::chrono::seconds(300),
                                              .now_seconds = {}});
    std::size_t checked = 0;
    for (const auto& recorded : cloud.requests()) {
        // The pairing requests are left out, since the checker only knows the print service.
        if (!recorded.path.starts_with("/api/v1/print/")) continue;
        httplib::Request replay;
        // The recorded request is rebuilt with its headers, because the token the checker tests
        // travels with the request.
        replay.method = recorded.method;
        replay.path = recorded.path;
        replay.headers = recorded.headers;
        replay.body = recorded.body;
        ASSERT_TRUE(checker.handle(replay)) << recorded.path;
        ++checked;
    }
    // Keeps an empty replay from passing. Three of the requests are acknowledgements: job 1, job 2
    // held back, and job 2 from the second run.
    EXPECT_GE(checked, 5u);
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(checker.refusals().empty()) << checker.refusals().front();
    const auto restored = again.invoke("get_recent_jobs", {{"limit", 5}});
    bool shown = false;
    // Searched at any position: what matters is that job 2 is shown as printed after the restart,
    // not where it stands in the list.
    for (const auto& entry : restored["ok"]) shown = shown || (entry["id"] == 2 && entry["status"] == "printed");
    EXPECT_TRUE(shown) << restored.dump();
    ASSERT_TRUE(again.stop(SIGTERM));
}

}  // namespace
