#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/agent/agent_status.hpp"
#include "core/config/config.hpp"
#include "core/printer/printing_cache.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"

namespace tavolin::store {
class StoreHandle;
}

namespace tavolin::agent {

// The print agent's outcome with its printer, as its status shows it.
struct PrinterReadiness {
    bool printer_ready = false;
    std::optional<std::string> last_printer_error;
};

// Where the agent's reports go: the user interface's events. None of them reports a failure back.
class AgentEventSink {
public:
    virtual ~AgentEventSink() = default;
    virtual void status_changed(const AgentStatus& status) const = 0;
    virtual void job_received(std::int64_t id, const std::string& type, const std::string& target) const = 0;
    virtual void job_printed(std::int64_t id, std::uint64_t duration_ms) const = 0;
    virtual void job_failed(std::int64_t id, const std::string& error) const = 0;
};

// A wake-all notification: raise() wakes every task waiting at that moment; a wait begun later is not woken by an
// earlier raise.
class RestartSignal {
public:
    void raise();
    // Waits until a raise after the call began, the clock's deadline, or a stop.
    Clock::WaitOutcome wait_until(Clock& clock, Clock::SteadyTime deadline, const StopToken& stop);
    [[nodiscard]] std::uint64_t raised_count() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable_any cv_;
    std::uint64_t raises_ = 0;
};

struct AgentControl {
    RestartSignal restart_signal;
    // Raised by one at every install or removal of a configuration.
    std::atomic<std::uint64_t> config_generation{0};
    // Read by the loops between their steps, without a lock.
    std::atomic<bool> pause_flag{false};
};

// The most recent jobs, oldest first, in storage reserved once: a new entry beyond the capacity replaces the
// oldest.
class JobHistory {
public:
    static constexpr std::size_t capacity = 100;

    JobHistory() { ring_.reserve(capacity); }

    [[nodiscard]] std::size_t size() const { return ring_.size(); }
    // Entry i counted from the oldest.
    [[nodiscard]] JobRecord& at(std::size_t i) { return ring_[(head_ + i) % ring_.size()]; }
    [[nodiscard]] const JobRecord& at(std::size_t i) const { return ring_[(head_ + i) % ring_.size()]; }
    void push_back(JobRecord record);
    // The newest entry with this id, nullptr when none is left.
    JobRecord* newest_with_id(std::int64_t id);

private:
    std::vector<JobRecord> ring_;
    std::size_t head_ = 0;  // index of the oldest entry once the ring is full
};

// The state the agent's tasks, the commands and the POS printing share. Each group has its own lock, and no
// operation holds two of them at once.
struct AgentShared {
    std::mutex store_mutex;
    std::shared_ptr<store::StoreHandle> store;  // the application's connection, put in by the setup step
    std::mutex own_store_mutex;
    std::shared_ptr<store::StoreHandle> own_store;  // the agent's second connection, opened on first need

    mutable std::shared_mutex status_mutex;
    AgentStatus status;

    mutable std::shared_mutex stats_mutex;
    AgentStats stats;
    std::string stats_day;  // the business day the today counters count; empty before the first count

    mutable std::mutex history_mutex;
    JobHistory history;
};

struct AgentOptions {
    printer::TransportOptions transport;
    // The system clock when empty.
    std::shared_ptr<Clock> clock;
    // Events are dropped when empty.
    std::shared_ptr<const AgentEventSink> events;
    // The business day ("%Y-%m-%d") of an instant, for the today counters; the UTC date when empty.
    std::function<std::string(SysTime)> day_of;
    // Saves a configuration into config.json; the process's own folders and token store when empty.
    std::function<Status(const config::Config&)> persist;
    // The database file of the agent's own connection; the data folder's `sorvata_pos.db` when empty.
    std::filesystem::path own_db_path;
};

// The print agent's handle, registered with the application by the setup step. Copies share the same parts: the
// state, the event outlet, the controls, the printer cache that all printing of the process shares, and the
// configuration slot.
class AgentHandle {
public:
    AgentHandle() : AgentHandle(AgentOptions{}) {}
    // Tests give the cache their own transports (a fake USB library, short deadlines).
    explicit AgentHandle(printer::TransportOptions transport) : AgentHandle(with_transport(std::move(transport))) {}
    explicit AgentHandle(AgentOptions options);

    [[nodiscard]] printer::PrinterCache& printer_cache() const { return *printers_; }
    [[nodiscard]] AgentShared& shared() const { return *shared_; }
    [[nodiscard]] AgentControl& control() const { return *control_; }
    [[nodiscard]] Clock& clock() const { return *clock_; }
    // The outlet, or nullptr when events go nowhere.
    [[nodiscard]] const AgentEventSink* events() const { return events_.get(); }

