#pragma once

// The records of the print agent that the user interface reads: its status, its counters and the entries of its
// job history, with their JSON forms. Every time in these forms is UTC RFC 3339 ending in "Z".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/json.hpp"
#include "core/util/time.hpp"

namespace tavolin::agent {

// The agent's overall state. `since` belongs to running, paused and error; `message` to error only.
struct AgentState {
    enum class Kind { stopped, starting, running, paused, error };

    Kind kind = Kind::stopped;
    SysTime since{};
    std::string message;

    static AgentState stopped() { return {}; }
    static AgentState starting() { return {Kind::starting, {}, {}}; }
    static AgentState running(SysTime since) { return {Kind::running, since, {}}; }
    static AgentState paused(SysTime since) { return {Kind::paused, since, {}}; }
    static AgentState error(std::string message, SysTime since) { return {Kind::error, since, std::move(message)}; }

    friend bool operator==(const AgentState&, const AgentState&) = default;
};

// "stopped", "starting", "running", "paused", "error"
std::string_view state_name(AgentState::Kind kind);

struct AgentStatus {
    AgentState state;
    bool api_connected = false;
    std::optional<SysTime> last_poll_at;
    std::optional<std::string> last_poll_error;
    bool printer_ready = false;
    std::optional<std::string> last_printer_error;
    bool has_config = false;

    friend bool operator==(const AgentStatus&, const AgentStatus&) = default;
};

struct AgentStats {
    std::uint64_t jobs_printed_today = 0;
    std::uint64_t jobs_failed_today = 0;
    std::uint64_t jobs_printed_total = 0;
    std::uint64_t jobs_failed_total = 0;
    std::optional<SysTime> agent_started_at;

    friend bool operator==(const AgentStats&, const AgentStats&) = default;
};

enum class JobStatus { received, printing, printed, failed };

// "received", "printing", "printed", "failed"
std::string_view job_status_name(JobStatus status);

struct JobRecord {
    std::int64_t id = 0;
    std::string type;
    std::string target;
    JobStatus status = JobStatus::received;
    std::optional<std::string> error;
    SysTime received_at{};
    std::optional<SysTime> completed_at;
    std::optional<std::uint64_t> duration_ms;
    std::optional<std::string> preview;

    friend bool operator==(const JobRecord&, const JobRecord&) = default;
};

// {"state": {"state": name[, "message"][, "since"]}, "api_connected", "last_poll_at", "last_poll_error",
//  "printer_ready", "last_printer_error", "has_config"}, in that order.
json::OrderedJson agent_status_json(const AgentStatus& status);
// The same as compact JSON text.
std::string serialize_agent_status(const AgentStatus& status);

// {"jobs_printed_today", "jobs_failed_today", "jobs_printed_total", "jobs_failed_total", "agent_started_at"}
json::OrderedJson agent_stats_json(const AgentStats& stats);

// {"id", "type", "target", "status", "error", "received_at", "completed_at", "duration_ms", "preview"}
json::OrderedJson job_record_json(const JobRecord& record);

}  // namespace tavolin::agent
