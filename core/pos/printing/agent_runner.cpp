/*
 * Sets up the agent's shared state, then leaves two supervised loops running in the background;
 * agent_runner itself returns once they are spawned. adopt_loaded_config has to run first, because
 * agent_runner takes the pause and the installed configuration from the agent handle and uses
 * `loaded` to tell an error from an absent configuration. The loops share that handle and read the
 * configuration and the pause flag afresh in each round, so later changes reach them without a
 * respawn.
 */
#include "core/pos/printing/agent_runner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "core/agent/agent_api.hpp"
#include "core/config/logging.hpp"
#include "core/pos/printing/agent_jobs.hpp"

namespace tavolin::printing {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::printing";
constexpr std::string_view kHeartbeatTarget = "sorvata_agent_core::pos::printing::heartbeat";
constexpr auto kHeartbeatIdleCheck = 5s;
constexpr auto kRestartDelay = 500ms;
constexpr std::uint64_t kHeartbeatMinMs = 5'000;
constexpr std::uint64_t kHeartbeatMaxMs = 300'000;

// Changes the state (and, when given, the configuration flag), then reports from a copy taken afterwards.
void report_state(const agent::AgentHandle& agent, std::optional<agent::AgentState> state,
                  std::optional<bool> has_config) {
    {
        std::unique_lock lock(agent.shared().status_mutex);
        // An absent argument leaves its field as it is; with both absent the call just sends out
        // the current status.
        if (state) agent.shared().status.state = std::move(*state);
        if (has_config) agent.shared().status.has_config = *has_config;
    }
    const agent::AgentStatus snapshot = agent_status_snapshot(agent);
    if (const agent::AgentEventSink* events = agent.events()) events->status_changed(snapshot);
}

void rebuild_history_from_print_log(const agent::AgentHandle& agent) {
    std::vector<std::int64_t> ids;
    // The database is let go before the history is touched.
    if (!with_print_log(agent, [&](store::Connection& conn) { ids = recent_printed_job_ids(conn); })) return;
    agent::rebuild_history(agent, ids);
}

void spawn_supervised(Runtime& runtime, const agent::AgentHandle& agent, std::string name, LoopBody body) {
    // The task outlives this call, so the lambda owns its copies of the handle, the name and the
    // body. `name` is copied, not moved, as the failure message below still needs it.
    auto spawned = runtime.spawn_background(
        fmt::format("agent-{}", name),
        [agent, name, body = std::move(body)](StopToken stop) { supervise(agent, name, body, stop); });
    // A failed spawn is logged and the start goes on, so the other task can still run.
    if (!spawned) log::error(kLogTarget, "{} task baslatilamadi: {}", name, spawned.error().full());
}

}  // namespace

std::chrono::milliseconds heartbeat_interval(std::uint64_t heartbeat_interval_ms) {
    // 1000 gives 5 s, 60,000 stays one minute, 600,000 gives 5 minutes.
    return std::chrono::milliseconds(std::clamp(heartbeat_interval_ms, kHeartbeatMinMs, kHeartbeatMaxMs));
}

void adopt_loaded_config(const agent::AgentHandle& agent, const LoadedConfig& loaded) {
    if (!loaded || !*loaded) return;
    const config::Config& config = **loaded;
    // Set before the configuration is installed, so that whoever finds the configuration also
    // finds its pause.
    agent.control().pause_flag.exchange(config.paused);
    {
        std::unique_lock lock(agent.config_slot().mutex);
        agent.config_slot().config = config;
    }
    std::unique_lock lock(agent.shared().status_mutex);
    agent.shared().status.has_config = true;
}

