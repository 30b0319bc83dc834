/*
 * Runs the agent's poll and heartbeat loops against a fake print cloud and checks what they send,
 * how long they wait and what status they leave. The loops live on other threads, but their waits
 * go through a recording clock, so a test takes turns with them: it waits until a loop has gone to
 * sleep, checks the requests made so far, then advances the clock. The heartbeat tests run that
 * one loop in the fixture's own thread, while the rest start the whole runner on a Runtime. The
 * loops must be stopped before the agent and the cloud they use go away.
 */
#include "core/pos/printing/agent_runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/pos/printing/print_log.hpp"
#include "tests/core/config/support.hpp"
#include "tests/core/pos/printing/agent_loop_support.hpp"
#include "tests/core/pos/store/store_test_support.hpp"
#include "tests/support/fake_cloud.hpp"

namespace tavolin::printing {
namespace {

using namespace std::chrono_literals;
namespace st = store::testing;
using test::Answer;
using testing::RecordingClock;
using testing::RecordingSink;

constexpr std::string_view kToken = "tok-beat";
constexpr std::string_view kJobs = "/api/v1/print/jobs";
constexpr std::string_view kHeartbeat = "/api/v1/print/heartbeat";

class AgentRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        logs_ = &tavolin::testing::LogCapture::fresh();
        auto opened = st::open_ok(dir_ / "sorvata_pos.db");
        // A fatal failure here skips the test body, but TearDown still runs, so it has to cope
        // with a half-built fixture.
        ASSERT_TRUE(opened);
        store_ = std::make_shared<store::StoreHandle>(std::move(*opened));
        ASSERT_FALSE(cloud_.start().empty());
        print_ = cloud_.serve_print(std::string(kToken));

        agent::AgentOptions options;
        options.clock = clock_;
        options.events = events_;
        options.persist = [](const config::Config&) -> Status { return {}; };
        agent_ = std::make_unique<agent::AgentHandle>(std::move(options));
        agent::set_agent_store(*agent_, store_);

        // The URL is taken after start() has succeeded, and the token is the one given to
        // serve_print(), so the service accepts the agent's requests.
        config_.api_base = cloud_.base_url();
        config_.device_token = std::string(kToken);
        config_.printer.type = "dry_run";
        config_.dry_run = true;
    }
    void TearDown() override {
        // The loops hold a plain reference to the agent and talk to the cloud, so they end first.
        stop_loops();
        cloud_.stop();
    }

    void start_heartbeat() {
        loop_ = std::jthread([this](std::stop_token stop) { heartbeat_loop(*agent_, stop); });
    }
    void stop_loops() {
        // Tests that start the whole runner leave loop_ without a thread, and join() on such a
        // jthread would throw.
        if (loop_.joinable()) {
            loop_.request_stop();
            loop_.join();
        }
        runtime_.stop();
    }
    // As the setup step and then its first background task do it.
    void run_runner(const LoadedConfig& loaded, const AgentTasks& tasks = {}) {
        adopt_loaded_config(*agent_, loaded);
        // With empty tasks the runner starts the real poll and heartbeat loops; a test can hand in
        // bodies of its own instead.
        agent_runner(*agent_, loaded, runtime_, tasks);
    }
    std::size_t beats() const { return cloud_.count("POST", kHeartbeat); }
    std::size_t gets() const { return cloud_.count("GET", kJobs); }
    agent::AgentStatus status() const { return agent_status_snapshot(*agent_); }

    st::TempDir dir_;
    std::shared_ptr<store::StoreHandle> store_;
    test::FakeCloud cloud_;
    std::shared_ptr<cloud_sim::PrintService> print_;
    std::shared_ptr<RecordingClock> clock_ = std::make_shared<RecordingClock>();
    std::shared_ptr<RecordingSink> events_ = std::make_shared<RecordingSink>();
    std::unique_ptr<agent::AgentHandle> agent_;
    config::Config config_;
    tavolin::testing::LogCapture* logs_ = nullptr;
    std::jthread loop_;
    Runtime runtime_{RuntimeOptions{1, 1}};
};

