/*
 * Exercises the agent handle through its free functions: status and pausing, configuration and
 * restart waits, job history, daily counters, and the shared and own database slots. The fixture
 * wires one handle to a fake clock, a recording event sink and a persist callback, so a test
 * drives time by hand and then compares the snapshot, the events and the saved configurations.
 * Tests of waiting run a second thread and first make sure it is asleep or inside its job before
 * acting. Two leading tests need no handle and pin the JSON text of statuses, stats and job
 * records.
 */
#include "core/agent/agent_handle.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "core/pos/store/open.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/printer/transport_dry_run.hpp"
#include "tests/core/config/support.hpp"

namespace tavolin::agent {
namespace {

using namespace std::chrono_literals;

// Builds a UTC time on the fixed day 1 March 2026; sub adds a fraction of a second, so at(10, 30,
// 5, 120ms) is 10:30:05.120.
SysTime at(int h, int m, int s = 0, std::chrono::nanoseconds sub = {}) {
    return SysTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1)) + std::chrono::hours(h) +
           std::chrono::minutes(m) + std::chrono::seconds(s) + sub;
}

// What the outlet was given, in order.
class RecordingSink final : public AgentEventSink {
public:
    void status_changed(const AgentStatus& status) const override {
        std::lock_guard lock(mutex_);
        statuses_.push_back(status);
    }
    void job_received(std::int64_t, const std::string&, const std::string&) const override {}
    void job_printed(std::int64_t, std::uint64_t) const override {}
    void job_failed(std::int64_t, const std::string&) const override {}

    [[nodiscard]] std::vector<AgentStatus> statuses() const {
        std::lock_guard lock(mutex_);
        return statuses_;
    }

private:
    // Mutable because the sink interface declares its callbacks const, yet recording has to lock
    // and append.
    mutable std::mutex mutex_;
    mutable std::vector<AgentStatus> statuses_;
};

class AgentHandleTest : public ::testing::Test {
protected:
    // options() reads clock_ and sink_, so both must be constructed before agent_. Members are
    // built in declaration order, which is why agent_ stands last.
    AgentHandleTest() : agent_(options()) {}

    AgentOptions options() {
        AgentOptions o;
        o.clock = clock_;
        o.events = sink_;
        // Captures this, so a handle built from these options must not call persist after the
        // fixture is gone.
        o.persist = [this](const config::Config& c) -> Status {
            // Recorded before the error check, so saved_ counts attempts, including those that
            // then report failure.
            saved_.push_back(c);
            if (persist_error_) return fail(*persist_error_);
            return {};
        };
        return o;
    }

    static config::Config paired() {
        config::Config c;
        c.api_base = "https://bulut.example";
        c.device_token = "tok";
        return c;
    }

    JobRecord job(std::int64_t id) {
        JobRecord r;
        r.id = id;
        r.type = "order_ticket";
        r.target = "kitchen";
        r.status = JobStatus::printing;
        r.received_at = clock_->now();
        return r;
    }

    // Ids in the order recent_jobs gives them, newest first, so front() is the latest append and
    // back() the oldest entry still returned.
    std::vector<std::int64_t> recent_ids(std::size_t limit = 100) {
        std::vector<std::int64_t> ids;
        for (const auto& r : recent_jobs(agent_, limit)) ids.push_back(r.id);
        return ids;
    }

    // Starts at 10:30:00 and moves when a test calls advance, which is why 10:30 recurs in the
    // expected times.
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(at(10, 30));
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    std::vector<config::Config> saved_;
    // Read at each save, so a test can set it midway and make later saves fail while the handle
    // stays the same.
    std::optional<std::string> persist_error_;
    AgentHandle agent_;
};