void heartbeat_loop(const agent::AgentHandle& agent, const StopToken& stop) {
    Clock& clock = agent.clock();
    while (!stop.stop_requested()) {
        // Read before the copy, so that a configuration installed during a rejected request still ends the wait.
        const std::uint64_t generation = agent.control().config_generation.load();
        const std::optional<config::Config> config = agent::agent_config(agent);
        if (!config || agent.control().pause_flag.load()) {
            // A resume or a new configuration is therefore noticed after up to five seconds.
            clock.sleep_for(kHeartbeatIdleCheck, stop);
            continue;
        }
        // A base that cannot be used is the poll loop's to report; the heartbeat just waits its interval.
        if (auto client = agent::AgentApiClient::create(config->api_base)) {
            auto sent = client->send_heartbeat(config->device_token);
            // Other send errors are passed over, and the next heartbeat follows after the normal
            // interval.
            if (!sent && sent.error().kind == agent::ApiError::Kind::unauthorized) {
                log::warn(kHeartbeatTarget, "heartbeat 401 Unauthorized — restart sinyali bekleniyor");
                agent::wait_for_restart(agent, generation, stop);
                // Skips the interval, so the configuration is read again and tried as soon as the
                // wait ends.
                continue;
            }
        }
        clock.sleep_for(heartbeat_interval(config->heartbeat_interval_ms), stop);
    }
}

// `body` is called repeatedly, so whatever it keeps in local variables starts anew with each run;
// the poll loop's back-off, for example, begins again at its first step.
void supervise(const agent::AgentHandle& agent, std::string_view name, const LoopBody& body, const StopToken& stop) {
    while (!stop.stop_requested()) {
        std::exception_ptr panic;
        try {
            body(agent, stop);
        } catch (...) {
            panic = std::current_exception();
        }
        // A stop ends the supervision without a log line, even when the body threw on its way out.
        if (stop.stop_requested()) return;
        if (panic) {
            log::error(kLogTarget, "{} task PANIC — yeniden baslatiliyor: {}", name, exception_text(panic));
        } else {
            log::warn(kLogTarget, "{} task normal dondu — yeniden baslatiliyor", name);
        }
        // The delay holds a body that fails at once to about two starts a second.
        if (!agent.clock().sleep_for(kRestartDelay, stop)) return;
    }
}

void agent_runner(const agent::AgentHandle& agent, const LoadedConfig& loaded, Runtime& runtime,
                  const AgentTasks& tasks) {
    report_state(agent, agent::AgentState::starting(), std::nullopt);

    if (!loaded) {
        log::error(kLogTarget, "config yukleme hatasi: {}", loaded.error().full());
        report_state(
            agent,
            agent::AgentState::error(fmt::format("Config hatasi: {}", loaded.error().message()), agent.clock().now()),
            std::nullopt);
    } else if (!*loaded) {
        log::info(kLogTarget, "config bulunamadi — onboarding bekleniyor");
        // A pairing made since the start has installed its configuration; that one stays.
        report_state(agent, agent::AgentState::stopped(), agent::agent_config(agent).has_value());
    } else if (agent.control().pause_flag.load()) {
        // No event here: the closing report_state carries this state. The lock ends with the
        // branch, before that call takes the same mutex.
        std::unique_lock lock(agent.shared().status_mutex);
        agent.shared().status.state = agent::AgentState::paused(agent.clock().now());
    }

    agent::mark_runner_started(agent);
    // Done before the poll task is spawned, so the first batch already meets the rebuilt history.
    rebuild_history_from_print_log(agent);

    // poll_loop takes a third parameter whose default is lost in a function pointer, hence the
    // lambda; heartbeat_loop fits LoopBody as it is.
    spawn_supervised(
        runtime, agent, "poll",
        tasks.poll ? tasks.poll : LoopBody([](const agent::AgentHandle& a, const StopToken& s) { poll_loop(a, s); }));
    spawn_supervised(runtime, agent, "heartbeat", tasks.heartbeat ? tasks.heartbeat : LoopBody(heartbeat_loop));

    // Stays empty without a configuration or under a pause, so the error, stopped or paused state
    // set above survives; the closing event goes out in either case.
    std::optional<agent::AgentState> final_state;
    if (agent::agent_config(agent) && !agent.control().pause_flag.load())
        final_state = agent::AgentState::running(agent.clock().now());
    report_state(agent, std::move(final_state), std::nullopt);
}

}  // namespace tavolin::printing
