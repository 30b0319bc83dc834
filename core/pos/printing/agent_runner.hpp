#pragma once

// The print agent's start and its two long-lived tasks. The runner brings the shared state into its starting
// condition (the configuration loaded at start, the pause, the history rebuilt from the print log) and starts the
// poll loop and the heartbeat loop, each under a supervisor that starts it again when it ends or throws.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/agent/agent_handle.hpp"
#include "core/config/config.hpp"
#include "core/pos/printing/agent_poll.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/runtime.hpp"
#include "core/util/error.hpp"

namespace tavolin::printing {

// What `load_config` gave at start: a configuration, none (an unpaired device) or the reading error.
using LoadedConfig = Result<std::optional<config::Config>>;

// A long-lived task body: returns only when `stop` is requested (or by a fault, which its supervisor mends).
using LoopBody = std::function<void(const agent::AgentHandle&, const StopToken&)>;

struct AgentTasks {
    LoopBody poll;       // poll_loop when empty
    LoopBody heartbeat;  // heartbeat_loop when empty
};

// `heartbeat_interval_ms` within 5 s and 5 minutes.
std::chrono::milliseconds heartbeat_interval(std::uint64_t heartbeat_interval_ms);

// Installs the configuration loaded at start, before any command can run, with its pause; no event, no wake-up.
// Nothing when there is none.
void adopt_loaded_config(const agent::AgentHandle& agent, const LoadedConfig& loaded);

// Sends a heartbeat every interval while a configuration is installed and the agent is not paused; after a 401
// it waits for a configuration change or a restart. Returns when `stop` is requested.
void heartbeat_loop(const agent::AgentHandle& agent, const StopToken& stop);

// Runs `body` again 500 ms after it returns or throws, logging "<name> task normal dondu — yeniden baslatiliyor"
// or "<name> task PANIC — yeniden baslatiliyor: <what>"; ends on a stop.
void supervise(const agent::AgentHandle& agent, std::string_view name, const LoopBody& body, const StopToken& stop);

// The start: status starting, the outcome of the load at start (already adopted by `adopt_loaded_config`),
// `agent_started_at`, the history rebuilt from the print log, the supervised poll and heartbeat tasks spawned on
// `runtime`, and the final state with its event.
void agent_runner(const agent::AgentHandle& agent, const LoadedConfig& loaded, Runtime& runtime,
                  const AgentTasks& tasks = {});

}  // namespace tavolin::printing