TEST(AgentStatusJson, EachStateHasItsOwnNestedFormAndTimesEndInZ) {
    struct Case {
        AgentState state;
        const char* nested;
    };
    const Case cases[] = {
        {AgentState::stopped(), R"({"state":"stopped"})"},
        {AgentState::starting(), R"({"state":"starting"})"},
        {AgentState::running(at(10, 30)), R"({"state":"running","since":"2026-03-01T10:30:00Z"})"},
        {AgentState::paused(at(10, 30, 5, 120ms)), R"({"state":"paused","since":"2026-03-01T10:30:05.120Z"})"},
        {AgentState::error("Config hatasi: bozuk", at(1, 2, 3, 4us)),
         R"({"state":"error","message":"Config hatasi: bozuk","since":"2026-03-01T01:02:03.000004Z"})"},
        {AgentState::running(at(0, 0, 0, 7ns)), R"({"state":"running","since":"2026-03-01T00:00:00.000000007Z"})"},
    };
    for (const auto& c : cases) {
        AgentStatus status;
        status.state = c.state;
        // The state is an object inside the outer "state" member, and unset optional fields are
        // written as null rather than left out.
        EXPECT_EQ(serialize_agent_status(status),
                  std::string(R"({"state":)") + c.nested +
                      R"(,"api_connected":false,"last_poll_at":null,"last_poll_error":null,"printer_ready":false,)"
                      R"("last_printer_error":null,"has_config":false})");
    }

    AgentStatus full;
    full.state = AgentState::running(at(10, 30));
    full.api_connected = true;
    full.last_poll_at = at(10, 31);
    full.last_poll_error = "zaman asimi";
    full.printer_ready = true;
    full.last_printer_error = "kagit yok";
    full.has_config = true;
    EXPECT_EQ(serialize_agent_status(full),
              R"({"state":{"state":"running","since":"2026-03-01T10:30:00Z"},"api_connected":true,)"
              R"("last_poll_at":"2026-03-01T10:31:00Z","last_poll_error":"zaman asimi","printer_ready":true,)"
              R"("last_printer_error":"kagit yok","has_config":true})");
}

TEST(AgentRecordsJson, StatsAndJobRecordsKeepTheirMemberOrder) {
    // Compared as text, not as parsed values, because parsing would hide a change in member order.
    EXPECT_EQ(json::write_ordered(agent_stats_json(AgentStats{})),
              R"({"jobs_printed_today":0,"jobs_failed_today":0,"jobs_printed_total":0,"jobs_failed_total":0,)"
              R"("agent_started_at":null})");
    JobRecord r;
    r.id = -9;
    r.type = "bill";
    r.target = "all";
    r.status = JobStatus::printed;
    r.error = "1/2 yazici basarisiz";
    r.received_at = at(9, 0);
    r.completed_at = at(9, 0, 1, 250ms);
    r.duration_ms = 1250;
    r.preview = "FIS\n";
    EXPECT_EQ(json::write_ordered(job_record_json(r)),
              R"({"id":-9,"type":"bill","target":"all","status":"printed","error":"1/2 yazici basarisiz",)"
              R"("received_at":"2026-03-01T09:00:00Z","completed_at":"2026-03-01T09:00:01.250Z","duration_ms":1250,)"
              R"("preview":"FIS\n"})");
    JobRecord fresh;
    EXPECT_EQ(job_record_json(fresh)["status"], "received");
    EXPECT_TRUE(job_record_json(fresh)["completed_at"].is_null());
}

TEST_F(AgentHandleTest, StartsStoppedEmptyAndUnpaused) {
    EXPECT_EQ(agent_status_snapshot(agent_), AgentStatus{});
    EXPECT_EQ(agent_stats(agent_), AgentStats{});
    EXPECT_FALSE(agent_config(agent_));
    EXPECT_TRUE(recent_jobs(agent_, 100).empty());
    EXPECT_FALSE(agent_.control().pause_flag.load());
    EXPECT_EQ(agent_.control().config_generation.load(), 0u);
    EXPECT_EQ(agent_store(agent_), nullptr);

    // Copying the handle does not copy the agent: a pause through one copy must be seen through
    // the other.
    AgentHandle copy = agent_;
    agent_pause(copy);
    EXPECT_TRUE(agent_.control().pause_flag.load()) << "copies share the same parts";
}

