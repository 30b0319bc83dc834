/*
 * Holds the operations on the agent's shared state: configuration, pause, printer status, database
 * slots, job history and counters. They reach that state through an AgentHandle, whose copies
 * point to the same parts, and lock only the group they touch. Status events and configuration
 * saves happen after the lock is released, working on copies. A configuration change is published
 * in a fixed order, first the slot, then the status, the generation and the restart signal, and
 * wait_for_restart relies on the last two to end its wait.
 */
#include "core/agent/agent_handle.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "core/config/logging.hpp"
#include "core/config/paths.hpp"

namespace tavolin::agent {

namespace {

constexpr const char* log_target = "sorvata_agent_core::agent";
constexpr auto restart_recheck = std::chrono::seconds(10);

// The default for AgentOptions::day_of. It rounds down to the day, so 23:59 UTC still belongs to
// the day that is ending, and instants before 1970 also land on their own date.
std::string utc_day(SysTime t) {
    const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(t)};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()));
}

// Keeps only success or the error of persist_config, to fit the signature that
// AgentOptions::persist asks for.
Status persist_to_process_folders(const config::Config& config) {
    auto saved = config::persist_config(config);
    if (!saved) return fail(std::move(saved.error()));
    return {};
}

SysTime now(const AgentHandle& agent) { return agent.clock().now(); }

// Sets the state and the configuration flag, then reports the new status from a copy taken afterwards.
void set_state_and_report(const AgentHandle& agent, AgentState state, std::optional<bool> has_config) {
    {
        // The lock must end with this block: agent_status_snapshot takes the same mutex, which is
        // not recursive, and the event sink is to run without it. If another thread changes the
        // status in between, the event shows that newer status.
        std::unique_lock lock(agent.shared().status_mutex);
        agent.shared().status.state = std::move(state);
        // Pause and resume pass nullopt, which leaves the flag as it was.
        if (has_config) agent.shared().status.has_config = *has_config;
    }
    const AgentStatus snapshot = agent_status_snapshot(agent);
    if (const AgentEventSink* events = agent.events()) events->status_changed(snapshot);
}

// The one path for both installing and removing; nullopt means removal.
void install(const AgentHandle& agent, std::optional<config::Config> config) {
    const bool installed = config.has_value();
    {
        std::unique_lock lock(agent.config_slot().mutex);
        agent.config_slot().config = std::move(config);
    }
    AgentState state = AgentState::stopped();
    if (installed) {
        const SysTime at = now(agent);
        // The pause flag alone decides here, so a configuration installed during a pause shows
        // paused, since the moment of installing.
        state = agent.control().pause_flag.load() ? AgentState::paused(at) : AgentState::running(at);
    }
    set_state_and_report(agent, std::move(state), installed);
    // Raised after the slot is filled, so whoever sees the new number finds the new configuration,
    // and before the signal, so a woken loop already reads the new number.
    agent.control().config_generation.fetch_add(1);
    agent.control().restart_signal.raise();
}

// Starts the today counters afresh when the business day has moved on. The caller holds the counters lock.
void roll_day_locked(AgentShared& shared, const std::string& today) {
    // Compares for difference, not for later, so a day set back also starts afresh. The empty day
    // before the first count differs too; the totals are never touched here.
    if (shared.stats_day == today) return;
    shared.stats_day = today;
    shared.stats.jobs_printed_today = 0;
    shared.stats.jobs_failed_today = 0;
}

}  // namespace

// ---- RestartSignal ----

void RestartSignal::raise() {
    {
        // The count changes under the mutex so that no waiter can miss it between checking its
        // condition and falling asleep.
        std::lock_guard lock(mutex_);
        ++raises_;
    }
    cv_.notify_all();
}

Clock::WaitOutcome RestartSignal::wait_until(Clock& clock, Clock::SteadyTime deadline, const StopToken& stop) {
    std::unique_lock lock(mutex_);
    // Each waiter remembers its own starting count, so one raise releases all of them and no flag
    // needs resetting. With 4 at the start, the raise to 5 ends the wait, while a spurious wake-up
    // still finds 4 and goes on waiting.
    const std::uint64_t begun = raises_;
    return clock.wait_until(lock, cv_, deadline, stop, [&] { return raises_ != begun; });
}

