/*
 * Drives a pull cycle: poll_loop copies the configuration, asks the service for jobs, hands the
 * list to run_batch and sleeps before the next round. A job's outcome goes to the log alone, so a
 * failed job changes neither the connection status nor the back-off; those follow from the listing
 * request. The status is written by set_connection under the status mutex, which the status
 * commands share through the agent handle. The stop token is passed into the waits and the job
 * runs as well as checked between them, so a stop can end the loop from any of these points.
 */
#include "core/pos/printing/agent_poll.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "core/config/logging.hpp"
#include "core/pos/printing/agent_jobs.hpp"

namespace tavolin::printing {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::printing::poll";
constexpr auto kUnconfiguredCheck = 2s;
constexpr auto kPausedCheck = 500ms;
constexpr auto kClientRetry = 5s;
constexpr auto kBackoffFirst = 2s;
constexpr auto kBackoffMax = 30s;
constexpr std::uint64_t kIntervalMinMs = 500;
constexpr std::uint64_t kIntervalMaxMs = 3'600'000;

void log_job(log::Level level, std::string_view message, std::int64_t job_id,
             std::optional<std::string> error = std::nullopt) {
    // Checked before the fields are built, so a disabled level costs no string or vector.
    if (!log::enabled(level, kLogTarget)) return;
    std::vector<log::Field> fields{{"job", std::to_string(job_id)}};
    if (error) fields.push_back({"error", std::move(*error)});
    log::write(level, kLogTarget, message, fields);
}

// The connection part of the status; the event goes out from a copy taken after the lock is let go.
void set_connection(const agent::AgentHandle& agent, bool connected, std::optional<SysTime> polled_at,
                    std::optional<std::string> error, bool report) {
    {
        std::unique_lock lock(agent.shared().status_mutex);
        agent::AgentStatus& status = agent.shared().status;
        status.api_connected = connected;
        // Failed polls pass no time, so the moment of the last good poll stays in the status.
        if (polled_at) status.last_poll_at = polled_at;
        // Assigned even when empty: a good poll clears the text of an earlier failure.
        status.last_poll_error = std::move(error);
    }
    if (!report) return;
    const agent::AgentStatus snapshot = agent_status_snapshot(agent);
    if (const agent::AgentEventSink* events = agent.events()) events->status_changed(snapshot);
}

// `stopped` makes poll_loop return. `done` also covers a batch cut by a pause, after which the
// loop sleeps its interval and then meets the pause flag itself.
enum class BatchEnd { done, stopped };

// Each job to its end before the next; a pause drops the rest of the batch unacknowledged.
BatchEnd run_batch(const agent::AgentHandle& agent, const config::Config& config, const agent::AgentApiClient& client,
                   const std::vector<agent::Job>& jobs, const JobRunner& run_job, const StopToken& stop) {
    for (const agent::Job& job : jobs) {
        // With five jobs and a pause set during the second, the second still finishes and the last
        // three are dropped.
        if (agent.control().pause_flag.load()) break;
        if (stop.stop_requested()) return BatchEnd::stopped;
        // A default-made expected<void> counts as success and stays so when the runner throws, so
        // `panic` has to be tested before `outcome` below.
        std::expected<void, std::string> outcome;
        std::exception_ptr panic;
        try {
            outcome =
                run_job ? run_job(agent, config, client, job, stop) : process_job(agent, config, client, job, stop);
        } catch (...) {
            panic = std::current_exception();
        }
        // A job cut short by the program's end is neither a failure nor a fault of the pipeline.
        if (stop.stop_requested() && (panic || !outcome)) {
            log_job(log::Level::warn, "process_job iptal edildi", job.id);
            return BatchEnd::stopped;
        }
        if (panic) {
            log_job(log::Level::error, "process_job PANIC — poll dongusu korunuyor", job.id, exception_text(panic));
        } else if (outcome) {
            log_job(log::Level::info, "OK", job.id);
        } else {
            log_job(log::Level::warn, "FAIL", job.id, outcome.error());
        }
        // Needed for the last job too: without it a stop during that job would end the batch as
        // `done`.
        if (stop.stop_requested()) return BatchEnd::stopped;
    }
    return BatchEnd::done;
}

}  // namespace

// An exception_ptr cannot be read directly, so it is thrown again and sorted by type; whatever
// does not derive from std::exception gets the fixed text. `failure` must not be null.
std::string exception_text(std::exception_ptr failure) {
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "bilinmeyen hata";
    }
}

std::chrono::milliseconds poll_interval(std::uint64_t poll_interval_ms) {
    // Clamped while still unsigned, so a huge setting cannot turn negative in the conversion. 0
    // gives 500 ms, which keeps the loop from spinning; 5000 stays; 7,200,000 gives one hour.
    return std::chrono::milliseconds(std::clamp(poll_interval_ms, kIntervalMinMs, kIntervalMaxMs));
}

void poll_loop(const agent::AgentHandle& agent, const StopToken& stop, const JobRunner& run_job) {
    Clock& clock = agent.clock();
    Backoff backoff(kBackoffFirst, kBackoffMax);
    while (!stop.stop_requested()) {
        // Read before the copy, so that a configuration installed while a rejected request was in flight still
        // ends the wait below.
        const std::uint64_t generation = agent.control().config_generation.load();
        const std::optional<config::Config> config = agent::agent_config(agent);
        if (!config) {
            clock.sleep_for(kUnconfiguredCheck, stop);
            continue;
        }
        if (agent.control().pause_flag.load()) {
            clock.sleep_for(kPausedCheck, stop);
            continue;
        }

        // Built anew in each round from the same copy that supplies the token and the interval, so
        // one round does not mix two configurations.
        auto client = agent::AgentApiClient::create(config->api_base);
        if (!client) {
            const std::string text = client.error().full();
            log::error(kLogTarget, "api client hatasi: {}", text);
            set_connection(agent, false, std::nullopt, text, true);
            clock.sleep_for(kClientRetry, stop);
            continue;
        }

        auto listed = client->list_jobs(config->device_token);
        if (listed) {
            // Reset as soon as the listing succeeds, whatever becomes of the jobs.
            backoff.reset();
            set_connection(agent, true, clock.now(), std::nullopt, !listed->empty());
            if (run_batch(agent, *config, *client, *listed, run_job, stop) == BatchEnd::stopped) return;
            // The interval counts from the end of the batch, so a long batch pushes the next poll
            // back.
            clock.sleep_for(poll_interval(config->poll_interval_ms), stop);
        } else if (listed.error().kind == agent::ApiError::Kind::unauthorized) {
            set_connection(agent, false, std::nullopt, std::string(kPollUnauthorizedText), true);
            log::warn(kLogTarget, "otomatik-yazdirma poll 401 — restart sinyali bekleniyor (global durum degismedi)");
            // The back-off is neither advanced nor reset here; this wait is ended by a signal
            // instead of a growing delay.
            agent::wait_for_restart(agent, generation, stop);
        } else {
            const std::string text = agent::api_error_text(listed.error());
            log::warn(kLogTarget, "poll hata: {}", text);
            set_connection(agent, false, std::nullopt, text, true);
            clock.sleep_for(backoff.next(), stop);
        }
    }
}

}  // namespace tavolin::printing