    [[nodiscard]] std::optional<config::Config> config() const {
        std::shared_lock lock(slot_->mutex);
        return slot_->config;
    }

    [[nodiscard]] bool has_config() const;
    [[nodiscard]] PrinterReadiness printer_readiness() const;
    // A good printer outcome clears the last printer error.
    void set_printer_ready() const;
    void set_printer_failed(std::string error) const;

    [[nodiscard]] std::string day_of(SysTime t) const { return day_of_(t); }
    [[nodiscard]] Status persist(const config::Config& config) const { return persist_(config); }
    [[nodiscard]] std::filesystem::path own_db_path() const;

    // The configuration slot under its reader-writer lock.
    struct ConfigSlot {
        mutable std::shared_mutex mutex;
        std::optional<config::Config> config;
    };
    [[nodiscard]] ConfigSlot& config_slot() const { return *slot_; }

private:
    static AgentOptions with_transport(printer::TransportOptions transport) {
        AgentOptions options;
        options.transport = std::move(transport);
        return options;
    }

    std::shared_ptr<AgentShared> shared_;
    std::shared_ptr<const AgentEventSink> events_;
    std::shared_ptr<AgentControl> control_;
    std::shared_ptr<printer::PrinterCache> printers_;
    std::shared_ptr<ConfigSlot> slot_;
    std::shared_ptr<Clock> clock_;
    std::function<std::string(SysTime)> day_of_;
    std::function<Status(const config::Config&)> persist_;
    std::filesystem::path own_db_path_;
};

// ---- status and configuration ----

// A copy of the status.
AgentStatus agent_status_snapshot(const AgentHandle& agent);

// A copy of the loaded configuration, device token included; nullopt when none is loaded.
std::optional<config::Config> agent_config(const AgentHandle& agent);

// Installs a configuration: the agent shows running since now (paused while the pause flag is set), the status
// event goes out, the generation goes up and every waiting loop wakes.
void agent_set_config(const AgentHandle& agent, config::Config config);
// Removes the configuration: the agent shows stopped, with the same event and wake-up.
void agent_clear_config(const AgentHandle& agent);

// Sets the pause flag, shows paused since now, sends the status event and remembers the pause in config.json.
void agent_pause(const AgentHandle& agent);
// Clears the pause flag, shows running since now, sends the status event and saves `paused` false.
void agent_resume(const AgentHandle& agent);
// Writes `paused` into the installed configuration and saves it when it changed; a failed save is logged.
void agent_persist_paused(const AgentHandle& agent, bool paused);

// Empties the printer cache once the print or probe in progress has finished, then wakes every waiting loop.
void agent_reload(const AgentHandle& agent);

// Returns when the configuration generation differs from `generation`, the restart signal is raised after the
// call began, or `stop` is requested. The generation is looked at again every 10 seconds of the agent's clock.
void wait_for_restart(const AgentHandle& agent, std::uint64_t generation, const StopToken& stop);

// ---- database slots ----

// Puts the application's connection in (replacing any earlier one).
void set_agent_store(const AgentHandle& agent, std::shared_ptr<store::StoreHandle> store);
std::shared_ptr<store::StoreHandle> agent_store(const AgentHandle& agent);
// The agent's own connection: opened with `open` on first need and kept; a failed opening leaves the slot empty.
Result<std::shared_ptr<store::StoreHandle>> agent_own_store(
    const AgentHandle& agent, const std::function<Result<std::shared_ptr<store::StoreHandle>>()>& open);

// ---- job history ----

// Appends a new entry, dropping the oldest when the history is full.
void append_job(const AgentHandle& agent, JobRecord record);
// Whether an entry with this id ended printed.
bool job_printed_before(const AgentHandle& agent, std::int64_t id);
// The newest entry with this id ends printed now (with `error` for a partial success); no entry, no change.
void mark_job_printed(const AgentHandle& agent, std::int64_t id, std::uint64_t duration_ms,
                      std::optional<std::string> preview, std::optional<std::string> error = std::nullopt);
// The newest entry with this id ends failed now; no entry, no change.
void mark_job_failed(const AgentHandle& agent, std::int64_t id, std::uint64_t duration_ms, std::string error);
// At start: one printed "restored" entry per id, in the order given, unless that id is printed already.
void rebuild_history(const AgentHandle& agent, std::span<const std::int64_t> printed_ids);
// Copies of the newest `limit` entries, newest first.
std::vector<JobRecord> recent_jobs(const AgentHandle& agent, std::size_t limit);

// ---- counters ----

void count_job_printed(const AgentHandle& agent);
void count_job_failed(const AgentHandle& agent);
void mark_runner_started(const AgentHandle& agent);
// A copy of the counters; the today counters are 0 once the business day has changed since they last counted.
AgentStats agent_stats(const AgentHandle& agent);

}  // namespace tavolin::agent