std::uint64_t RestartSignal::raised_count() const {
    std::lock_guard lock(mutex_);
    return raises_;
}

// ---- JobHistory ----

void JobHistory::push_back(JobRecord record) {
    // While the ring fills, head_ stays 0 and entries lie in order of arrival.
    if (ring_.size() < capacity) {
        ring_.push_back(std::move(record));
        return;
    }
    // Overwrites the oldest entry and moves head_ to the next oldest. The 101st entry goes into
    // slot 0 and head_ becomes 1; at(0) then reads slot 1, and at(99) reads slot (1 + 99) % 100 =
    // 0, the newest.
    ring_[head_] = std::move(record);
    head_ = (head_ + 1) % capacity;
}

// Searches backwards because an id can occur more than once. The pointer leads into the ring, so
// use it only while holding the history lock: a later push_back may put another job in that slot.
// The index runs one ahead since an unsigned count cannot go below 0.
JobRecord* JobHistory::newest_with_id(std::int64_t id) {
    for (std::size_t i = size(); i > 0; --i) {
        if (at(i - 1).id == id) return &at(i - 1);
    }
    return nullptr;
}

// ---- AgentHandle ----

AgentHandle::AgentHandle(AgentOptions options)
    : shared_(std::make_shared<AgentShared>()),
      events_(std::move(options.events)),
      control_(std::make_shared<AgentControl>()),
      printers_(std::make_shared<printer::PrinterCache>(std::move(options.transport))),
      slot_(std::make_shared<ConfigSlot>()),
      clock_(options.clock ? std::move(options.clock) : std::make_shared<SystemClock>()),
      day_of_(options.day_of ? std::move(options.day_of) : utc_day),
      persist_(options.persist ? std::move(options.persist) : persist_to_process_folders),
      own_db_path_(std::move(options.own_db_path)) {}

std::filesystem::path AgentHandle::own_db_path() const {
    return own_db_path_.empty() ? config::db_path() : own_db_path_;
}

bool AgentHandle::has_config() const {
    std::shared_lock lock(shared_->status_mutex);
    return shared_->status.has_config;
}

// Both fields are read in one hold of the lock, so the error always belongs to the readiness shown
// with it.
PrinterReadiness AgentHandle::printer_readiness() const {
    std::shared_lock lock(shared_->status_mutex);
    return PrinterReadiness{shared_->status.printer_ready, shared_->status.last_printer_error};
}

void AgentHandle::set_printer_ready() const {
    std::unique_lock lock(shared_->status_mutex);
    shared_->status.printer_ready = true;
    shared_->status.last_printer_error.reset();
}

// Like set_printer_ready, this changes the status without sending an event.
void AgentHandle::set_printer_failed(std::string error) const {
    std::unique_lock lock(shared_->status_mutex);
    shared_->status.printer_ready = false;
    shared_->status.last_printer_error = std::move(error);
}

// ---- status and configuration ----

AgentStatus agent_status_snapshot(const AgentHandle& agent) {
    std::shared_lock lock(agent.shared().status_mutex);
    return agent.shared().status;
}

std::optional<config::Config> agent_config(const AgentHandle& agent) { return agent.config(); }

void agent_set_config(const AgentHandle& agent, config::Config config) { install(agent, std::move(config)); }

void agent_clear_config(const AgentHandle& agent) { install(agent, std::nullopt); }

void agent_pause(const AgentHandle& agent) {
    // The flag goes first so that loops reading it stop early, before the event and the slower
    // save.
    agent.control().pause_flag.exchange(true);
    set_state_and_report(agent, AgentState::paused(now(agent)), std::nullopt);
    agent_persist_paused(agent, true);
}

void agent_resume(const AgentHandle& agent) {
    agent.control().pause_flag.exchange(false);
    set_state_and_report(agent, AgentState::running(now(agent)), std::nullopt);
    agent_persist_paused(agent, false);
}

