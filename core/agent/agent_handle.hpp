#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "core/config/config.hpp"

namespace tavolin::agent {

// The print agent's handle, registered with the application by the setup step. So far it holds the
// configuration slot and the wake-up and restart signals that hand a new configuration to the agent loop.
class AgentHandle {
public:
    [[nodiscard]] std::optional<config::Config> config() const {
        std::shared_lock lock(config_mutex_);
        return config_;
    }

    void replace_config(config::Config config) {
        std::unique_lock lock(config_mutex_);
        config_ = std::move(config);
    }

    [[nodiscard]] bool has_config() const {
        std::lock_guard lock(status_mutex_);
        return has_config_;
    }
    void set_has_config(bool value) {
        std::lock_guard lock(status_mutex_);
        has_config_ = value;
    }

    void wake() {
        {
            std::lock_guard lock(signal_mutex_);
            ++wakeups_;
        }
        signal_cv_.notify_all();
    }
    void request_restart() {
        {
            std::lock_guard lock(signal_mutex_);
            ++restarts_;
        }
        signal_cv_.notify_all();
    }
    [[nodiscard]] std::uint64_t wakeups() const {
        std::lock_guard lock(signal_mutex_);
        return wakeups_;
    }
    [[nodiscard]] std::uint64_t restarts() const {
        std::lock_guard lock(signal_mutex_);
        return restarts_;
    }

private:
    mutable std::shared_mutex config_mutex_;
    std::optional<config::Config> config_;

    mutable std::mutex status_mutex_;
    bool has_config_ = false;

    mutable std::mutex signal_mutex_;
    std::condition_variable signal_cv_;
    std::uint64_t wakeups_ = 0;
    std::uint64_t restarts_ = 0;
};

// A copy of the loaded configuration, device token included; nullopt when none is loaded.
inline std::optional<config::Config> agent_config(const AgentHandle& agent) { return agent.config(); }

// Replaces the agent's configuration, marks the status as configured and wakes the agent loop.
inline void agent_set_config(AgentHandle& agent, config::Config config) {
    agent.replace_config(std::move(config));
    agent.set_has_config(true);
    agent.wake();
}

// Signals the agent loop to restart with the configuration it now holds.
inline void agent_reload(AgentHandle& agent) { agent.request_restart(); }

}  // namespace tavolin::agent
