#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

#include "core/util/time.hpp"

namespace tavolin {

using StopToken = std::stop_token;
using StopSource = std::stop_source;

// Time as background tasks see it: wall time for records, steady time for waits. Tasks take a Clock& so that
// tests drive them with FakeClock and never sleep for real.
//
// A periodic task counted from the end of the previous cycle:
//     while (clock.sleep_for(std::chrono::hours(1), stop)) run_cycle();
// A back-off between failed attempts, 2 s doubling up to 30 s:
//     Backoff backoff(2s, 30s);
//     while (!try_once()) if (!clock.sleep_for(backoff.next(), stop)) return;
class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using SteadyTime = std::chrono::steady_clock::time_point;

    enum class WaitOutcome { ready, timed_out, stopped };

    virtual ~Clock() = default;

    [[nodiscard]] virtual SysTime now() const = 0;
    [[nodiscard]] virtual SteadyTime steady_now() const = 0;

    // Waits on `cv` until `ready()` holds, this clock reaches `deadline`, or a stop is requested. `lock` holds the
    // mutex that guards what `ready` reads and is held again on return; `ready` is checked first, so a condition
    // that already holds wins over a passed deadline or a stop.
    virtual WaitOutcome wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                                   SteadyTime deadline, const StopToken& stop, const std::function<bool()>& ready) = 0;

    // Sleeps until the deadline; false when a stop was requested first.
    bool sleep_until(SteadyTime deadline, const StopToken& stop);
    bool sleep_for(Duration d, const StopToken& stop) { return sleep_until(steady_now() + d, stop); }
};

// The real clocks.
class SystemClock final : public Clock {
public:
    [[nodiscard]] SysTime now() const override;
    [[nodiscard]] SteadyTime steady_now() const override;
    WaitOutcome wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, SteadyTime deadline,
                           const StopToken& stop, const std::function<bool()>& ready) override;
};

// A clock that moves only when a test calls advance(). A waiter whose deadline has passed wakes during advance();
// a test that needs a task to be asleep first calls wait_for_sleepers().
class FakeClock final : public Clock {
public:
    // Starts at 2026-01-01T00:00:00Z unless told otherwise.
    explicit FakeClock(SysTime start = SysTime(std::chrono::sys_days(std::chrono::year(2026) / 1 / 1)));

    [[nodiscard]] SysTime now() const override;
    [[nodiscard]] SteadyTime steady_now() const override;
    WaitOutcome wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, SteadyTime deadline,
                           const StopToken& stop, const std::function<bool()>& ready) override;

    // Moves both clocks forward and wakes every waiter whose deadline is now reached.
    void advance(Duration d);

    // Waiters whose deadline lies ahead of the clock.
    [[nodiscard]] std::size_t sleepers() const;
    // Blocks (for real, at most `timeout`) until at least `n` waiters are asleep; false on time-out.
    bool wait_for_sleepers(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    struct Sleeper {
        SteadyTime deadline;
        std::mutex* mutex;
        std::condition_variable_any* cv;
    };

    [[nodiscard]] Duration elapsed() const;

    const SysTime start_sys_;
    const SteadyTime start_steady_;
    // Lock order: a waiter's own mutex is never held while taking mutex_; advance() takes mutex_, then each
    // waiter's mutex, so that a waiter between its check and its wait cannot miss the wake-up.
    mutable std::mutex mutex_;
    mutable std::condition_variable sleepers_changed_;
    std::atomic<Duration::rep> elapsed_{0};
    std::vector<Sleeper*> sleepers_;
};

// Delays of a retry loop: `initial`, then doubled each time up to `max`; reset() after a success.
class Backoff {
public:
    Backoff(Clock::Duration initial, Clock::Duration max) : initial_(initial), max_(max), next_(initial) {}

    Clock::Duration next() {
        Clock::Duration d = next_;
        next_ = std::min(next_ * 2, max_);
        return d;
    }
    void reset() { next_ = initial_; }

private:
    Clock::Duration initial_;
    Clock::Duration max_;
    Clock::Duration next_;
};

}  // namespace tavolin
