/*
 * Takes one print job from the service through rendering, printing and acknowledgement, and keeps
 * a log of printed jobs so that a job listed again is not printed twice. process_job drives the
 * flow: it checks memory and the print log, renders, sends the bytes through print_with_retry,
 * then records the outcome before it acknowledges. Printer objects live in the agent's cache,
 * where submitted tasks build and use them slot by slot. The log is reached through
 * with_print_log, which uses the shared store when there is one and the agent's own database
 * otherwise.
 */
#include "core/pos/printing/agent_jobs.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "core/config/logging.hpp"
#include "core/pos/printing/print_log.hpp"
#include "core/pos/printing/printing.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/printer/renderer.hpp"
#include "core/util/text.hpp"

namespace tavolin::printing {

namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::printing";
constexpr std::string_view kAgentJobKind = "agent_job";
constexpr int kOwnDbBusyMs = 5000;
// Counts log rows, not distinct jobs: a job logged twice takes two of the 100.
constexpr std::int64_t kRecentPrintedLimit = 100;

using PrintOutcome = std::expected<void, std::string>;

// The level is checked first so that the field list is not copied for a message nobody will see;
// the caller has already built the field values by then.
void log_with(log::Level level, std::string_view message, std::initializer_list<log::Field> fields) {
    if (!log::enabled(level, kLogTarget)) return;
    const std::vector<log::Field> list(fields);
    log::write(level, kLogTarget, message, list);
}

// The label is the key of a job in the print log: job 42 is stored as "job:42". already_printed
// looks it up and recent_printed_job_ids parses it back, so a change of format would hide the rows
// already written and let those jobs print again.
std::string job_label(std::int64_t id) { return fmt::format("job:{}", id); }

// Folds only A to Z, whatever the locale: "DRY_RUN" equals "dry_run", while bytes outside that
// range must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Opens an existing database only: without SQLITE_OPEN_CREATE a missing file is an error, not a
// new empty database. SQLITE_OPEN_NOMUTEX turns off SQLite's own locking of the connection, so two
// threads must not use it at the same time.
Result<std::shared_ptr<store::StoreHandle>> open_own_db(const std::filesystem::path& path) {
    auto conn = store::Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    if (!conn) return fail(std::move(conn.error()));
    // As the shared connection waits, so that a write of the application does not make the row fail at once.
    if (auto busy = conn->exec(fmt::format("PRAGMA busy_timeout = {}", kOwnDbBusyMs)); !busy) {
        return fail(std::move(busy.error()));
    }
    return std::make_shared<store::StoreHandle>(std::move(*conn));
}

// Waits for a submitted task and turns an exception it threw, or a promise broken before it ran,
// into an ordinary error text. The future is spent afterwards, so call this once for each.
template <class T>
std::expected<T, std::string> take(std::future<std::expected<T, std::string>>& pending) {
    try {
        return pending.get();
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("yazdirma gorevi calismadi: {}", e.what()));
    }
}

// One attempt: the slot's object, built from the entry when the cache has none, then the print.
struct AttemptError {
    std::string text;
    bool printed_and_failed = false;  // the device refused the bytes (not a missing entry or object)
};

// Runs two tasks on the slot, one to make sure the printer object exists and one to print. Both
// are waited for here, which is what keeps the references captured by the first task valid while
// it runs.
std::expected<void, AttemptError> attempt_print(const agent::AgentHandle& agent, const config::Config& config,
                                                const std::string& slot, std::span<const std::uint8_t> bytes,
                                                const StopToken& stop) {
    const config::PrinterEntry* entry = select_printer(config.printers, slot);
    if (entry == nullptr) return std::unexpected(AttemptError{fmt::format("{} hedefi icin yazici tanimlanmadi", slot)});

    printer::PrinterCache& cache = agent.printer_cache();
    auto ensured = cache.submit(
        slot,
        [&agent, &cache, printer_config = entry->config](printer::PrinterSlot& held, std::stop_token) -> PrintOutcome {
            // An object already in the slot is reused as it is, so the entry's configuration
            // matters only when the slot is empty, for instance after an eviction.
            if (held.printer) return {};
            auto built = printer::build_printer(printer_config, cache.transport());
            if (!built) {
                std::string text = built.error().full();
                agent.set_printer_failed(text);
                return std::unexpected(std::move(text));
            }
            held.printer = std::move(*built);
            // Ready means here that the object was built; nothing has been printed yet.
            agent.set_printer_ready();
            return {};
        });
    if (auto ready = take(ensured); !ready) return std::unexpected(AttemptError{std::move(ready.error())});

    auto printed = cache.submit(
        slot,
        [slot, data = printer::Bytes(bytes.begin(), bytes.end())](printer::PrinterSlot& held,
                                                                  std::stop_token job_stop) -> PrintOutcome {
            // The slot is not held between the two tasks, so another thread may have emptied it
            // meanwhile. The attempt then fails and the next one builds the object again.
            if (!held.printer) {
                return std::unexpected(
                    fmt::format("yazici slotu eszamanli temizlendi (hedef={}), tekrar denenecek", slot));
            }
            if (auto sent = held.printer->print(data, job_stop); !sent) return std::unexpected(sent.error().full());
            return {};
        },
        stop);
    if (auto done = take(printed); !done) {
        // The cause is recognised by the opening words of the message made above, so the two texts
        // must change together. Any other failure, an exception in the task included, counts as
        // one of the device and can lead to an eviction.
        const bool gone = done.error().starts_with("yazici slotu eszamanli temizlendi");
        return std::unexpected(AttemptError{std::move(done.error()), !gone});
    }
    return {};
}

