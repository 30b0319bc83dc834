/*
 * Gives waits a real and a hand-driven sense of time behind one interface. sleep_until() is a wait
 * whose condition never holds, so a clock only has to supply wait_until(). The real clock passes
 * the deadline to the condition variable. The fake one lists its waiters in sleepers_, and
 * advance() moves the time, takes due waiters off that list and wakes them through their own mutex
 * and condition variable.
 */
#include "core/runtime/clock.hpp"

#include <algorithm>

namespace tavolin {

bool Clock::sleep_until(SteadyTime deadline, const StopToken& stop) {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    return wait_until(lock, cv, deadline, stop, [] { return false; }) != WaitOutcome::stopped;
}

SysTime SystemClock::now() const {
    return std::chrono::time_point_cast<SysTime::duration>(std::chrono::system_clock::now());
}

Clock::SteadyTime SystemClock::steady_now() const { return std::chrono::steady_clock::now(); }

Clock::WaitOutcome SystemClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                                           SteadyTime deadline, const StopToken& stop,
                                           const std::function<bool()>& ready) {
    if (cv.wait_until(lock, stop, deadline, [&] { return ready(); })) return WaitOutcome::ready;
    // Reached only with the condition false. The stop is tested first, so one requested by the
    // time the deadline passes is reported as stopped.
    return stop.stop_requested() ? WaitOutcome::stopped : WaitOutcome::timed_out;
}

FakeClock::FakeClock(SysTime start) : start_sys_(start), start_steady_(std::chrono::steady_clock::now()) {}

// Reads the atomic without taking mutex_: advance() and the check in wait_until() get here with
// mutex_ held, and locking it again would deadlock.
Clock::Duration FakeClock::elapsed() const { return Duration(elapsed_.load()); }

SysTime FakeClock::now() const { return start_sys_ + std::chrono::duration_cast<SysTime::duration>(elapsed()); }

Clock::SteadyTime FakeClock::steady_now() const { return start_steady_ + elapsed(); }

Clock::WaitOutcome FakeClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                                         SteadyTime deadline, const StopToken& stop,
                                         const std::function<bool()>& ready) {
    auto reached = [&] { return steady_now() >= deadline; };
    Sleeper self{deadline, lock.mutex(), &cv};

    lock.unlock();
    {
        std::lock_guard guard(mutex_);
        // advance() moves the time under the same mutex_, so either the new time is seen here or
        // advance() finds this waiter in the list.
        if (!reached()) {
            sleepers_.push_back(&self);
            sleepers_changed_.notify_all();
        }
    }
    lock.lock();

    // The time may have moved while neither lock was held, so the deadline is tested again before
    // blocking.
    cv.wait(lock, stop, [&] { return ready() || reached(); });
    WaitOutcome outcome = ready() ? WaitOutcome::ready : reached() ? WaitOutcome::timed_out : WaitOutcome::stopped;

    // Taking mutex_ also waits out an advance() that may still be about to touch this waiter's mutex and cv.
    lock.unlock();
    {
        std::lock_guard guard(mutex_);
        auto it = std::find(sleepers_.begin(), sleepers_.end(), &self);
        if (it != sleepers_.end()) {
            sleepers_.erase(it);
            sleepers_changed_.notify_all();
        }
    }
    lock.lock();
    return outcome;
}

void FakeClock::advance(Duration d) {
    std::lock_guard guard(mutex_);
    elapsed_.store(elapsed_.load() + d.count());
    SteadyTime at = steady_now();

    std::vector<Sleeper*> due;
    std::erase_if(sleepers_, [&](Sleeper* s) {
        // A deadline equal to the new time is due, matching the >= in wait_until(): with a
        // deadline 5 s ahead, advance(3s) keeps the sleeper and a further advance(2s) wakes it.
        if (s->deadline > at) return false;
        due.push_back(s);
        return true;
    });
    for (Sleeper* s : due) {
        // Locking the waiter's mutex orders this wake-up after its check of the deadline.
        { std::lock_guard waiter(*s->mutex); }
        s->cv->notify_all();
    }
    if (!due.empty()) sleepers_changed_.notify_all();
}

std::size_t FakeClock::sleepers() const {
    std::lock_guard guard(mutex_);
    return sleepers_.size();
}

bool FakeClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return sleepers_changed_.wait_for(lock, timeout, [&] { return sleepers_.size() >= n; });
}

}  // namespace tavolin
