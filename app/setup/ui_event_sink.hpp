#pragma once

// The print agent's reports as events of the user interface. The agent calls these from its own tasks, several at
// once; each call emits one event to every listening web view and returns. An event nobody listens to is lost.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "app/dispatch/app.hpp"
#include "core/agent/agent_handle.hpp"

namespace tavolin::app {

class UiEventSink final : public agent::AgentEventSink {
public:
    explicit UiEventSink(const App& app) : app_(app) {}

    // "agent:status-changed" with the agent's status in its JSON form.
    void status_changed(const agent::AgentStatus& status) const override;
    // "agent:job-received" {id, type, target}
    void job_received(std::int64_t id, const std::string& type, const std::string& target) const override;
    // "agent:job-printed" {id, duration_ms}
    void job_printed(std::int64_t id, std::uint64_t duration_ms) const override;
    // "agent:job-failed" {id, error}
    void job_failed(std::int64_t id, const std::string& error) const override;

private:
    void emit(const char* event, const nlohmann::ordered_json& payload) const;

    const App& app_;
};

}  // namespace tavolin::app