TEST_F(AgentRunnerTest, TheHeartbeatIntervalIsClampedToFiveSecondsAndFiveMinutes) {
    struct Case {
        std::uint64_t configured_ms;
        std::chrono::milliseconds slept;
    };
    // 1 s is raised to 5 s and 600 s is lowered to 300 s, while 30 s lies inside the range and
    // stays.
    for (const Case c : {Case{1'000, 5s}, Case{30'000, 30s}, Case{600'000, 300s}}) {
        SCOPED_TRACE(c.configured_ms);
        // The previous case's loop must be gone before the waits are counted, or a late wait of
        // its own could be taken for the first one of this case.
        stop_loops();
        cloud_.clear_log();
        const std::size_t before = clock_->waits().size();
        config_.heartbeat_interval_ms = c.configured_ms;
        agent::agent_set_config(*agent_, config_);
        start_heartbeat();
        // The loop sends and then sleeps, so once the wait is recorded its beat is already in the
        // log and can be counted without a race.
        EXPECT_EQ(clock_->wait_number(before + 1), c.slept);
        EXPECT_EQ(beats(), 1u);
        clock_->advance(c.slept);
        EXPECT_EQ(clock_->wait_number(before + 2), c.slept);
        EXPECT_EQ(beats(), 2u);
    }
    // Three cases with two beats each: clear_log() empties the request log between cases, but not
    // the service's own total.
    EXPECT_EQ(print_->heartbeats(), 6u);
    EXPECT_TRUE(print_->refusals().empty());
}

TEST_F(AgentRunnerTest, AFailedHeartbeatIsTriedAgainAfterOneIntervalQuietly) {
    agent::agent_set_config(*agent_, config_);
    cloud_.script("POST", std::string(kHeartbeat),
                  std::vector<Answer>{Answer::json(500, {}), Answer::dropped(), Answer::json(200, {})});
    const agent::AgentStatus before = status();
    const std::size_t logged = logs_->events().size();
    start_heartbeat();
    for (std::size_t i = 1; i <= 2; ++i) {
        // The wait is the same 30 s after the 500 and after the dropped connection, so a failure
        // brings neither a quicker retry nor a longer pause.
        ASSERT_EQ(clock_->wait_number(i), 30s);
        clock_->advance(30s);
    }
    ASSERT_EQ(clock_->wait_number(3), 30s);
    EXPECT_EQ(beats(), 3u);
    EXPECT_EQ(status(), before);
    EXPECT_EQ(logs_->events().size(), logged);
}

TEST_F(AgentRunnerTest, AHeartbeat401WaitsForTheRestartSignal) {
    agent::agent_set_config(*agent_, config_);
    cloud_.script("POST", std::string(kHeartbeat), Answer::json(401, {}));
    start_heartbeat();
    // Six steps of 10 s make a minute, twice the normal interval, and still the one beat that got
    // the 401 is the last.
    for (std::size_t i = 1; i <= 6; ++i) {
        ASSERT_EQ(clock_->wait_number(i), 10s);
        clock_->advance(10s);
    }
    ASSERT_EQ(clock_->wait_number(7), 10s);
    EXPECT_EQ(beats(), 1u);
    EXPECT_EQ(logs_->count("heartbeat 401 Unauthorized — restart sinyali bekleniyor"), 1u);

    // The scripted 401 has to go before the reload, because the loop sends as soon as it is woken.
    cloud_.script("POST", std::string(kHeartbeat), std::vector<Answer>{});
    agent::agent_reload(*agent_);
    // The clock is not advanced here: the reload itself ends the seventh 10 s wait. The eighth
    // wait is the normal interval again.
    ASSERT_TRUE(cloud_.wait_for_requests("POST", kHeartbeat, 2, 10s));
    EXPECT_EQ(clock_->wait_number(8), 30s);
}

TEST_F(AgentRunnerTest, AFirstStartWithoutAConfigurationWaitsQuietlyUntilPairing) {
    run_runner(std::optional<config::Config>{});
    EXPECT_EQ(events_->events(),
              (std::vector<std::string>{"status starting false", "status stopped false", "status stopped false"}));
    EXPECT_FALSE(status().has_config);
    EXPECT_TRUE(agent::agent_stats(*agent_).agent_started_at.has_value());
    EXPECT_EQ(logs_->count("config bulunamadi — onboarding bekleniyor"), 1u);

    // Both loops idle on the clock: the poll loop in 2 s steps, the heartbeat in 5 s steps.
    ASSERT_TRUE(clock_->wait_for_sleepers(2));
    // The configuration arrives in the middle of the poll loop's first 2 s wait; the second step
    // of 1 s ends that wait and the poll loop finds it.
    clock_->advance(1s);
    agent::agent_set_config(*agent_, config_);
    clock_->advance(1s);
    ASSERT_TRUE(cloud_.wait_for_requests("GET", kJobs, 1, 10s));
    EXPECT_EQ(beats(), 0u);
    // 1 + 1 + 3 = 5 s since the start, the end of the heartbeat's first idle step.
    clock_->advance(3s);
    ASSERT_TRUE(cloud_.wait_for_requests("POST", kHeartbeat, 1, 10s));
    EXPECT_TRUE(print_->refusals().empty());
}

TEST_F(AgentRunnerTest, AStartLeftPausedSendsNothingUntilResumed) {
    config_.paused = true;
    run_runner(config_);
    EXPECT_TRUE(agent_->control().pause_flag.load());
    EXPECT_EQ(status().state.kind, agent::AgentState::Kind::paused);
    EXPECT_TRUE(status().has_config);
    EXPECT_EQ(events_->events(), (std::vector<std::string>{"status starting false", "status paused false"}));

    ASSERT_TRUE(clock_->wait_for_sleepers(2));
    // Twelve steps of 500 ms cover 6 s. Waiting for both sleepers after each step gives a loop
    // that woke up time to send something before the next one.
    for (int i = 0; i < 12; ++i) {
        clock_->advance(500ms);
        ASSERT_TRUE(clock_->wait_for_sleepers(2));
    }
    EXPECT_EQ(cloud_.requests().size(), 0u);

    agent::agent_resume(*agent_);
    clock_->advance(5s);
    ASSERT_TRUE(cloud_.wait_for_requests("GET", kJobs, 1, 10s));
    ASSERT_TRUE(cloud_.wait_for_requests("POST", kHeartbeat, 1, 10s));
}

TEST_F(AgentRunnerTest, AConfigurationThatCannotBeReadLeavesTheAgentInError) {
    const LoadedConfig broken = std::unexpected(Error("config json parse hatasi: satir 1").context("config okunamadi"));
    run_runner(broken);
    const agent::AgentStatus s = status();
    EXPECT_EQ(s.state.kind, agent::AgentState::Kind::error);
    // The status carries the outermost context alone; the log line below has the whole chain, down
    // to the parse error.
    EXPECT_EQ(s.state.message, "Config hatasi: config okunamadi");
    EXPECT_FALSE(s.has_config);
    EXPECT_EQ(logs_->count("config yukleme hatasi: config okunamadi: config json parse hatasi: satir 1"), 1u);
    EXPECT_EQ(events_->events(),
              (std::vector<std::string>{"status starting false", "status error false", "status error false"}));
}

TEST_F(AgentRunnerTest, APairedStartRunsAndRestoresTheNewestHundredPrintedJobs) {
    {
        // The guard ends with this block, before the runner reads the history through the same
        // store.
        auto guard = store_->lock();
        for (int id = 1; id <= 150; ++id) {
            ASSERT_TRUE(insert_print_log(*guard, "agent_job", fmt::format("job:{}", id), true, std::nullopt,
                                         std::string("kitchen")));
        }
        // The newest row is a failed one. If it were restored too, the hundred would be 500 and
        // 150 down to 52 instead of 150 down to 51.
        ASSERT_TRUE(
            insert_print_log(*guard, "agent_job", "job:500", false, std::string("kagit"), std::string("kitchen")));
    }
    run_runner(config_);
    EXPECT_EQ(status().state.kind, agent::AgentState::Kind::running);
    EXPECT_EQ(status().state.since, clock_->now());
    EXPECT_EQ(events_->events(), (std::vector<std::string>{"status starting false", "status running false"}));

    // Asking for 200 shows that the limit of 100 comes from the restore and not from this query.
    const auto jobs = agent::recent_jobs(*agent_, 200);
    ASSERT_EQ(jobs.size(), 100u);
    // Restored newest first, so the newest entry of the history is the oldest of the hundred.
    EXPECT_EQ(jobs.front().id, 51);
    EXPECT_EQ(jobs.back().id, 150);
    for (const auto& j : jobs) {
        EXPECT_EQ(j.type, "restored");
        EXPECT_EQ(j.target, "all");
        EXPECT_EQ(j.status, agent::JobStatus::printed);
        EXPECT_EQ(j.duration_ms, std::nullopt);
    }
    ASSERT_TRUE(cloud_.wait_for_requests("GET", kJobs, 1, 10s));
    ASSERT_TRUE(cloud_.wait_for_requests("POST", kHeartbeat, 1, 10s));
}

TEST_F(AgentRunnerTest, ALoopThatEndsOrThrowsIsBackAfterHalfASecond) {
    for (const std::string name : {"poll", "heartbeat"}) {
        SCOPED_TRACE(name);
        tavolin::testing::LogCapture::fresh();
        // Shared, because the body is copied into the tasks and the copies must count together
        // with the test.
        auto runs = std::make_shared<std::atomic<int>>(0);
        // First a throw, then a plain return, then it stays until the stop.
        LoopBody body = [runs](const agent::AgentHandle& a, const StopToken& stop) {
            const int n = ++*runs;
            if (n == 1) throw std::runtime_error("kaput");
            if (n == 2) return;
            while (a.clock().sleep_for(1h, stop)) {
            }
        };
        LoopBody idle = [](const agent::AgentHandle& a, const StopToken& stop) {
            while (a.clock().sleep_for(1h, stop)) {
            }
        };
        AgentTasks tasks{name == "poll" ? body : idle, name == "poll" ? idle : body};
        // The clock is the fixture's and keeps the waits of the previous pass, so this pass looks
        // at those after this index.
        const std::size_t waits = clock_->waits().size();
        Runtime runtime(RuntimeOptions{1, 1});
        adopt_loaded_config(*agent_, config_);
        agent_runner(*agent_, config::Config(config_), runtime, tasks);

        // The supervisor's 500 ms, twice; the idle loop's hour in between.
        auto wait_for_waits = [&](std::size_t n) {
            for (std::size_t i = waits + 1; i <= waits + n; ++i) (void)clock_->wait_number(i);
            return clock_->waits();
        };
        auto all = wait_for_waits(2);
        // The supervisor and the idle loop reach their first waits in either order, so the 500 ms
        // waits are counted instead of being looked up by position.
        EXPECT_EQ(std::count(all.begin() + waits, all.end(), 500ms), 1);
        EXPECT_EQ(*runs, 1);
        clock_->advance(500ms);
        all = wait_for_waits(3);
        EXPECT_EQ(std::count(all.begin() + waits, all.end(), 500ms), 2);
        EXPECT_EQ(*runs, 2);
        clock_->advance(500ms);
        // The fourth wait is the third run's own hour. The idle loop adds none, since one second
        // in all has passed of its hour.
        all = wait_for_waits(4);
        EXPECT_EQ(*runs, 3);
        EXPECT_EQ(logs_->count(name + " task PANIC — yeniden baslatiliyor: kaput"), 1u);
        EXPECT_EQ(logs_->count(name + " task normal dondu — yeniden baslatiliyor"), 1u);
        runtime.stop();  // every loop ends on the stop
    }
}

}  // namespace
}  // namespace tavolin::printing
