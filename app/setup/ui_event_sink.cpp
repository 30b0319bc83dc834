/*
 * Turns the print agent's notices into named events with JSON payloads for the user interface.
 * Each notice builds its payload and passes through the private emit, the one place where a
 * failure to send is swallowed.
 */
#include "app/setup/ui_event_sink.hpp"

#include <exception>

namespace tavolin::app {

namespace {

using nlohmann::ordered_json;

}  // namespace

void UiEventSink::emit(const char* event, const ordered_json& payload) const {
    // The agent is never told about an event that could not go out.
    try {
        // Only what this call throws is caught; callers build their payloads before entering the
        // try block.
        app_.emit(event, payload);
    } catch (const std::exception&) {
    }
}

void UiEventSink::status_changed(const agent::AgentStatus& status) const {
    emit("agent:status-changed", agent::agent_status_json(status));
}

void UiEventSink::job_received(std::int64_t id, const std::string& type, const std::string& target) const {
    // An ordered object keeps the keys in the order they are added below.
    ordered_json payload = ordered_json::object();
    payload["id"] = id;
    payload["type"] = type;
    payload["target"] = target;
    emit("agent:job-received", payload);
}

void UiEventSink::job_printed(std::int64_t id, std::uint64_t duration_ms) const {
    ordered_json payload = ordered_json::object();
    payload["id"] = id;
    payload["duration_ms"] = duration_ms;
    emit("agent:job-printed", payload);
}

void UiEventSink::job_failed(std::int64_t id, const std::string& error) const {
    ordered_json payload = ordered_json::object();
    payload["id"] = id;
    payload["error"] = error;
    emit("agent:job-failed", payload);
}

}  // namespace tavolin::app
