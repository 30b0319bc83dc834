#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "app/dispatch/command_table.hpp"
#include "core/config/pairing.hpp"
#include "core/util/json.hpp"

namespace tavolin::app {

struct PendingDeviceLogin {
    std::string host;  // as the start command received it
    std::string device_code;

    friend bool operator==(const PendingDeviceLogin&, const PendingDeviceLogin&) = default;
};

// At most one pending login, between a start and the poll that ends it; in memory only. The lock is held only to
// copy, replace or clear it, never across a request.
class DeviceLoginSession {
public:
    void replace(PendingDeviceLogin login) {
        std::lock_guard lock(mutex_);
        pending_ = std::move(login);
    }
    [[nodiscard]] std::optional<PendingDeviceLogin> pending() const {
        std::lock_guard lock(mutex_);
        return pending_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        pending_.reset();
    }
    // Clears only that login: a start made while a poll was under way keeps its new code.
    void clear_if(const PendingDeviceLogin& login) {
        std::lock_guard lock(mutex_);
        if (pending_ == login) pending_.reset();
    }

private:
    mutable std::mutex mutex_;
    std::optional<PendingDeviceLogin> pending_;
};

// The client settings of the exchange, for tests; the defaults when none are registered.
struct DeviceLoginOptions {
    config::DeviceLoginClientOptions client;
};

// The registered session, or one of the process when none is.
DeviceLoginSession& device_login_session(App& app);

// `host`: the cloud address the user interface knows (the build's default stands for the one in force). Pairing
// a device that is already paired, while PIN mode is on, needs a logged-in manager or an approver PIN.
Result<json::OrderedJson> pos_device_login_start(App& app, std::string host, std::optional<std::string> device_name,
                                                 std::optional<std::string> approver_pin);
// {"status": "pending" | "denied" | "expired"} or {"status": "done", "config", "target", "capabilities"}.
Result<json::OrderedJson> pos_device_login_poll(App& app);
void pos_device_login_cancel(App& app);

// pos_device_login_start, pos_device_login_poll and pos_device_login_cancel.
void register_pairing_commands(CommandTable& table);

}  // namespace tavolin::app
