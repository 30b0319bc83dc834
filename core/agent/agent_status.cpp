/*
 * Builds the JSON forms of the agent's status, counters and job records. Each builder fills an
 * ordered object key by key, so the order of the assignments is the order of the keys in the
 * output. Enum values pass through the two name functions, times through the RFC 3339 formatter,
 * and optional members through two small helpers that turn an empty one into null.
 * serialize_agent_status goes one step further and writes the status object as text. Nothing here
 * keeps state between calls.
 */
#include "core/agent/agent_status.hpp"

namespace tavolin::agent {

namespace {

using json::OrderedJson;

OrderedJson time_or_null(const std::optional<SysTime>& t) {
    if (!t) return nullptr;
    return format_rfc3339_z(*t);
}

template <class T>
OrderedJson value_or_null(const std::optional<T>& v) {
    // Null keeps the key in the object, so a reader sees the same set of keys whether or not the
    // value is set.
    if (!v) return nullptr;
    return *v;
}

}  // namespace

std::string_view state_name(AgentState::Kind kind) {
    switch (kind) {
        case AgentState::Kind::starting:
            return "starting";
        case AgentState::Kind::running:
            return "running";
        case AgentState::Kind::paused:
            return "paused";
        case AgentState::Kind::error:
            return "error";
        case AgentState::Kind::stopped:
            break;
    }
    // Reached through the break of `stopped`, and also by a value outside the enumerators, so the
    // function returns a name on every path. job_status_name follows the same pattern with
    // "received".
    return "stopped";
}

std::string_view job_status_name(JobStatus status) {
    switch (status) {
        case JobStatus::printing:
            return "printing";
        case JobStatus::printed:
            return "printed";
        case JobStatus::failed:
            return "failed";
        case JobStatus::received:
            break;
    }
    return "received";
}

OrderedJson agent_status_json(const AgentStatus& status) {
    OrderedJson state = OrderedJson::object();
    state["state"] = state_name(status.state.kind);
    // `since` and `message` are written only for the kinds that own them. For stopped and
    // starting, `since` holds just its default value, and writing it would show a meaningless
    // start time.
    switch (status.state.kind) {
        case AgentState::Kind::error:
            state["message"] = status.state.message;
            state["since"] = format_rfc3339_z(status.state.since);
            break;
        case AgentState::Kind::running:
        case AgentState::Kind::paused:
            state["since"] = format_rfc3339_z(status.state.since);
            break;
        case AgentState::Kind::stopped:
        case AgentState::Kind::starting:
            break;
    }
    OrderedJson out = OrderedJson::object();
    out["state"] = std::move(state);
    out["api_connected"] = status.api_connected;
    out["last_poll_at"] = time_or_null(status.last_poll_at);
    out["last_poll_error"] = value_or_null(status.last_poll_error);
    out["printer_ready"] = status.printer_ready;
    out["last_printer_error"] = value_or_null(status.last_printer_error);
    out["has_config"] = status.has_config;
    return out;
}

std::string serialize_agent_status(const AgentStatus& status) { return json::write_ordered(agent_status_json(status)); }

OrderedJson agent_stats_json(const AgentStats& stats) {
    OrderedJson out = OrderedJson::object();
    out["jobs_printed_today"] = stats.jobs_printed_today;
    out["jobs_failed_today"] = stats.jobs_failed_today;
    out["jobs_printed_total"] = stats.jobs_printed_total;
    out["jobs_failed_total"] = stats.jobs_failed_total;
    out["agent_started_at"] = time_or_null(stats.agent_started_at);
    return out;
}

OrderedJson job_record_json(const JobRecord& record) {
    OrderedJson out = OrderedJson::object();
    out["id"] = record.id;
    out["type"] = record.type;
    out["target"] = record.target;
    out["status"] = job_status_name(record.status);
    out["error"] = value_or_null(record.error);
    out["received_at"] = format_rfc3339_z(record.received_at);
    out["completed_at"] = time_or_null(record.completed_at);
    out["duration_ms"] = value_or_null(record.duration_ms);
    out["preview"] = value_or_null(record.preview);
    return out;
}

}  // namespace tavolin::agent
