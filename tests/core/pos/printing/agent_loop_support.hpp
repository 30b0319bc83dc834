#pragma once

// What the tests of the agent's loops share: a fake clock that remembers how long each wait was meant to last, and
// an event outlet that records what the agent reported, in order.

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/agent/agent_handle.hpp"
#include "core/agent/agent_status.hpp"
#include "core/runtime/clock.hpp"

namespace tavolin::printing::testing {

using namespace std::chrono_literals;

// A FakeClock that also records the length of every wait it is asked for, in the order asked.
class RecordingClock final : public Clock {
public:
    [[nodiscard]] SysTime now() const override { return fake_.now(); }
    [[nodiscard]] SteadyTime steady_now() const override { return fake_.steady_now(); }
    WaitOutcome wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, SteadyTime deadline,
                           const StopToken& stop, const std::function<bool()>& ready) override {
        {
            std::lock_guard guard(mutex_);
            waits_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - fake_.steady_now()));
        }
        changed_.notify_all();
        return fake_.wait_until(lock, cv, deadline, stop, ready);
    }

    void advance(Duration d) { fake_.advance(d); }
    [[nodiscard]] std::size_t sleepers() const { return fake_.sleepers(); }
    bool wait_for_sleepers(std::size_t n) const { return fake_.wait_for_sleepers(n); }

    [[nodiscard]] std::vector<std::chrono::milliseconds> waits() const {
        std::lock_guard guard(mutex_);
        return waits_;
    }
    // The length of the n-th wait (from 1), once it has begun and the waiter sleeps; -1 ms when it did not come.
    std::chrono::milliseconds wait_number(std::size_t n) const {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, 10s, [&] { return waits_.size() >= n; })) return -1ms;
        const auto d = waits_[n - 1];
        lock.unlock();
        fake_.wait_for_sleepers(1);
        return d;
    }

private:
    FakeClock fake_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::chrono::milliseconds> waits_;
};

// Records "status <state> <api_connected>", "received <id>", "printed <id>" and "failed <id>".
class RecordingSink final : public agent::AgentEventSink {
public:
    void status_changed(const agent::AgentStatus& status) const override {
        add(fmt::format("status {} {}", agent::state_name(status.state.kind), status.api_connected));
    }
    void job_received(std::int64_t id, const std::string&, const std::string&) const override {
        add(fmt::format("received {}", id));
    }
    void job_printed(std::int64_t id, std::uint64_t) const override { add(fmt::format("printed {}", id)); }
    void job_failed(std::int64_t id, const std::string&) const override { add(fmt::format("failed {}", id)); }

    [[nodiscard]] std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void clear() const {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    void add(std::string e) const {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(e));
    }
    mutable std::mutex mutex_;
    mutable std::vector<std::string> events_;
};

}  // namespace tavolin::printing::testing
