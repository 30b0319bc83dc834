/*
 * Runs poll_loop on its own thread against a fake cloud, a fake printer and a clock that moves
 * only when a test advances it. Test and loop take turns: wait_number(n) returns once the loop has
 * begun its n-th wait, so the effects of the poll before it can be checked, and advance then
 * releases the loop into its next round. Wait numbers run on through a whole test, while the
 * cloud's request count starts again at clear_log. Each test therefore reads as a list of expected
 * waits, with requests, acknowledgements, events, status and log lines checked between them.
 */
#include "core/pos/printing/agent_poll.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/pos/printing/agent_jobs.hpp"
#include "tests/core/config/support.hpp"
#include "tests/core/pos/printing/agent_loop_support.hpp"
#include "tests/core/pos/store/store_test_support.hpp"
#include "tests/support/fake_cloud.hpp"
#include "tests/support/fake_printer.hpp"

namespace tavolin::printing {
namespace {

using namespace std::chrono_literals;
namespace st = store::testing;
using test::Answer;
using testing::RecordingClock;
using testing::RecordingSink;

constexpr std::string_view kToken = "tok-poll";
constexpr std::string_view kJobs = "/api/v1/print/jobs";

// The target must match the "kitchen" entry that SetUp puts in config_.printers; the same id later
// appears in acks, events and log fields.
nlohmann::json job_json(std::int64_t id) {
    return {{"id", id},
            {"type", "order_ticket"},
            {"target", "kitchen"},
            {"payload", {{"kind", "order_ticket"}, {"items", {{{"qty", 1}, {"name", "Çay"}, {"line_total", 20}}}}}}};
}

// A fatal failure in SetUp skips the test body but still runs TearDown, so stop_loop has to cope
// with a loop that was never started.
class AgentPollTest : public ::testing::Test {
protected:
    void SetUp() override {
        logs_ = &tavolin::testing::LogCapture::fresh();
        auto opened = st::open_ok(dir_ / "sorvata_pos.db");
        ASSERT_TRUE(opened);
        store_ = std::make_shared<store::StoreHandle>(std::move(*opened));
        ASSERT_NE(printer_.start(), 0);
        ASSERT_FALSE(cloud_.start().empty());
        print_ = cloud_.serve_print(std::string(kToken));

        agent::AgentOptions options;
        options.transport.deadlines.tcp_write = 500ms;
        options.transport.deadlines.tcp_connect = 500ms;
        // The job pipeline's retry waits land in this clock's record too, so they take wait
        // numbers between the polls' own.
        options.clock = clock_;
        options.events = events_;
        // Reports success without writing anything, so agent_set_config can be used in a test
        // without a configuration file.
        options.persist = [](const config::Config&) -> Status { return {}; };
        agent_ = std::make_unique<agent::AgentHandle>(std::move(options));
        agent::set_agent_store(*agent_, store_);

        config_.api_base = cloud_.base_url();
        config_.device_token = std::string(kToken);
        config_.printer.type = "network";
        config_.printers = {config::PrinterEntry{
            "kitchen", std::nullopt, true, config::PrinterConfig{"network", "127.0.0.1", printer_.port(), {}, {}}}};
    }
    void TearDown() override {
        // The loop is joined before the printer and the cloud stop, so no poll or print job is
        // under way when they go.
        stop_loop();
        printer_.stop();
        cloud_.stop();
    }

    // Writes the slot directly and signals nobody, so it is called only while no loop runs; a
    // running loop gets its configuration through agent_set_config.
    void install(config::Config config) { agent_->config_slot().config = std::move(config); }
    // With no runner given, poll_loop gets an empty JobRunner and jobs take the normal printing
    // path. A test passes its own runner to act around process_job or to replace it.
    void start_loop(JobRunner run_job = {}) {
        loop_ = std::jthread(
            [this, run_job = std::move(run_job)](std::stop_token stop) { poll_loop(*agent_, stop, run_job); });
    }
    void stop_loop() {
        // Joining a thread that was never started or is already joined would throw, and this runs
        // both between cases and again in TearDown.
        if (!loop_.joinable()) return;
        loop_.request_stop();
        loop_.join();
    }
    std::size_t gets() const { return cloud_.count("GET", kJobs); }
    // Lists every acknowledged job whatever its result, so an id here means the cloud was told,
    // not that the job printed.
    std::vector<std::int64_t> acked() const {
        std::vector<std::int64_t> ids;
        for (const auto& ack : print_->acks()) ids.push_back(ack.job_id);
        return ids;
    }
    agent::AgentStatus status() const { return agent_status_snapshot(*agent_); }

