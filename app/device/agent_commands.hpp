#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"

namespace tavolin::app {

// The print agent as the settings screen watches and steers it. None of these touches the database, the network
// or a printer itself; all go through the agent's handle.
nlohmann::ordered_json get_status(App& app);
nlohmann::ordered_json get_stats(App& app);
// The newest `limit` history entries (50 when none is given), newest first.
nlohmann::ordered_json get_recent_jobs(App& app, std::optional<std::uint64_t> limit);
void pause_agent(App& app);
void resume_agent(App& app);
// Waits for the print in progress, empties the printer cache and wakes the agent's waiting loops.
void restart_agent(App& app);

// get_status, get_stats, get_recent_jobs, pause_agent, resume_agent and restart_agent.
void register_agent_commands(CommandTable& table);

}  // namespace tavolin::app
