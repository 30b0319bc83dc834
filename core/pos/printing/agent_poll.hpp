#pragma once

// The print agent's main loop: it fetches the jobs waiting for this device, carries each through the job pipeline
// one after the other, keeps the connection part of the agent's status up to date and paces itself: the
// configured interval after a good poll, a growing back-off after failures, and a full stop after the service has
// rejected the device token, until a configuration change or a restart could have cured it.

#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/agent/agent_api.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/agent/job.hpp"
#include "core/config/config.hpp"
#include "core/runtime/clock.hpp"

namespace tavolin::printing {

inline constexpr std::string_view kPollUnauthorizedText =
    "401 Unauthorized — otomatik yazdirma poll'u durdu (token gecersiz)";

// One job to its end; `process_job` unless a test puts another in.
using JobRunner =
    std::function<std::expected<void, std::string>(const agent::AgentHandle&, const config::Config&,
                                                   const agent::AgentApiClient&, const agent::Job&, const StopToken&)>;

// The text of a caught exception, for the log.
std::string exception_text(std::exception_ptr failure);

// `poll_interval_ms` within 500 ms and one hour.
std::chrono::milliseconds poll_interval(std::uint64_t poll_interval_ms);

// Polls until `stop` is requested. Never changes the agent's `state`; an exception of a job is caught, logged and
// the batch goes on with the next job.
void poll_loop(const agent::AgentHandle& agent, const StopToken& stop, const JobRunner& run_job = {});

}  // namespace tavolin::printing