TEST_F(AgentHandleTest, PausingTwiceSendsTwoEventsMovesSinceAndSavesOnce) {
    agent_set_config(agent_, paired());
    // Installing a configuration sends a status event of its own, so the pause events are counted
    // from here.
    const auto before = sink_->statuses().size();
    agent_pause(agent_);
    // Moves the clock so the two pauses can be told apart: the first has since 10:30:00, the
    // second 10:30:05.
    clock_->advance(5s);
    agent_pause(agent_);

    const auto events = sink_->statuses();
    ASSERT_EQ(events.size(), before + 2);
    EXPECT_EQ(events[before].state, AgentState::paused(at(10, 30)));
    EXPECT_EQ(events[before + 1].state, AgentState::paused(at(10, 30, 5)));
    EXPECT_EQ(agent_status_snapshot(agent_).state, AgentState::paused(at(10, 30, 5)));
    // Two pauses but one save: the second finds the stored configuration already paused.
    // Installing the configuration did not save either, or the size would be larger.
    ASSERT_EQ(saved_.size(), 1u);
    EXPECT_TRUE(saved_[0].paused);
    EXPECT_EQ(saved_[0].device_token, "tok");
    EXPECT_TRUE(agent_config(agent_)->paused);

    agent_resume(agent_);
    EXPECT_FALSE(agent_.control().pause_flag.load());
    ASSERT_EQ(saved_.size(), 2u);
    EXPECT_FALSE(saved_[1].paused);
}

TEST_F(AgentHandleTest, PauseWithoutConfigurationShowsPausedAndWritesNothing) {
    agent_pause(agent_);
    const AgentStatus status = agent_status_snapshot(agent_);
    EXPECT_EQ(status.state, AgentState::paused(at(10, 30)));
    EXPECT_FALSE(status.has_config);
    EXPECT_TRUE(agent_.control().pause_flag.load());
    EXPECT_EQ(sink_->statuses().size(), 1u);
    EXPECT_TRUE(saved_.empty());
}

TEST_F(AgentHandleTest, ResumingFromErrorShowsRunningWithoutTheMessage) {
    {
        std::unique_lock lock(agent_.shared().status_mutex);
        agent_.shared().status.state = AgentState::error("Config hatasi: x", at(9, 0));
    }
    agent_resume(agent_);
    EXPECT_EQ(agent_status_snapshot(agent_).state, AgentState::running(at(10, 30)));
    ASSERT_EQ(sink_->statuses().size(), 1u);
    EXPECT_EQ(serialize_agent_status(sink_->statuses()[0]).find("message"), std::string::npos);
}

TEST_F(AgentHandleTest, AFailedSaveIsLoggedAndThePauseStands) {
    auto& log = testing::LogCapture::fresh();
    agent_set_config(agent_, paired());
    // Set after the configuration is installed, so the save made by the pause is the one that
    // fails.
    persist_error_ = "disk dolu";
    agent_pause(agent_);
    EXPECT_EQ(agent_status_snapshot(agent_).state.kind, AgentState::Kind::paused);
    EXPECT_TRUE(agent_.control().pause_flag.load());
    const auto events = log.events();
    // Also guards the loop below, which would pass without checking anything if no such message
    // had been logged.
    ASSERT_EQ(log.count("paused durumu kaydedilemedi: disk dolu"), 1u);
    for (const auto& e : events) {
        if (e.message.starts_with("paused durumu")) {
            EXPECT_EQ(e.level, log::Level::warn);
            EXPECT_EQ(e.target, "sorvata_agent_core::agent");
        }
    }
}