    st::TempDir dir_;
    std::shared_ptr<store::StoreHandle> store_;
    test::FakePrinter printer_;
    test::FakeCloud cloud_;
    std::shared_ptr<cloud_sim::PrintService> print_;
    std::shared_ptr<RecordingClock> clock_ = std::make_shared<RecordingClock>();
    std::shared_ptr<RecordingSink> events_ = std::make_shared<RecordingSink>();
    std::unique_ptr<agent::AgentHandle> agent_;
    config::Config config_;
    tavolin::testing::LogCapture* logs_ = nullptr;
    // Declared last so that it is destroyed first: the jthread stops and joins while the agent and
    // the fakes it uses still exist.
    std::jthread loop_;
};

// Shows both limits and a value between them: 0 and 100 ms become 500 ms, 10,000,000 ms becomes
// 3,600,000 ms, and 2,000 ms stays as it is.
TEST_F(AgentPollTest, TheIntervalAfterAGoodPollIsClampedToHalfASecondAndAnHour) {
    struct Case {
        std::uint64_t configured_ms;
        std::chrono::milliseconds slept;
    };
    for (const Case c : {Case{0, 500ms}, Case{100, 500ms}, Case{10'000'000, 3'600'000ms}, Case{2'000, 2'000ms}}) {
        SCOPED_TRACE(c.configured_ms);
        stop_loop();
        cloud_.clear_log();
        // The clock is shared by the cases and keeps its record, so the second case starts with
        // before = 2 and looks at waits 3 and 4.
        const std::size_t before = clock_->waits().size();
        config_.poll_interval_ms = c.configured_ms;
        install(config_);
        start_loop();
        EXPECT_EQ(clock_->wait_number(before + 1), c.slept);
        EXPECT_EQ(gets(), 1u);
        // Advancing by exactly the expected length also proves the wait ends then: a longer one
        // would keep the second poll from happening.
        clock_->advance(c.slept);
        EXPECT_EQ(clock_->wait_number(before + 2), c.slept);
        EXPECT_EQ(gets(), 2u);
    }
}

TEST_F(AgentPollTest, FailuresBackOffTwoToThirtySecondsAndASuccessStartsAgainFromTwo) {
    config_.poll_interval_ms = 1'000;
    install(config_);
    // Seven answers in order: five 500s, an empty job list in place of the sixth, then a 503.
    std::vector<Answer> answers(6, Answer::json(500, {{"error", "down"}}));
    answers[5] = Answer::json(200, {{"data", nlohmann::json::array()}});
    answers.push_back(Answer::json(503, {}));
    cloud_.script("GET", std::string(kJobs), answers);
    start_loop();

    // The wait doubles with each failure, and the fifth would be 32 s but is held at 30 s.
    const std::vector<std::chrono::milliseconds> backoff{2s, 4s, 8s, 16s, 30s};
    for (std::size_t i = 0; i < backoff.size(); ++i) {
        // Stops the test on a mismatch, because advancing by the wrong length would put every
        // later wait number out of step.
        ASSERT_EQ(clock_->wait_number(i + 1), backoff[i]) << i;
        EXPECT_FALSE(status().api_connected);
        EXPECT_EQ(status().last_poll_error, "Server(500)");
        clock_->advance(backoff[i]);
    }
    // The success sleeps its interval and resets the back-off: 2 s after the next failure.
    ASSERT_EQ(clock_->wait_number(6), 1s);
    EXPECT_TRUE(status().api_connected);
    EXPECT_EQ(status().last_poll_error, std::nullopt);
    EXPECT_EQ(status().last_poll_at, clock_->now());
    clock_->advance(1s);
    ASSERT_EQ(clock_->wait_number(7), 2s);
    EXPECT_EQ(status().last_poll_error, "Server(503)");
    EXPECT_EQ(logs_->count("poll hata: Server(500)"), 5u);
    EXPECT_EQ(gets(), 7u);
}

TEST_F(AgentPollTest, ARejectedTokenStopsPollingUntilARestartOrANewConfiguration) {
    struct Case {
        const char* cure;
        std::function<void(agent::AgentHandle&, const config::Config&)> apply;
    };
    const std::vector<Case> cases{
        {"restart_agent", [](agent::AgentHandle& a, const config::Config&) { agent::agent_reload(a); }},
        {"saved configuration", [](agent::AgentHandle& a, const config::Config& c) { agent::agent_set_config(a, c); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cure);
        stop_loop();
        cloud_.clear_log();
        install(config_);
        {
            std::unique_lock lock(agent_->shared().status_mutex);
            // Puts the agent in a running state so that the later comparison shows a 401 leaves
            // the state alone.
            agent_->shared().status.state = agent::AgentState::running(clock_->now());
        }
        const agent::AgentState before = status().state;
        cloud_.script("GET", std::string(kJobs), Answer::json(401, {}));
        const std::size_t waits = clock_->waits().size();
        start_loop();

        // The wait for a cure rechecks the generation every 10 s; a minute later still nothing was sent.
        for (std::size_t i = 1; i <= 6; ++i) {
            ASSERT_EQ(clock_->wait_number(waits + i), 10s);
            clock_->advance(10s);
        }
        ASSERT_EQ(clock_->wait_number(waits + 7), 10s);
        EXPECT_EQ(gets(), 1u);
        EXPECT_FALSE(status().api_connected);
        EXPECT_EQ(status().last_poll_error, std::string(kPollUnauthorizedText));
        EXPECT_EQ(status().state, before);
        EXPECT_GE(logs_->count("otomatik-yazdirma poll 401 — restart sinyali bekleniyor (global durum degismedi)"), 1u);

        // Takes the scripted 401 away before the cure is applied, because the loop may poll again
        // as soon as it is signalled.
        cloud_.script("GET", std::string(kJobs), std::vector<Answer>{});
        c.apply(*agent_, config_);
        // The clock is not advanced after the cure, so this second request shows that the cure
        // itself ends the wait, not the 10 s recheck.
        ASSERT_TRUE(cloud_.wait_for_requests("GET", kJobs, 2, 10s));
        EXPECT_EQ(clock_->wait_number(waits + 8), 2s);
        EXPECT_TRUE(status().api_connected);
    }
}

TEST_F(AgentPollTest, AnEmptyPollIsSilentAndAListWithJobsReportsBeforeTheFirstJob) {
    install(config_);
    start_loop();
    ASSERT_EQ(clock_->wait_number(1), 2s);
    EXPECT_TRUE(status().api_connected);
    EXPECT_EQ(status().last_poll_at, clock_->now());
    EXPECT_EQ(events_->events(), std::vector<std::string>{});

    print_->add_job(job_json(5));
    clock_->advance(2s);
    ASSERT_EQ(clock_->wait_number(2), 2s);
    // The empty poll had already set api_connected without an event; the status event comes only
    // with a list that holds jobs, and ahead of the first of them. The state reads "stopped"
    // because this test never sets another.
    EXPECT_EQ(events_->events(), (std::vector<std::string>{"status stopped true", "received 5", "printed 5"}));
    EXPECT_EQ(acked(), std::vector<std::int64_t>{5});
    EXPECT_TRUE(printer_.wait_for_documents(1, 5s));
    std::size_t oks = 0;
    for (const auto& e : logs_->events()) oks += e.message == "OK" && e.field("job") == "5" ? 1 : 0;
    EXPECT_EQ(oks, 1u);
}

TEST_F(AgentPollTest, APauseDuringABatchFinishesTheCurrentJobAndDropsTheRestUnacknowledged) {
    install(config_);
    for (std::int64_t id : {1, 2, 3}) print_->add_job(job_json(id));
    // Pausing inside the runner puts the pause after the list of three was fetched and before job
    // 1 is processed. Job 1 is still printed and acknowledged, while jobs 2 and 3 stay with the
    // cloud.
    start_loop([](const agent::AgentHandle& a, const config::Config& c, const agent::AgentApiClient& api,
                  const agent::Job& j, const StopToken& stop) {
        agent_pause(a);  // while the first job is still on its way
        return process_job(a, c, api, j, stop);
    });
    // Paused: the 500 ms checks, and nothing more is asked of the cloud.
    ASSERT_EQ(clock_->wait_number(1), 2s);
    clock_->advance(2s);
    ASSERT_EQ(clock_->wait_number(2), 500ms);
    EXPECT_EQ(acked(), std::vector<std::int64_t>{1});
    EXPECT_EQ(print_->jobs().size(), 2u);
    EXPECT_EQ(printer_.connections().size(), 1u);
    EXPECT_EQ(gets(), 1u);

    // Resuming alone is not relied on to wake the loop: the advance ends the current 500 ms check,
    // and the next round polls again.
    agent::agent_resume(*agent_);
    clock_->advance(500ms);
    ASSERT_TRUE(cloud_.wait_for_requests("GET", kJobs, 2, 10s));
}

TEST_F(AgentPollTest, AJobThatThrowsIsLoggedAndTheNextJobStillRuns) {
    install(config_);
    for (std::int64_t id : {1, 2}) print_->add_job(job_json(id));
    start_loop([](const agent::AgentHandle& a, const config::Config& c, const agent::AgentApiClient& api,
                  const agent::Job& j, const StopToken& stop) -> std::expected<void, std::string> {
        // Thrown before process_job is reached, so job 1 is never acknowledged. The wait that
        // follows is the normal 2 s interval, so a throwing job does not count as a failed poll.
        if (j.id == 1) throw std::runtime_error("boom");
        return process_job(a, c, api, j, stop);
    });
    ASSERT_EQ(clock_->wait_number(1), 2s);
    EXPECT_EQ(acked(), std::vector<std::int64_t>{2});
    std::size_t panics = 0;
    for (const auto& e : logs_->events()) {
        if (e.message != "process_job PANIC — poll dongusu korunuyor") continue;
        ++panics;
        EXPECT_EQ(e.level, log::Level::error);
        EXPECT_EQ(e.target, "sorvata_agent_core::pos::printing::poll");
        EXPECT_EQ(e.field("job"), "1");
        EXPECT_EQ(e.field("error"), "boom");
    }
    EXPECT_EQ(panics, 1u);
}

TEST_F(AgentPollTest, AFailedJobIsLoggedWithItsError) {
    config_.printers[0].config.port = 1;  // nothing listens there
    install(config_);
    print_->add_job(job_json(9));
    // The job is tried three times, with waits of 500 ms and 1 s between the tries, so the poll
    // interval is only the third wait.
    start_loop();
    // The pipeline's own retries sleep 500 ms and 1 s before the poll interval.
    ASSERT_EQ(clock_->wait_number(1), 500ms);
    clock_->advance(500ms);
    ASSERT_EQ(clock_->wait_number(2), 1s);
    clock_->advance(1s);
    ASSERT_EQ(clock_->wait_number(3), 2s);
    std::size_t fails = 0;
    for (const auto& e : logs_->events()) {
        if (e.message != "FAIL") continue;
        ++fails;
        EXPECT_EQ(e.level, log::Level::warn);
        EXPECT_EQ(e.field("job"), "9");
        EXPECT_FALSE(e.field("error").empty());
    }
    EXPECT_EQ(fails, 1u);
    // The retries share one acknowledgement, and a job that finally fails is still acknowledged,
    // with an error result.
    ASSERT_EQ(print_->acks().size(), 1u);
    EXPECT_EQ(print_->acks()[0].body["result"], "error");
}

TEST_F(AgentPollTest, WithoutAConfigurationOrWithABaseThatCannotBeUsedNothingIsSent) {
    // Failing first; then the device is unpaired: 2 s checks, no request.
    install(config_);
    cloud_.script("GET", std::string(kJobs), Answer::json(500, {}));
    start_loop();
    ASSERT_EQ(clock_->wait_number(1), 2s);
    agent::agent_clear_config(*agent_);
    clock_->advance(2s);
    // A back-off still counting from the 500 would make the second wait 4 s; steady 2 s waits show
    // that the missing configuration has its own fixed check.
    for (std::size_t i = 2; i <= 4; ++i) {
        ASSERT_EQ(clock_->wait_number(i), 2s);
        clock_->advance(2s);
    }
    EXPECT_EQ(gets(), 1u);

    // A base of slashes only: the client is not built, 5 s until the next try.
    config::Config broken = config_;
    broken.api_base = "///";
    agent::agent_set_config(*agent_, broken);
    const std::size_t waits = clock_->waits().size();
    clock_->advance(2s);
    ASSERT_EQ(clock_->wait_number(waits + 1), 5s);
    EXPECT_EQ(status().last_poll_error, "api_base bos");
    EXPECT_FALSE(status().api_connected);
    EXPECT_GE(logs_->count("api client hatasi: api_base bos"), 1u);
    // Still the single request from the start of the test: neither the missing configuration nor
    // the unusable base led to another.
    EXPECT_EQ(gets(), 1u);
}

// The clock is never advanced here, so only the stop request can end the 10 s wait; if the wait
// ignored it, the join would hang.
TEST_F(AgentPollTest, AStopEndsTheLoopInEveryWait) {
    install(config_);
    cloud_.script("GET", std::string(kJobs), Answer::json(401, {}));
    start_loop();
    ASSERT_EQ(clock_->wait_number(1), 10s);
    stop_loop();  // joins: the rejected-token wait ends on the stop
    EXPECT_FALSE(loop_.joinable());
}

}  // namespace
}  // namespace tavolin::printing