void agent_persist_paused(const AgentHandle& agent, bool paused) {
    config::Config copy;
    {
        std::unique_lock lock(agent.config_slot().mutex);
        auto& installed = agent.config_slot().config;
        // Nothing to save without a configuration, and a repeated pause does not write the file
        // again.
        if (!installed || installed->paused == paused) return;
        installed->paused = paused;
        // The copy lets the file be written outside the lock, so readers of the configuration need
        // not wait for the disk.
        copy = *installed;
    }
    // The pause holds for the running program whether or not the file could be written.
    if (auto saved = agent.persist(copy); !saved) {
        log::warn(log_target, "paused durumu kaydedilemedi: {}", saved.error().full());
    }
}

void agent_reload(const AgentHandle& agent) {
    // Queued behind the print or probe in progress; the objects close their devices on the printing thread.
    agent.printer_cache().clear();
    // Comes after the clearing, so woken loops meet an emptied cache. The generation stays as it
    // is because the configuration has not changed; the signal alone ends the wait.
    agent.control().restart_signal.raise();
}

// A raise counts only once the wait has begun, so an install falling between the generation check
// and the wait would go unnoticed by the signal. The time limit closes that gap: after at most 10
// seconds the loop compares the generation again.
void wait_for_restart(const AgentHandle& agent, std::uint64_t generation, const StopToken& stop) {
    while (agent.control().config_generation.load() == generation) {
        const auto outcome = agent.control().restart_signal.wait_until(
            agent.clock(), agent.clock().steady_now() + restart_recheck, stop);
        // A raise and a stop both end here, and the caller is not told which; it has to look at
        // `stop` itself.
        if (outcome != Clock::WaitOutcome::timed_out) return;
    }
}

// ---- database slots ----

void set_agent_store(const AgentHandle& agent, std::shared_ptr<store::StoreHandle> store) {
    std::lock_guard lock(agent.shared().store_mutex);
    agent.shared().store = std::move(store);
}

// The caller gets shared ownership, so its connection outlives a replacement of the slot. The
// result is null until set_agent_store has put one in.
std::shared_ptr<store::StoreHandle> agent_store(const AgentHandle& agent) {
    std::lock_guard lock(agent.shared().store_mutex);
    return agent.shared().store;
}

Result<std::shared_ptr<store::StoreHandle>> agent_own_store(
    const AgentHandle& agent, const std::function<Result<std::shared_ptr<store::StoreHandle>>()>& open) {
    // Held while `open` runs, so two first callers cannot open two connections: the second waits
    // and receives the stored one. For that reason `open` must not call agent_own_store on the
    // same agent.
    std::lock_guard lock(agent.shared().own_store_mutex);
    if (agent.shared().own_store) return agent.shared().own_store;
    auto opened = open();
    // The failure is not remembered; the next call tries to open again.
    if (!opened) return fail(std::move(opened.error()));
    agent.shared().own_store = *opened;
    return std::move(*opened);
}

// ---- job history ----

void append_job(const AgentHandle& agent, JobRecord record) {
    std::lock_guard lock(agent.shared().history_mutex);
    agent.shared().history.push_back(std::move(record));
}

namespace {

// Looks at every entry and not just the newest: id 7 printed and later failed still counts as
// printed. The caller holds the history lock.
bool printed_locked(const JobHistory& history, std::int64_t id) {
    for (std::size_t i = 0; i < history.size(); ++i) {
        if (history.at(i).id == id && history.at(i).status == JobStatus::printed) return true;
    }
    return false;
}

}  // namespace

// Knows only what the ring still holds; an id whose printed entry has been pushed out reads as not
// printed.
bool job_printed_before(const AgentHandle& agent, std::int64_t id) {
    std::lock_guard lock(agent.shared().history_mutex);
    return printed_locked(agent.shared().history, id);
}