TEST_F(AgentHandleTest, InstallingShowsRunningRaisesTheGenerationAndEndsAWait) {
    // Declared before the thread that fulfils it, so it outlives the thread: a jthread requests
    // stop and joins when destroyed, also when an ASSERT leaves the test early.
    std::promise<void> returned;
    std::jthread waiter([&](std::stop_token stop) {
        wait_for_restart(agent_, 0, stop);
        returned.set_value();
    });
    // Ensures the waiter is already asleep on the fake clock, so the installation below ends a
    // wait in progress instead of preceding it.
    ASSERT_TRUE(clock_->wait_for_sleepers(1));

    agent_set_config(agent_, paired());
    // These ten seconds are real time, a bound on a hang; the fake clock does not move here.
    ASSERT_EQ(returned.get_future().wait_for(10s), std::future_status::ready);
    const AgentStatus status = agent_status_snapshot(agent_);
    EXPECT_EQ(status.state, AgentState::running(at(10, 30)));
    EXPECT_TRUE(status.has_config);
    EXPECT_EQ(agent_.control().config_generation.load(), 1u);
    ASSERT_EQ(sink_->statuses().size(), 1u);
    EXPECT_EQ(sink_->statuses()[0], status);

    // While paused a new configuration shows paused; removing it shows stopped.
    agent_pause(agent_);
    clock_->advance(1min);
    // Installing while paused keeps the pause but restarts its since: 10:30 plus one minute gives
    // 10:31.
    agent_set_config(agent_, paired());
    EXPECT_EQ(agent_status_snapshot(agent_).state, AgentState::paused(at(10, 31)));
    agent_clear_config(agent_);
    EXPECT_EQ(agent_status_snapshot(agent_), (AgentStatus{AgentState::stopped(), false, {}, {}, false, {}, false}));
    EXPECT_FALSE(agent_config(agent_));
    // Two installations and one removal make 3; the pause in between does not raise the
    // generation.
    EXPECT_EQ(agent_.control().config_generation.load(), 3u);
    EXPECT_EQ(sink_->statuses().back().state, AgentState::stopped());
}

TEST_F(AgentHandleTest, WaitForRestartCountsOnlyLaterSignalsAndRechecksTheGenerationEveryTenSeconds) {
    // A raise before the wait began does not end it; one during the wait does.
    agent_.control().restart_signal.raise();
    std::promise<void> woken;
    std::jthread first([&](std::stop_token stop) {
        wait_for_restart(agent_, 0, stop);
        woken.set_value();
    });
    auto woken_future = woken.get_future();
    ASSERT_TRUE(clock_->wait_for_sleepers(1));
    // The generation is still 0, the value passed in, so if the early raise counted the thread
    // would have returned by now.
    EXPECT_EQ(woken_future.wait_for(50ms), std::future_status::timeout);
    // Reloading raises the signal but leaves the generation alone, so this wake-up comes from the
    // signal.
    agent_reload(agent_);
    ASSERT_EQ(woken_future.wait_for(10s), std::future_status::ready);
    // Joined before the next thread starts, so the sleeper awaited below cannot be this one.
    first.join();

    // A generation raised behind the signal's back is noticed at the next re-check.
    std::promise<void> noticed;
    std::jthread second([&](std::stop_token stop) {
        wait_for_restart(agent_, 0, stop);
        noticed.set_value();
    });
    auto noticed_future = noticed.get_future();
    ASSERT_TRUE(clock_->wait_for_sleepers(1));
    // Goes from 0 to 1 without a signal. At 9s the thread still sleeps; at 9 + 1 = 10s it
    // re-checks, sees 1 instead of 0 and returns.
    agent_.control().config_generation.fetch_add(1);
    clock_->advance(9s);
    EXPECT_EQ(noticed_future.wait_for(50ms), std::future_status::timeout);
    clock_->advance(1s);
    ASSERT_EQ(noticed_future.wait_for(10s), std::future_status::ready);
    second.join();

    // A generation already changed returns at once; a stop ends the wait.
    wait_for_restart(agent_, 0, {});
    std::promise<void> stopped;
    std::jthread third([&](std::stop_token stop) {
        // Passes the current generation, 1, so there is no change to notice and the stop request
        // is what ends the wait.
        wait_for_restart(agent_, 1, stop);
        stopped.set_value();
    });
    ASSERT_TRUE(clock_->wait_for_sleepers(1));
    third.request_stop();
    EXPECT_EQ(stopped.get_future().wait_for(10s), std::future_status::ready);
}

