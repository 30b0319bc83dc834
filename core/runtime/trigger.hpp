#pragma once

#include <condition_variable>
#include <mutex>

#include "core/runtime/clock.hpp"

namespace tavolin {

// A one-permit wake-up signal. A notify() while nobody waits is kept for the next wait; several such notifies
// count as one. Shared (by reference or shared_ptr) between the tasks that give and take it.
class Trigger {
public:
    void notify();

    // Waits for a signal and takes it; false when a stop was requested first.
    bool wait(const StopToken& stop);

    // As wait(), but also gives up when `timeout` has passed on `clock`; true only when the signal was taken.
    bool wait_for(Clock::Duration timeout, Clock& clock, const StopToken& stop);

private:
    std::mutex mutex_;
    std::condition_variable_any cv_;
    bool pending_ = false;
};

}  // namespace tavolin