// A negative difference becomes 0; cast to unsigned, -1 would turn into an enormous duration.
std::uint64_t elapsed_ms(const Clock& clock, Clock::SteadyTime start) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// A failed acknowledgement is only logged, since the paper is already out. If the service lists
// the job again, process_job finds it as printed and merely repeats the acknowledgement.
void ack_printed(const config::Config& config, const agent::AgentApiClient& client, std::int64_t id,
                 const std::optional<std::string>& error, bool duplicate) {
    auto acked = client.send_ack(config.device_token, id, "printed", error);
    if (acked) return;
    if (duplicate) {
        log::warn(kLogTarget, "ack hatasi (idempotent-skip): {}", agent::api_error_text(acked.error()));
    } else {
        log::warn(kLogTarget, "ack hatasi: {}", agent::api_error_text(acked.error()));
    }
}

void ack_failed(const config::Config& config, const agent::AgentApiClient& client, std::int64_t id,
                const std::string& error) {
    // The service lists the job again either way; a lost "error" changes nothing here.
    (void)client.send_ack(config.device_token, id, "error", utf8_prefix(error, agent::kAckErrorChars));
}

// When the log cannot be opened the answer is false, so an unreadable log leads to printing rather
// than to skipping the job.
bool printed_in_log(const agent::AgentHandle& agent, std::int64_t id) {
    bool printed = false;
    (void)with_print_log(agent, [&](store::Connection& conn) { printed = already_printed(conn, id); });
    return printed;
}

// Whether every printer the job would reach is one that only logs.
bool reaches_only_dry_run(const config::Config& config, std::string_view target) {
    // With no printer list the single `printer` setting decides.
    if (config.printers.empty()) return ascii_iequals(config.printer.type, "dry_run");
    if (target == "all") {
        // One real printer is enough to make a broadcast a real print.
        for (const auto& entry : config.printers) {
            if (!printer::is_dry_run_type(entry.config.type)) return false;
        }
        return true;
    }
    return printer::is_dry_run_type(select_printer(config.printers, target)->config.type);
}

// Maps a job's target to the cache slot to print on: "all" passes through for the broadcast loop,
// a known target gives the name of the entry chosen for it, and anything else gives "default".
std::string slot_key(const config::Config& config, const std::string& target) {
    if (target == "all") return target;
    const config::PrinterEntry* entry = select_printer(config.printers, target);
    return entry != nullptr ? entry->target : std::string("default");
}

}  // namespace

// Gives true when fn was run, which says nothing about whether its statements succeeded; fn has to
// report that itself.
bool with_print_log(const agent::AgentHandle& agent, const std::function<void(store::Connection&)>& fn) {
    {
        // The lock is kept while fn runs, so that the shared store cannot be replaced under it;
        // keep fn short. The agent's own database is used only after this lock is released.
        std::lock_guard slot(agent.shared().store_mutex);
        if (agent.shared().store) {
            agent.shared().store->with_unit(fn);
            return true;
        }
    }
    const std::filesystem::path path = agent.own_db_path();
    auto own = agent::agent_own_store(agent, [&] { return open_own_db(path); });
    if (!own) {
        log::warn(kLogTarget, "print_log icin db acilamadi ({}): {}", path.string(), own.error().full());
        return false;
    }
    (*own)->with_unit(fn);
    return true;
}