TEST_F(AgentHandleTest, ReloadWaitsForThePrintInProgressThenEmptiesTheCache) {
    std::latch started(1);
    std::promise<void> release;
    auto released = release.get_future().share();
    // Puts a printer in the slot and then blocks, so the reload meets both a print in progress and
    // a cached target to drop.
    auto print = agent_.printer_cache().submit("kitchen", [&](printer::PrinterSlot& slot, std::stop_token) {
        slot.printer = std::make_unique<printer::DryRunPrinter>();
        started.count_down();
        released.wait();
    });
    // Without this the reload could run before the print had begun and would have nothing to wait
    // for.
    started.wait();

    std::promise<void> reloaded;
    std::jthread reloader([&] {
        agent_reload(agent_);
        reloaded.set_value();
    });
    auto reloaded_future = reloaded.get_future();
    EXPECT_EQ(reloaded_future.wait_for(100ms), std::future_status::timeout) << "the print holds the cache";
    // The signal must come after the cache is emptied; raised earlier, it could restart the runner
    // while the old printer is still cached.
    EXPECT_EQ(agent_.control().restart_signal.raised_count(), 0u);
    release.set_value();
    ASSERT_EQ(reloaded_future.wait_for(10s), std::future_status::ready);
    print.get();
    EXPECT_TRUE(agent_.printer_cache().cached_targets().empty());
    EXPECT_EQ(agent_.control().restart_signal.raised_count(), 1u);
    EXPECT_EQ(agent_.control().config_generation.load(), 0u);
    EXPECT_EQ(agent_status_snapshot(agent_), AgentStatus{}) << "the state is left alone";
}

TEST_F(AgentHandleTest, HistoryKeepsTheNewestHundred) {
    for (std::int64_t id = 1; id <= 100; ++id) append_job(agent_, job(id));
    EXPECT_EQ(recent_jobs(agent_, 1000).size(), 100u);
    append_job(agent_, job(101));
    const auto ids = recent_ids(1000);
    ASSERT_EQ(ids.size(), 100u);
    EXPECT_EQ(ids.front(), 101);
    EXPECT_EQ(ids.back(), 2) << "exactly the oldest went";

    // Entry 1 is gone: finishing it changes nothing; entry 2 is still there.
    const auto before = recent_jobs(agent_, 100);
    mark_job_printed(agent_, 1, 5, "x");
    mark_job_failed(agent_, 1, 5, "y");
    EXPECT_EQ(recent_jobs(agent_, 100), before);
    EXPECT_FALSE(job_printed_before(agent_, 1));

    clock_->advance(2s);
    // The completion time comes from the clock (10:30:00 + 2s), while the duration is the caller's
    // figure. The last argument stores an error on a job that still counts as printed, here for
    // one of two printers failing.
    mark_job_printed(agent_, 2, 2000, "FIS\n", "1/2 yazici basarisiz");
    const JobRecord two = recent_jobs(agent_, 100).back();
    EXPECT_EQ(two.status, JobStatus::printed);
    EXPECT_EQ(two.completed_at, at(10, 30, 2));
    EXPECT_EQ(two.duration_ms, 2000u);
    EXPECT_EQ(two.preview, "FIS\n");
    EXPECT_EQ(two.error, "1/2 yazici basarisiz");
    EXPECT_TRUE(job_printed_before(agent_, 2));
    EXPECT_FALSE(job_printed_before(agent_, 3)) << "printing is not printed";
}