void mark_job_printed(const AgentHandle& agent, std::int64_t id, std::uint64_t duration_ms,
                      std::optional<std::string> preview, std::optional<std::string> error) {
    const SysTime at = now(agent);
    std::lock_guard lock(agent.shared().history_mutex);
    JobRecord* entry = agent.shared().history.newest_with_id(id);
    if (entry == nullptr) return;
    entry->status = JobStatus::printed;
    entry->completed_at = at;
    entry->duration_ms = duration_ms;
    // Preview and error are replaced even by nullopt, so an error left by a failed earlier attempt
    // disappears.
    entry->preview = std::move(preview);
    entry->error = std::move(error);
}

void mark_job_failed(const AgentHandle& agent, std::int64_t id, std::uint64_t duration_ms, std::string error) {
    const SysTime at = now(agent);
    std::lock_guard lock(agent.shared().history_mutex);
    JobRecord* entry = agent.shared().history.newest_with_id(id);
    if (entry == nullptr) return;
    entry->status = JobStatus::failed;
    entry->completed_at = at;
    entry->duration_ms = duration_ms;
    // The preview is left untouched, unlike in mark_job_printed.
    entry->error = std::move(error);
}

void rebuild_history(const AgentHandle& agent, std::span<const std::int64_t> printed_ids) {
    const SysTime at = now(agent);
    std::lock_guard lock(agent.shared().history_mutex);
    JobHistory& history = agent.shared().history;
    for (const std::int64_t id : printed_ids) {
        // Checked against the history as it grows, so the ids 5, 5 restore one entry. With more
        // ids than the ring holds, the later ones push out the earlier.
        if (printed_locked(history, id)) continue;
        JobRecord record;
        record.id = id;
        record.type = "restored";
        record.target = "all";
        record.status = JobStatus::printed;
        // Only the id is handed in, so both times are set to the moment of restoring.
        record.received_at = at;
        record.completed_at = at;
        history.push_back(std::move(record));
    }
}

std::vector<JobRecord> recent_jobs(const AgentHandle& agent, std::size_t limit) {
    std::vector<JobRecord> out;
    std::lock_guard lock(agent.shared().history_mutex);
    const JobHistory& history = agent.shared().history;
    const std::size_t n = std::min(limit, history.size());
    out.reserve(n);
    // n never exceeds the size, so the subtraction cannot wrap. With 5 entries and a limit of 2, i
    // takes 5 and 4 and copies entries 4 and 3, counted from the oldest.
    for (std::size_t i = history.size(); i > history.size() - n; --i) out.push_back(history.at(i - 1));
    return out;
}

// ---- counters ----

namespace {

// Both counters of one outcome move in the same hold of the lock.
void count_job(const AgentHandle& agent, bool printed) {
    // Worked out before locking, since day_of may be a function supplied from outside and should
    // not run under the counters lock.
    const std::string today = agent.day_of(now(agent));
    std::unique_lock lock(agent.shared().stats_mutex);
    AgentStats& stats = agent.shared().stats;
    // Must precede the increments, or the first job of a new day would be wiped by the next roll.
    roll_day_locked(agent.shared(), today);
    ++(printed ? stats.jobs_printed_today : stats.jobs_failed_today);
    ++(printed ? stats.jobs_printed_total : stats.jobs_failed_total);
}

}  // namespace

void count_job_printed(const AgentHandle& agent) { count_job(agent, true); }

void count_job_failed(const AgentHandle& agent) { count_job(agent, false); }

// A later call overwrites the start time; the counters keep their values.
void mark_runner_started(const AgentHandle& agent) {
    const SysTime at = now(agent);
    std::unique_lock lock(agent.shared().stats_mutex);
    agent.shared().stats.agent_started_at = at;
}

AgentStats agent_stats(const AgentHandle& agent) {
    const std::string today = agent.day_of(now(agent));
    // Exclusive although this only reads for the caller: rolling the day may write the counters.
    // Without the roll, a quiet morning would still show yesterday's numbers.
    std::unique_lock lock(agent.shared().stats_mutex);
    roll_day_locked(agent.shared(), today);
    return agent.shared().stats;
}

}  // namespace tavolin::agent
