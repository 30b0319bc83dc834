/*
 * Runs the agent commands in process against an AgentHandle with a fake clock and a persist
 * callback that only records. The fixture registers the commands in a table and puts the handle
 * into the app state; call() looks a command up by name and runs it, so the tests see the JSON a
 * caller of the table would get. Some tests change the handle directly and read it back through
 * commands, others run commands and check the handle's flags, its restart counter and the recorded
 * saves.
 */
#include "app/device/agent_commands.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/agent/agent_handle.hpp"

namespace tavolin::app {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

class AgentCommands : public ::testing::Test {
protected:
    AgentCommands() {
        register_agent_commands(table);
        agent::AgentOptions options;
        options.clock = clock;
        // Every configuration the handle persists lands in `saved` instead of on disk, so a test
        // can count the writes and look at each one.
        options.persist = [this](const config::Config& c) -> Status {
            saved.push_back(c);
            return {};
        };
        agent = std::make_shared<agent::AgentHandle>(options);
        app.state().put(agent);
    }
    // Stopped here, before the members go, while app and the handle still exist.
    ~AgentCommands() override { runtime.stop(); }

    CommandAnswer call(const std::string& name, const json& args = json::object()) {
        const auto* command = table.find(name);
        EXPECT_NE(command, nullptr) << name;
        return command->run(app, args);
    }

    // Ids rise in the order of appending, so the newest job has id n. RecentJobsLimit works out
    // its expected ids from this.
    void add_jobs(std::int64_t n) {
        for (std::int64_t id = 1; id <= n; ++id) {
            agent::JobRecord r;
            r.id = id;
            r.type = "order_ticket";
            r.target = "kitchen";
            r.status = agent::JobStatus::printing;
            r.received_at = clock->now();
            agent::append_job(*agent, r);
        }
    }

    // Nothing in these tests moves the clock, so timestamps can be compared as the exact text
    // 2026-03-01T00:00:00Z.
    std::shared_ptr<FakeClock> clock =
        std::make_shared<FakeClock>(SysTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1)));
    std::vector<config::Config> saved;
    std::shared_ptr<agent::AgentHandle> agent;
    Runtime runtime;
    App app{runtime};
    CommandTable table;
};

// Whole dumps are compared, so the order of the members is checked along with their values.
TEST_F(AgentCommands, StatusAndStatsOfAFreshAgent) {
    EXPECT_EQ(call("get_status")->dump(),
              R"({"state":{"state":"stopped"},"api_connected":false,"last_poll_at":null,"last_poll_error":null,)"
              R"("printer_ready":false,"last_printer_error":null,"has_config":false})");
    EXPECT_EQ(call("get_stats")->dump(),
              R"({"jobs_printed_today":0,"jobs_failed_today":0,"jobs_printed_total":0,"jobs_failed_total":0,)"
              R"("agent_started_at":null})");
    EXPECT_EQ(call("get_recent_jobs"), CommandAnswer(ordered_json::array()));
}

TEST_F(AgentCommands, RecentJobsLimit) {
    struct Case {
        std::int64_t entries;
        json args;
        std::size_t expected;
        // The id of the newest job, which the list gives first. It is not looked at when no job is
        // expected.
        std::int64_t first_id;
    };
    // An absent limit and a null one both mean 50. A limit above what is there returns everything:
    // 1000 gives the 100 jobs.
    const Case cases[] = {
        {3, {{"limit", 0}}, 0, 0},          {3, {{"limit", 5}}, 3, 3},
        {100, json::object(), 50, 100},     {100, {{"limit", nullptr}}, 50, 100},
        {100, {{"limit", 1000}}, 100, 100}, {100, {{"limit", 20}}, 20, 100},
    };
    std::int64_t have = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        // A fresh handle takes the old one's place in the app state, so the 100 jobs do not join
        // the 3 of the earlier cases. Cases with the same number of entries share one handle.
        if (have != c.entries) {
            agent = std::make_shared<agent::AgentHandle>();
            app.state().put(agent);
            add_jobs(c.entries);
            have = c.entries;
        }
        auto jobs = call("get_recent_jobs", c.args);
        ASSERT_TRUE(jobs) << jobs.error();
        ASSERT_EQ(jobs->size(), c.expected);
        if (c.expected > 0) {
            EXPECT_EQ((*jobs)[0]["id"], c.first_id);
            // Newest first without gaps: limit 20 of 100 jobs starts at id 100 and ends at 100 -
            // 20 + 1 = 81.
            EXPECT_EQ((*jobs)[c.expected - 1]["id"], c.first_id - std::int64_t(c.expected) + 1);
            EXPECT_EQ((*jobs)[0].begin().key(), "id");
            EXPECT_EQ((*jobs)[0]["status"], "printing");
        }
    }
}