TEST_F(AgentHandleTest, FinishingMarksTheNewestEntryOfAnId) {
    append_job(agent_, job(5));
    append_job(agent_, job(5));
    mark_job_failed(agent_, 5, 30, "kagit yok");
    // Index 0 is the second append. Only that entry becomes failed; the older one with the same id
    // stays at printing.
    const auto jobs = recent_jobs(agent_, 10);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].status, JobStatus::failed);
    EXPECT_EQ(jobs[0].error, "kagit yok");
    EXPECT_EQ(jobs[0].duration_ms, 30u);
    EXPECT_EQ(jobs[1].status, JobStatus::printing);
    EXPECT_FALSE(job_printed_before(agent_, 5));
}

TEST_F(AgentHandleTest, RebuildAppendsInTheGivenOrderAndSkipsWhatIsPrinted) {
    // Appended as 9, 8, 7, so 7 ends up as the newest entry and reading newest first gives 7, 8,
    // 9.
    const std::int64_t newest_first[] = {9, 8, 7};
    rebuild_history(agent_, newest_first);
    EXPECT_EQ(recent_ids(), (std::vector<std::int64_t>{7, 8, 9}));
    const JobRecord seven = recent_jobs(agent_, 1).front();
    // Only ids are supplied, so the other fields are filled in: both times are the moment of the
    // rebuild, and error, duration and preview stay empty.
    EXPECT_EQ(seven.type, "restored");
    EXPECT_EQ(seven.target, "all");
    EXPECT_EQ(seven.status, JobStatus::printed);
    EXPECT_EQ(seven.received_at, at(10, 30));
    EXPECT_EQ(seven.completed_at, at(10, 30));
    EXPECT_FALSE(seven.error || seven.duration_ms || seven.preview);

    // 8 is already printed in the history and is skipped; 6 is appended and becomes the newest.
    const std::int64_t again[] = {8, 6};
    rebuild_history(agent_, again);
    EXPECT_EQ(recent_ids(), (std::vector<std::int64_t>{6, 7, 8, 9}));

    std::vector<std::int64_t> many;
    // 150 ids, 1000 down to 851. The history holds 100, so the first 50 appended (1000 to 951)
    // fall out along with the earlier entries, leaving 851 newest and 950 oldest.
    for (std::int64_t id = 1000; id > 850; --id) many.push_back(id);
    rebuild_history(agent_, many);
    const auto ids = recent_ids(1000);
    ASSERT_EQ(ids.size(), 100u);
    EXPECT_EQ(ids.front(), 851);
    EXPECT_EQ(ids.back(), 950);
}

TEST_F(AgentHandleTest, RecentJobsTakesTheNewestNewestFirst) {
    for (std::int64_t id = 1; id <= 3; ++id) append_job(agent_, job(id));
    EXPECT_TRUE(recent_jobs(agent_, 0).empty());
    EXPECT_EQ(recent_ids(2), (std::vector<std::int64_t>{3, 2}));
    EXPECT_EQ(recent_ids(5), (std::vector<std::int64_t>{3, 2, 1}));
}

TEST_F(AgentHandleTest, TodayCountersStartAgainOnANewDayAndTotalsGoOn) {
    clock_->advance(std::chrono::hours(13) + std::chrono::minutes(29));  // 23:59 UTC
    count_job_printed(agent_);
    count_job_failed(agent_);
    count_job_printed(agent_);
    // Field order is printed today, failed today, printed total, failed total, start time.
    EXPECT_EQ(agent_stats(agent_), (AgentStats{2, 1, 2, 1, std::nullopt}));

    // 23:59 becomes 00:01 on the next day. The read alone must show zero for today, before
    // anything is counted on the new day.
    clock_->advance(2min);
    EXPECT_EQ(agent_stats(agent_), (AgentStats{0, 0, 2, 1, std::nullopt})) << "read on the new day";
    count_job_failed(agent_);
    EXPECT_EQ(agent_stats(agent_), (AgentStats{0, 1, 2, 2, std::nullopt}));

    mark_runner_started(agent_);
    EXPECT_EQ(agent_stats(agent_).agent_started_at, at(10, 30) + 13h + 31min);
}

