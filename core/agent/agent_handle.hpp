#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "core/config/config.hpp"
#include "core/printer/printing_cache.hpp"

namespace tavolin::agent {

// The print agent's outcome with its printer, as its status shows it.
struct PrinterReadiness {
    bool printer_ready = false;
    std::optional<std::string> last_printer_error;
};

// The print agent's handle, registered with the application by the setup step. It holds the configuration slot,
// the wake-up and restart signals that hand a new configuration to the agent loop, and the printer cache that all
// printing of the process shares.
class AgentHandle {
public:
    AgentHandle() : printers_(std::make_shared<printer::PrinterCache>()) {}
    // Tests give the cache their own transports (a fake USB library, short deadlines).
    explicit AgentHandle(printer::TransportOptions transport)
        : printers_(std::make_shared<printer::PrinterCache>(std::move(transport))) {}

    [[nodiscard]] printer::PrinterCache& printer_cache() const { return *printers_; }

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

    [[nodiscard]] PrinterReadiness printer_readiness() const {
        std::lock_guard lock(status_mutex_);
        return printer_;
    }
    // A good printer outcome clears the last printer error.
    void set_printer_ready() {
        std::lock_guard lock(status_mutex_);
        printer_ = PrinterReadiness{true, std::nullopt};
    }
    void set_printer_failed(std::string error) {
        std::lock_guard lock(status_mutex_);
        printer_ = PrinterReadiness{false, std::move(error)};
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
    PrinterReadiness printer_;

    mutable std::mutex signal_mutex_;
    std::condition_variable signal_cv_;
    std::uint64_t wakeups_ = 0;
    std::uint64_t restarts_ = 0;

    std::shared_ptr<printer::PrinterCache> printers_;
};

// A copy of the loaded configuration, device token included; nullopt when none is loaded.
inline std::optional<config::Config> agent_config(const AgentHandle& agent) { return agent.config(); }

// Replaces the agent's configuration, marks the status as configured and wakes the agent loop.
inline void agent_set_config(AgentHandle& agent, config::Config config) {
    agent.replace_config(std::move(config));
    agent.set_has_config(true);
    agent.wake();
}

// Empties the printer cache (after the print in progress, if any: the objects are dropped on the printing thread,
// which closes their devices) and signals the agent loop to restart with the configuration it now holds.
inline void agent_reload(AgentHandle& agent) {
    agent.printer_cache().clear();
    agent.request_restart();
}

}  // namespace tavolin::agent
