#include "app/setup/ui_event_sink.hpp"

#include <exception>

namespace tavolin::app {

void UiEventSink::emit(const char* event, const nlohmann::json& payload) const {
    // The agent is never told about an event that could not go out.
    try {
        app_.emit(event, payload);
    } catch (const std::exception&) {
    }
}

void UiEventSink::status_changed(const nlohmann::json& status) const { emit("agent:status-changed", status); }

void UiEventSink::job_received(std::int64_t id, const std::string& type, const std::string& target) const {
    emit("agent:job-received", {{"id", id}, {"type", type}, {"target", target}});
}

void UiEventSink::job_printed(std::int64_t id, std::uint64_t duration_ms) const {
    emit("agent:job-printed", {{"id", id}, {"duration_ms", duration_ms}});
}

void UiEventSink::job_failed(std::int64_t id, const std::string& error) const {
    emit("agent:job-failed", {{"id", id}, {"error", error}});
}

}  // namespace tavolin::app
