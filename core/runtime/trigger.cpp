/*
 * Keeps one pending flag under mutex_, set by notify() and cleared by the wait that takes it.
 */
#include "core/runtime/trigger.hpp"

namespace tavolin {

void Trigger::notify() {
    {
        std::lock_guard lock(mutex_);
        pending_ = true;
    }
    cv_.notify_all();
}

bool Trigger::wait(const StopToken& stop) {
    std::unique_lock lock(mutex_);
    // notify() wakes all waiters, but the first to regain the lock clears the flag and the others
    // keep waiting.
    if (!cv_.wait(lock, stop, [&] { return pending_; })) return false;
    pending_ = false;
    return true;
}

bool Trigger::wait_for(Clock::Duration timeout, Clock& clock, const StopToken& stop) {
    std::unique_lock lock(mutex_);
    Clock::SteadyTime deadline = clock.steady_now() + timeout;
    if (clock.wait_until(lock, cv_, deadline, stop, [&] { return pending_; }) != Clock::WaitOutcome::ready) {
        return false;
    }
    pending_ = false;
    return true;
}

}  // namespace tavolin
