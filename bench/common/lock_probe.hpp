#pragma once

// How long a cashier's unit of work would stand behind something: a probe takes the store lock again and again while
// `work` runs, as a command would, and its longest wait is what a command felt at worst.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "core/pos/store/store_handle.hpp"

namespace tavolin::bench {

// The probe's longest wait for the lock in milliseconds, taking it every `every` while `work()` runs.
template <class F>
double longest_lock_wait_ms(const store::StoreHandle& store, F&& work,
                            std::chrono::microseconds every = std::chrono::milliseconds(1)) {
    std::atomic<bool> done{false};
    double longest = 0;
    std::thread probe([&] {
        while (!done.load()) {
            const auto asked = std::chrono::steady_clock::now();
            { auto guard = store.lock(); }
            const std::chrono::duration<double, std::milli> waited = std::chrono::steady_clock::now() - asked;
            longest = std::max(longest, waited.count());
            std::this_thread::sleep_for(every);
        }
    });
    std::forward<F>(work)();
    done = true;
    probe.join();
    return longest;
}

}  // namespace tavolin::bench
