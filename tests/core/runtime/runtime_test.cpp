#include "core/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>

namespace tavolin {
namespace {

using namespace std::chrono_literals;

// A bounded wait on a latch, so that a broken runtime fails the test instead of hanging it.
bool arrive_within(std::latch& latch, std::chrono::milliseconds timeout = 10s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!latch.try_wait()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(Runtime, RunBlockingReturnsTheResultFromThePoolToTheWorker) {
    Runtime rt;
    std::promise<std::pair<std::string, bool>> done;
    ASSERT_TRUE(rt.post([&] {
        auto worker = std::this_thread::get_id();
        std::string text = rt.run_blocking([&] {
            EXPECT_NE(std::this_thread::get_id(), worker);
            return std::string("sonuç");
        });
        // Nested use from the pool runs inline instead of waiting for a second pool thread.
        bool nested_inline = rt.run_blocking([&] {
            auto pool_thread = std::this_thread::get_id();
            return rt.run_blocking([&] { return std::this_thread::get_id() == pool_thread; });
        });
        done.set_value({text, nested_inline});
    }));
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    auto [text, nested_inline] = future.get();
    EXPECT_EQ(text, "sonuç");
    EXPECT_TRUE(nested_inline);
}

TEST(Runtime, RunBlockingPassesExceptionsAndVoid) {
    Runtime rt;
    EXPECT_THROW(rt.run_blocking([]() -> int { throw std::runtime_error("disk"); }), std::runtime_error);
    int touched = 0;
    rt.run_blocking([&] { touched = 7; });
    EXPECT_EQ(touched, 7);
}

TEST(Runtime, WorkersRunPostedWorkAtTheSameTime) {
    Runtime rt(RuntimeOptions{.workers = 4, .blocking_threads = 2});
    std::latch all_started(4);
    std::atomic<int> met{0};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(rt.post([&] {
            all_started.count_down();
            if (arrive_within(all_started)) ++met;
        }));
    }
    rt.stop();
    EXPECT_EQ(met.load(), 4);
}

TEST(Runtime, StopFinishesAcceptedWorkAndRefusesNewWork) {
    Runtime rt(RuntimeOptions{.workers = 2, .blocking_threads = 2});
    std::atomic<int> ran{0};
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(rt.post([&] { ++ran; }));
    rt.stop();
    EXPECT_EQ(ran.load(), 200);
    EXPECT_FALSE(rt.post([&] { ++ran; }));
    EXPECT_FALSE(rt.spawn_background("late", [](StopToken) {}).has_value());
    // The pool is closed: the work runs on the caller's thread instead of waiting forever.
    EXPECT_EQ(rt.run_blocking([] { return 5; }), 5);
    rt.stop();
}

TEST(Runtime, BackgroundTasksSeeTheStopAndAThrowingTaskEndsAlone) {
    Runtime rt;
    std::atomic<bool> saw_stop{false};
    std::latch waiting(1);
    ASSERT_TRUE(rt.spawn_background("waiter", [&](StopToken stop) {
                      waiting.count_down();
                      SystemClock clock;
                      // Ends only through the stop; an hour is never really waited.
                      if (!clock.sleep_for(1h, stop)) saw_stop = true;
                  }).has_value());
    ASSERT_TRUE(rt.spawn_background("thrower", [](StopToken) { throw std::runtime_error("boom"); }).has_value());
    ASSERT_TRUE(arrive_within(waiting));
    // The runtime still serves work after the throwing task ended.
    EXPECT_EQ(rt.run_blocking([] { return 1; }), 1);
    rt.stop();
    EXPECT_TRUE(saw_stop.load());
}

TEST(Runtime, ManyShortBackgroundTasksRunAndAreJoined) {
    Runtime rt;
    std::atomic<int> ran{0};
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(rt.spawn_background("short", [&](StopToken) { ++ran; }).has_value());
    }
    rt.stop();
    EXPECT_EQ(ran.load(), 50);
}

}  // namespace
}  // namespace tavolin