// Only a row with ok = 1 counts. A failure to prepare, bind or step reads as not printed.
bool already_printed(store::Connection& conn, std::int64_t job_id) {
    auto stmt = conn.prepare("SELECT 1 FROM print_log WHERE kind = 'agent_job' AND label = ?1 AND ok = 1 LIMIT 1");
    if (!stmt) return false;
    if (!stmt->bind(1, job_label(job_id))) return false;
    auto row = stmt->step();
    return row && *row;
}

void write_print_log(const agent::AgentHandle& agent, std::int64_t job_id, std::string_view target) {
    (void)with_print_log(agent, [&](store::Connection& conn) {
        auto written = insert_print_log(conn, kAgentJobKind, job_label(job_id), true, std::nullopt, target);
        if (!written) log::warn(kLogTarget, "print_log kaydi yazilamadi: {}", written.error().full());
    });
}

// Newest first, and a job with several rows appears several times. Rows whose label is not text,
// lacks the "job:" prefix or holds no valid id are skipped, though they still use up the limit.
std::vector<std::int64_t> recent_printed_job_ids(store::Connection& conn) {
    std::vector<std::int64_t> ids;
    auto stmt = conn.prepare(
        "SELECT label FROM print_log WHERE kind = 'agent_job' AND ok = 1\n                 ORDER BY id DESC LIMIT ?1");
    if (!stmt) {
        log::warn(kLogTarget, "print_log okunamadi: {}", stmt.error().full());
        return ids;
    }
    if (auto bound = stmt->bind(1, kRecentPrintedLimit); !bound) {
        log::warn(kLogTarget, "print_log okunamadi: {}", bound.error().full());
        return ids;
    }
    for (;;) {
        auto row = stmt->step();
        if (!row) {
            log::warn(kLogTarget, "print_log okunamadi: {}", row.error().full());
            // A read that breaks off half-way gives an empty list, not the ids gathered so far.
            return {};
        }
        if (!*row) break;
        if (stmt->type(0) != store::ColumnType::Text) continue;
        auto label = stmt->get<std::string>(0);
        if (!label || !label->starts_with("job:")) continue;
        if (auto id = agent::job_id_from_text(std::string_view(*label).substr(4))) ids.push_back(*id);
    }
    return ids;
}

// Tries up to kPrintAttempts times and returns the error of the last attempt made. A stop during a
// pause ends the loop early with that same error.
std::expected<void, std::string> print_with_retry(const agent::AgentHandle& agent, const config::Config& config,
                                                  const std::string& slot, std::span<const std::uint8_t> bytes,
                                                  const StopToken& stop) {
    std::optional<std::string> last_error;
    for (int attempt = 1; attempt <= kPrintAttempts; ++attempt) {
        auto printed = attempt_print(agent, config, slot, bytes, stop);
        if (printed) return {};
        last_error = printed.error().text;
        if (attempt == kPrintAttempts) {
            // The object is dropped only after the last attempt and only when the print itself
            // failed, so the next job starts with a newly built one. Earlier attempts reuse the
            // object they have.
            if (printed.error().printed_and_failed) agent.printer_cache().evict(slot);
            break;
        }
        // The pause grows with each attempt: 500 ms after the first, 1000 ms after the second.
        const auto delay = std::chrono::milliseconds(500 * attempt);
        log_with(log::Level::warn, "yazici hatasi — yerel retry",
                 {{"attempt", std::to_string(attempt)},
                  {"target", slot},
                  {"delay_ms", std::to_string(delay.count())},
                  {"error", last_error.value_or("")}});
        if (!agent.clock().sleep_for(delay, stop)) break;
    }
    return std::unexpected(last_error.value_or("bilinmeyen yazici hatasi"));
}

