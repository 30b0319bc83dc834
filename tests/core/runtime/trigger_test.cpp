#include "core/runtime/trigger.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tavolin {
namespace {

using namespace std::chrono_literals;

TEST(Trigger, SignalsGivenWhileNobodyWaitsCountAsOne) {
    Trigger trigger;
    FakeClock clock;
    StopSource source;
    trigger.notify();
    trigger.notify();
    EXPECT_TRUE(trigger.wait(source.get_token()));
    EXPECT_FALSE(trigger.wait_for(0s, clock, source.get_token()));
}

TEST(Trigger, WaitEndsOnASignalFromAnotherThreadOrOnStop) {
    Trigger trigger;
    std::atomic<int> fired{0};
    std::jthread waiter([&](StopToken stop) {
        while (trigger.wait(stop)) ++fired;
    });
    trigger.notify();
    // The signal is taken exactly once, whenever the waiter gets to it.
    auto until = std::chrono::steady_clock::now() + 10s;
    while (fired.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(fired.load(), 1);
    waiter.request_stop();
    waiter.join();
    EXPECT_EQ(fired.load(), 1);
}

TEST(Trigger, WaitForFiresBeforeTheTimeoutOrGivesUpAtIt) {
    Trigger trigger;
    FakeClock clock;
    std::atomic<int> outcome{-1};

    std::jthread signalled([&](StopToken stop) { outcome = trigger.wait_for(30s, clock, stop) ? 1 : 0; });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(29s);
    trigger.notify();
    signalled.join();
    EXPECT_EQ(outcome.load(), 1);

    std::jthread timed_out([&](StopToken stop) { outcome = trigger.wait_for(30s, clock, stop) ? 1 : 0; });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(30s);
    timed_out.join();
    EXPECT_EQ(outcome.load(), 0);
}

// The sync task's shape: each signal is followed by a 2-second pause before the pass, and signals that arrive
// meanwhile are folded into one more pass.
TEST(Trigger, SyncLoopRunsOnePassPerSignalBurst) {
    Trigger trigger;
    FakeClock clock;
    std::atomic<int> passes{0};
    std::jthread sync([&](StopToken stop) {
        while (trigger.wait(stop)) {
            if (!clock.sleep_for(2s, stop)) return;
            ++passes;
        }
    });
    trigger.notify();
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    trigger.notify();  // during the pause: kept for one later pass
    trigger.notify();
    clock.advance(1s);
    EXPECT_EQ(passes.load(), 0);
    clock.advance(1s);
    ASSERT_TRUE(clock.wait_for_sleepers(1));  // the kept signal started the next pause
    EXPECT_EQ(passes.load(), 1);
    clock.advance(2s);
    // With no signal left the task blocks on the trigger, not on the clock.
    auto until = std::chrono::steady_clock::now() + 10s;
    while (passes.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(passes.load(), 2);
    EXPECT_EQ(clock.sleepers(), 0u);
    sync.request_stop();
    sync.join();
    EXPECT_EQ(passes.load(), 2);
}

}  // namespace
}  // namespace tavolin
