#pragma once

// The print agent's job pipeline: one job from the cloud's list to its end, printed at most once. A job that was
// printed before (by the history or by its print-log row) is only acknowledged again; otherwise it is rendered,
// printed with a short local retry through the printer cache that the POS printing shares, recorded, and
// acknowledged. The print-log row of a printed job is written before its acknowledgement, so that a lost
// acknowledgement or a crash in between never prints it twice.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent/agent_api.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/agent/job.hpp"
#include "core/config/config.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/runtime/clock.hpp"

namespace tavolin::printing {

// A job whose output would reach only dry-run printers while the configuration's `dry_run` is off.
inline constexpr std::string_view kDryRunNotPrinted = "dry-run: yazici tanimli degil, is basilmadi";
inline constexpr int kPrintAttempts = 3;

// Runs fn on the print log's connection: the application's shared one when the agent holds it, else the agent's
// own, opened on first need (read-write, never created, 5 s busy time-out). False when neither is available.
bool with_print_log(const agent::AgentHandle& agent, const std::function<void(store::Connection&)>& fn);

// Whether the job has an ok agent_job row; false on any database error.
bool already_printed(store::Connection& conn, std::int64_t job_id);
// The ok agent_job row of a printed job, through the print-log access; a failure is logged.
void write_print_log(const agent::AgentHandle& agent, std::int64_t job_id, std::string_view target);
// The ids of the newest 100 printed jobs, newest first; empty (and logged) when the read fails.
std::vector<std::int64_t> recent_printed_job_ids(store::Connection& conn);

// Sends the bytes to the printer of `slot` in up to three attempts, 500 ms and 1000 ms apart on the agent's
// clock. A failed print on the third attempt drops the slot's object, so that the next job builds a fresh one.
std::expected<void, std::string> print_with_retry(const agent::AgentHandle& agent, const config::Config& config,
                                                  const std::string& slot, std::span<const std::uint8_t> bytes,
                                                  const StopToken& stop = {});

// Carries one job to its end; the failure text of a failed job, as it was acknowledged uncut.
std::expected<void, std::string> process_job(const agent::AgentHandle& agent, const config::Config& config,
                                             const agent::AgentApiClient& client, const agent::Job& job,
                                             const StopToken& stop = {});

}  // namespace tavolin::printing