std::expected<void, std::string> process_job(const agent::AgentHandle& agent, const config::Config& config,
                                             const agent::AgentApiClient& client, const agent::Job& job,
                                             const StopToken& stop) {
    Clock& clock = agent.clock();
    const Clock::SteadyTime start = clock.steady_now();
    const std::int64_t id = job.id;
    const agent::AgentEventSink* events = agent.events();

    // Memory is asked first, which spares the database; the log also covers jobs that memory no
    // longer holds. This has to come before append_job, so that a duplicate adds no record and
    // changes no counter.
    if (agent::job_printed_before(agent, id) || printed_in_log(agent, id)) {
        log_with(log::Level::warn, "T4-PR2: zaten basilmis job tekrar geldi — yazdirma atlaniyor, sadece ack",
                 {{"job", std::to_string(id)}});
        ack_printed(config, client, id, std::nullopt, true);
        if (events != nullptr) events->job_printed(id, 0);
        return {};
    }

    agent::JobRecord record;
    record.id = id;
    record.type = job.type;
    record.target = job.target;
    record.status = agent::JobStatus::printing;
    record.received_at = clock.now();
    agent::append_job(agent, std::move(record));
    if (events != nullptr) events->job_received(id, job.type, job.target);

    std::string preview;
    printer::Bytes bytes;
    try {
        // Rendered before the dry-run decision because the preview is needed there as well as in
        // the job record.
        preview = printer::render_preview(job.payload, config.width);
        bytes = printer::render_for_printer(job.payload, config.width);
    } catch (const std::exception& e) {
        // The renderer does not fail on any payload; this only keeps a fault from ending the agent.
        const std::string error = fmt::format("fiş render görevi çalışmadı: {}", e.what());
        agent::mark_job_failed(agent, id, elapsed_ms(clock, start), error);
        agent::count_job_failed(agent);
        ack_failed(config, client, id, error);
        if (events != nullptr) events->job_failed(id, error);
        return std::unexpected(error);
    }

    // Every successful end goes through here, and the order matters: job record and counter, then
    // the print log, then the acknowledgement.
    auto printed = [&](const std::string& log_target, const std::optional<std::string>& partial) {
        const std::uint64_t duration = elapsed_ms(clock, start);
        agent::mark_job_printed(agent, id, duration, preview, partial);
        agent::count_job_printed(agent);
        // Durable before the service hears of it: a lost acknowledgement brings the job back as a duplicate.
        write_print_log(agent, id, log_target);
        // The service gets the partial-success text cut to kAckErrorChars; the job record keeps it
        // whole.
        ack_printed(config, client, id,
                    partial ? std::optional<std::string>(utf8_prefix(*partial, agent::kAckErrorChars)) : std::nullopt,
                    false);
        if (events != nullptr) events->job_printed(id, duration);
        return std::expected<void, std::string>{};
    };
    auto failed = [&](const std::string& error) {
        agent::mark_job_failed(agent, id, elapsed_ms(clock, start), error);
        agent::count_job_failed(agent);
        ack_failed(config, client, id, error);
        if (events != nullptr) events->job_failed(id, error);
        return std::expected<void, std::string>(std::unexpected(error));
    };

    const bool only_dry_run = !config.dry_run && reaches_only_dry_run(config, job.target);
    if (config.dry_run || only_dry_run) {
        log_with(log::Level::info, fmt::format("DRY-RUN {}:\n{}", job.type, preview), {{"job", std::to_string(id)}});
        // The global dry-run setting completes the job as printed, log row included, so it will
        // not be printed later if it is listed again.
        if (config.dry_run) return printed(job.target, std::nullopt);
        // Without a real printer a job must not count as printed: the service keeps it for a configured device.
        agent.set_printer_failed(std::string(kDryRunNotPrinted));
        return failed(std::string(kDryRunNotPrinted));
    }

    const std::string slot = slot_key(config, job.target);
    if (slot != "all") {
        auto sent = print_with_retry(agent, config, slot, bytes, stop);
        if (sent) return printed(slot, std::nullopt);
        agent.set_printer_failed(sent.error());
        return failed(sent.error());
    }

    std::vector<std::string> unreached;
    bool any_printed = false;
    // Each printer gets its own full set of retries, and a failure does not keep the remaining
    // ones from being tried.
    for (const auto& entry : config.printers) {
        auto sent = print_with_retry(agent, config, entry.target, bytes, stop);
        if (sent) {
            any_printed = true;
            continue;
        }
        log_with(log::Level::warn, "yazici hatasi (retry sonrasi)",
                 {{"printer", entry.target}, {"error", sent.error()}});
        unreached.push_back(entry.target);
    }
    // One printer reached is enough for success. Reporting failure would bring the job back and
    // print it again where it already came out, so the missed stations are only named in the
    // acknowledgement. With two of three reached, the job is printed and the text lists the third.
    if (!any_printed) return failed("tum yazicilar baglanamadi");
    std::optional<std::string> partial;
    if (!unreached.empty()) {
        partial = fmt::format("kısmi-başarı: şu istasyonlara ulaşılamadı — {}", fmt::join(unreached, ", "));
        log_with(log::Level::warn, fmt::format("T4-PR3-6/T8-PRN-alt: all-broadcast kismi-basari — {}", *partial),
                 {{"job", std::to_string(id)}});
    }
    return printed("all", partial);
}

}  // namespace tavolin::printing