TEST_F(AgentCommands, AMalformedLimitIsTheArgumentErrorNamingIt) {
    add_jobs(3);
    // Only a whole number from zero up passes; a number written as text is refused, not converted.
    for (const json& bad : {json(-1), json(2.5), json("20"), json(true), json::array()}) {
        auto refused = call("get_recent_jobs", {{"limit", bad}});
        ASSERT_FALSE(refused) << bad.dump();
        EXPECT_NE(refused.error().find("get_recent_jobs"), std::string::npos) << refused.error();
        EXPECT_NE(refused.error().find("\"limit\""), std::string::npos) << refused.error();
    }
}

TEST_F(AgentCommands, PauseResumeAndRestartAnswerNull) {
    config::Config installed;
    installed.api_base = "https://bulut.example";
    agent::agent_set_config(*agent, installed);

    EXPECT_EQ(call("pause_agent"), CommandAnswer(nullptr));
    EXPECT_EQ(call("pause_agent"), CommandAnswer(nullptr));
    auto status = call("get_status");
    EXPECT_EQ((*status)["state"].dump(), R"({"state":"paused","since":"2026-03-01T00:00:00Z"})");
    EXPECT_TRUE(agent->control().pause_flag.load());
    ASSERT_EQ(saved.size(), 1u) << "the second pause changes nothing on disk";

    {
        // The error state is set by hand while the pause flag is still up, so resume has to lead
        // to running from an error as well as lower the flag. The status is written under its
        // mutex.
        std::unique_lock lock(agent->shared().status_mutex);
        agent->shared().status.state = agent::AgentState::error("Config hatasi: x", clock->now());
    }
    EXPECT_EQ(call("resume_agent"), CommandAnswer(nullptr));
    EXPECT_EQ((*call("get_status"))["state"]["state"], "running");
    EXPECT_FALSE(agent->control().pause_flag.load());
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_FALSE(saved[1].paused);

    // Compared as a difference, because the earlier steps may have raised the signal too.
    const auto raised = agent->control().restart_signal.raised_count();
    const auto before = call("get_status");
    EXPECT_EQ(call("restart_agent"), CommandAnswer(nullptr));
    EXPECT_EQ(agent->control().restart_signal.raised_count(), raised + 1);
    EXPECT_EQ(call("get_status"), before) << "a restart leaves the state alone";
    EXPECT_FALSE(agent->control().pause_flag.load());
}

TEST_F(AgentCommands, CountersReadThroughGetStats) {
    agent::count_job_printed(*agent);
    agent::count_job_printed(*agent);
    agent::count_job_failed(*agent);
    agent::mark_runner_started(*agent);
    EXPECT_EQ(call("get_stats")->dump(),
              R"({"jobs_printed_today":2,"jobs_failed_today":1,"jobs_printed_total":2,"jobs_failed_total":1,)"
              R"("agent_started_at":"2026-03-01T00:00:00Z"})");
}

}  // namespace
}  // namespace tavolin::app
