#include "core/runtime/clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace tavolin {
namespace {

using namespace std::chrono_literals;

// A thread that is asked to stop and joined at the end of the test, whatever happens.
struct Task {
    std::jthread thread;
    template <class F>
    explicit Task(F&& fn) : thread(std::forward<F>(fn)) {}
};

TEST(FakeClock, SleepEndsOnlyWhenTheClockReachesTheDeadline) {
    FakeClock clock;
    std::atomic<int> woke{0};
    Task task([&](StopToken stop) {
        if (clock.sleep_for(10s, stop)) ++woke;
    });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(9s);
    EXPECT_EQ(clock.sleepers(), 1u);
    EXPECT_EQ(woke.load(), 0);
    clock.advance(1s);
    task.thread.join();
    EXPECT_EQ(woke.load(), 1);
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(FakeClock, StopEndsASleepWithFalse) {
    FakeClock clock;
    std::atomic<int> result{-1};
    Task task([&](StopToken stop) { result = clock.sleep_for(1h, stop) ? 1 : 0; });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    task.thread.request_stop();
    task.thread.join();
    EXPECT_EQ(result.load(), 0);
}

TEST(FakeClock, NowMovesWithAdvance) {
    FakeClock clock;
    SysTime t0 = clock.now();
    auto s0 = clock.steady_now();
    clock.advance(90min);
    EXPECT_EQ(clock.now() - t0, 90min);
    EXPECT_EQ(clock.steady_now() - s0, 90min);
    // A deadline already reached does not wait at all.
    StopSource never;
    EXPECT_TRUE(clock.sleep_for(0s, never.get_token()));
}

// The maintenance shape: every hour counted from the end of the previous cycle, so a cycle that takes 10 minutes
// moves the next one by 10 minutes.
TEST(FakeClock, PeriodicLoopCountsFromTheEndOfThePreviousCycle) {
    FakeClock clock;
    std::mutex mutex;
    std::vector<SysTime> starts;
    SysTime t0 = clock.now();
    Task task([&](StopToken stop) {
        while (clock.sleep_for(1h, stop)) {
            {
                std::lock_guard lock(mutex);
                starts.push_back(clock.now());
            }
            if (!clock.sleep_for(10min, stop)) return;  // the cycle's own work
        }
    });
    auto started = [&] {
        std::lock_guard lock(mutex);
        return starts.size();
    };

    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(59min);
    EXPECT_EQ(started(), 0u);
    clock.advance(1min);  // first cycle, one hour after start
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    EXPECT_EQ(started(), 1u);
    clock.advance(10min);  // the cycle ends at 1:10
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(59min);  // 2:09: not yet
    EXPECT_EQ(started(), 1u);
    clock.advance(1min);  // 2:10
    ASSERT_TRUE(clock.wait_for_sleepers(1));

    task.thread.request_stop();
    task.thread.join();
    std::lock_guard lock(mutex);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0] - t0, 60min);
    EXPECT_EQ(starts[1] - t0, 130min);
}

TEST(Backoff, DoublesUpToTheCapAndResets) {
    Backoff backoff(2s, 30s);
    std::vector<Clock::Duration> got;
    for (int i = 0; i < 6; ++i) got.push_back(backoff.next());
    EXPECT_EQ(got, (std::vector<Clock::Duration>{2s, 4s, 8s, 16s, 30s, 30s}));
    backoff.reset();
    EXPECT_EQ(backoff.next(), 2s);
}

// The retry shape: failed attempts wait 2 s, 4 s, 8 s; a success resets the delay.
TEST(Backoff, RetryLoopOnAFakeClock) {
    FakeClock clock;
    SysTime t0 = clock.now();
    std::mutex mutex;
    std::vector<Clock::Duration> attempts;
    Task task([&](StopToken stop) {
        Backoff backoff(2s, 30s);
        for (int attempt = 0; attempt < 4; ++attempt) {
            {
                std::lock_guard lock(mutex);
                attempts.push_back(clock.now() - t0);
            }
            if (attempt == 3) return;  // the fourth attempt succeeds
            if (!clock.sleep_for(backoff.next(), stop)) return;
        }
    });
    for (auto step : {2s, 4s, 8s}) {
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        clock.advance(step);
    }
    task.thread.join();
    EXPECT_EQ(attempts, (std::vector<Clock::Duration>{0s, 2s, 6s, 14s}));
}

TEST(SystemClock, ShortWaitsTimeOutAndStopsEndSleeps) {
    SystemClock clock;
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    StopSource source;
    EXPECT_EQ(clock.wait_until(lock, cv, clock.steady_now() + 5ms, source.get_token(), [] { return false; }),
              Clock::WaitOutcome::timed_out);
    EXPECT_EQ(clock.wait_until(lock, cv, clock.steady_now() + 1h, source.get_token(), [] { return true; }),
              Clock::WaitOutcome::ready);
    source.request_stop();
    EXPECT_FALSE(clock.sleep_for(1h, source.get_token()));
}

}  // namespace
}  // namespace tavolin