TEST_F(AgentHandleTest, TheDayIsTheInjectedBusinessDay) {
    // A day that turns at 03:00 UTC, as a zone three hours ahead of UTC would.
    AgentOptions o = options();
    // Returns a key that is equal for times on the same business day. Shifting by 3h before
    // flooring makes the key change at 21:00 UTC: 23:30 becomes 02:30 and 00:30 becomes 03:30,
    // both on 2 March.
    o.day_of = [](SysTime t) {
        return std::to_string(std::chrono::floor<std::chrono::days>(t + 3h).time_since_epoch().count());
    };
    AgentHandle agent(o);
    clock_->advance(std::chrono::hours(13));  // 23:30 UTC, already the next day there
    count_job_printed(agent);
    clock_->advance(1h);  // 00:30 UTC: the same day there
    // With plain UTC days the count would have dropped to 0 at midnight.
    EXPECT_EQ(agent_stats(agent).jobs_printed_today, 1u);
}

TEST_F(AgentHandleTest, TheSharedSlotTakesTheConnectionAndTheOwnOneOpensOnFirstNeed) {
    testing::TempDir tmp;
    auto shared = store::open_pos_db(tmp.path() / "sorvata_pos.db");
    ASSERT_TRUE(shared) << shared.error().full();
    auto handle = std::make_shared<store::StoreHandle>(std::move(*shared));
    set_agent_store(agent_, handle);
    EXPECT_EQ(agent_store(AgentHandle(agent_)), handle) << "every copy of the handle sees it";

    int opened = 0;
    auto open = [&]() -> Result<std::shared_ptr<store::StoreHandle>> {
        // The first call fails and later ones open the file, which shows whether a failure is
        // remembered.
        if (++opened == 1) return fail("veritabani acilamadi");
        auto own = store::open_pos_db(tmp.path() / "sorvata_pos.db");
        if (!own) return fail(std::move(own.error()));
        return std::make_shared<store::StoreHandle>(std::move(*own));
    };
    auto first = agent_own_store(agent_, open);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().full(), "veritabani acilamadi");
    // The failed attempt was not kept, so the opener runs again and this time succeeds.
    auto second = agent_own_store(agent_, open);
    ASSERT_TRUE(second) << second.error().full();
    // The agent's own connection is separate from the one in the shared slot, even though both
    // open the same file.
    EXPECT_NE(*second, handle);
    auto third = agent_own_store(agent_, open);
    ASSERT_TRUE(third);
    EXPECT_EQ(*second, *third);
    // One failed and one successful call; the third request returned the kept handle without
    // calling the opener.
    EXPECT_EQ(opened, 2) << "opened once, then kept";
}

TEST_F(AgentHandleTest, PrinterOutcomesChangeOnlyTheirFieldsWithoutAnEvent) {
    agent_.set_printer_failed("yazici baglanamadi");
    EXPECT_FALSE(agent_.printer_readiness().printer_ready);
    EXPECT_EQ(agent_status_snapshot(agent_).last_printer_error, "yazici baglanamadi");
    // Success also clears the earlier error text, so ready and a stale message do not appear
    // together.
    agent_.set_printer_ready();
    const AgentStatus status = agent_status_snapshot(agent_);
    EXPECT_TRUE(status.printer_ready);
    EXPECT_FALSE(status.last_printer_error);
    EXPECT_EQ(status.state, AgentState::stopped());
    EXPECT_TRUE(sink_->statuses().empty());
}

}  // namespace
}  // namespace tavolin::agent
