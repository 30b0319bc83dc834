/*
 * Gives the user interface named commands to watch and control the print agent. Each command
 * fetches the agent's handle from the application state anew and also works when there is none:
 * the reading commands then answer with default values or an empty array, and the controls do
 * nothing.
 */
#include "app/device/agent_commands.hpp"

#include <memory>

#include "core/agent/agent_handle.hpp"

namespace tavolin::app {

namespace {

constexpr std::uint64_t default_recent_jobs = 50;

// Null when no agent is registered. The shared pointer keeps the handle alive for the whole
// command.
std::shared_ptr<agent::AgentHandle> agent_of(const App& app) { return app.state().get<agent::AgentHandle>(); }

}  // namespace

nlohmann::ordered_json get_status(App& app) {
    const auto agent = agent_of(app);
    return agent::agent_status_json(agent ? agent::agent_status_snapshot(*agent) : agent::AgentStatus{});
}

nlohmann::ordered_json get_stats(App& app) {
    const auto agent = agent_of(app);
    return agent::agent_stats_json(agent ? agent::agent_stats(*agent) : agent::AgentStats{});
}

nlohmann::ordered_json get_recent_jobs(App& app, std::optional<std::uint64_t> limit) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    const auto agent = agent_of(app);
    if (!agent) return out;
    // Only a missing limit becomes 50; an explicit 0 is passed on as 0.
    for (const auto& record : agent::recent_jobs(*agent, limit.value_or(default_recent_jobs))) {
        out.push_back(agent::job_record_json(record));
    }
    return out;
}

void pause_agent(App& app) {
    if (const auto agent = agent_of(app)) agent::agent_pause(*agent);
}

void resume_agent(App& app) {
    if (const auto agent = agent_of(app)) agent::agent_resume(*agent);
}

// Reloads the existing agent through its handle; no new agent is created.
void restart_agent(App& app) {
    if (const auto agent = agent_of(app)) agent::agent_reload(*agent);
}

void register_agent_commands(CommandTable& table) {
    table.task("get_status", &get_status);
    table.task("get_stats", &get_stats);
    table.task("get_recent_jobs", {"limit"}, &get_recent_jobs);
    table.task("pause_agent", &pause_agent);
    table.task("resume_agent", &resume_agent);
    table.printing("restart_agent", &restart_agent);
}

}  // namespace tavolin::app
