/*
 * Turns a document into printer bytes, queues them on the chosen printer's slot in the agent's
 * cache, and waits for the outcome. The document entry points meet in print_payload_until, which
 * renders, submits, waits, updates the agent's printer readiness and then writes the log row; raw
 * bytes such as the drawer pulse go straight to submit_send and touch neither readiness nor log.
 * Jobs share the slot's state: its open printer object and the time and text of its last connect
 * failure. A bounded print that runs out of time is cancelled and its slot evicted. The remaining
 * functions read failed rows back for display.
 */
#include "core/pos/printing/printing.hpp"

#include <fmt/format.h>

#include <exception>
#include <future>
#include <utility>

#include "core/pos/printing/print_log.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/printer/printer_text.hpp"
#include "core/printer/renderer.hpp"
#include "core/printer/transport_network.hpp"

namespace tavolin::printing {
namespace {

// A future that already holds its result, so that submit_send can answer a missing printer in the
// same form as a queued job and its callers need no second path.
std::future<PrintResult> ready(PrintResult result) {
    std::promise<PrintResult> promise;
    promise.set_value(std::move(result));
    return promise.get_future();
}

// Queues the send on the target's printing thread. The entry is chosen here, from the caller's configuration; the
// job looks the object up, builds it when missing, prints, and drops it when the print fails.
std::future<PrintResult> submit_send(agent::AgentHandle& agent, const config::Config& config, printer::Bytes bytes,
                                     const std::string& target, std::stop_token stop) {
    const config::PrinterEntry* entry = select_printer(config.printers, target);
    // select_printer falls back to a default or first entry, so this is reached just when the
    // configuration lists no printer at all.
    if (entry == nullptr) return ready(std::unexpected(fmt::format("{} hedefi icin yazici tanimlanmadi", target)));
    printer::PrinterCache& cache = agent.printer_cache();
    // Taken before queueing, to be compared with the time of a later connect failure. A document
    // queued at second 10 shares a failure recorded at second 12; one queued at second 13 tries
    // the printer itself.
    const auto queued_at = std::chrono::steady_clock::now();
    // The slot is named after the chosen entry, not the requested target, so targets that fall
    // back to one entry share one printer object. The job owns its copy of the entry's
    // configuration and the bytes, because a caller whose deadline passed may return while the job
    // still exists. The cache is held by reference and has to outlive the job.
    return cache.submit(
        entry->target,
        [&cache, queued_at, printer_config = entry->config, bytes = std::move(bytes)](
            printer::PrinterSlot& slot, std::stop_token job_stop) -> PrintResult {
            // The printer was found unreachable while this document waited: it shares that answer rather than
            // wait out another connect deadline behind the others.
            if (slot.unreachable && slot.unreachable->first > queued_at) {
                return std::unexpected(slot.unreachable->second);
            }
            // A failed build returns with the slot still empty, so the next job tries to build
            // again.
            if (!slot.printer) {
                auto built = printer::build_printer(printer_config, cache.transport());
                if (!built) return std::unexpected(built.error().full());
                slot.printer = std::move(*built);
            }
            if (auto printed = slot.printer->print(bytes, job_stop); !printed) {
                // Dropped, so that the next document opens the device again.
                slot.printer.reset();
                std::string text = printed.error().full();
                // A job its caller gave up on ends in the connect step without having asked the printer: that
                // says nothing of the documents behind it.
                if (printer::is_connect_failure(printed.error()) && !job_stop.stop_requested()) {
                    slot.unreachable.emplace(std::chrono::steady_clock::now(), text);
                }
                return std::unexpected(std::move(text));
            }
            // A finished print cancels the remembered failure, so documents queued before that
            // failure no longer inherit it.
            slot.unreachable.reset();
            return {};
        },
        std::move(stop));
}

// Waits for the job and turns an exception held by the future, a broken promise included, into an
// ordinary failure text. get() uses the future up, so this can be called once per submission.
PrintResult take(std::future<PrintResult>& result) {
    try {
        return result.get();
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("yazdirma gorevi calismadi: {}", e.what()));
    }
}

// The whole of print_payload; with a deadline, none when it passed before the send ended.
std::optional<PrintResult> print_payload_until(agent::AgentHandle& agent, const store::StoreHandle* store,
                                               const config::Config& config, const printer::Payload& payload,
                                               const std::string& target,
                                               std::optional<std::chrono::steady_clock::time_point> deadline) {
    printer::Bytes bytes;
    try {
        // Rendering runs on the caller's thread before anything is queued. An exception here
        // yields a result that holds an error, not the empty optional that means a timeout, and it
        // returns before the readiness and the log are touched.
        bytes = printer::render_for_printer(payload, config.width);
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("fiş render görevi çalışmadı: {}", e.what()));
    }
    std::stop_source stop;
    auto pending = submit_send(agent, config, std::move(bytes), target, stop.get_token());
    // Without a deadline the wait is skipped and take() blocks until the job ends. On a timeout
    // the function returns before the readiness update and the log row, so an abandoned send
    // changes neither.
    if (deadline && pending.wait_until(*deadline) == std::future_status::timeout) {
        // Cancels the transfer in progress; the job then ends and lets the next one have the cache.
        stop.request_stop();
        return std::nullopt;
    }
    PrintResult sent = take(pending);
    // The status screen's readiness follows what the last document did, not only the cloud's print jobs.
    if (sent) {
        agent.set_printer_ready();
    } else {
        agent.set_printer_failed(sent.error());
    }

    // The cache is no longer in use here: the database lock is taken alone, for the one row.
    if (store != nullptr) {
        const auto label = print_label(payload.meta);
        const std::optional<std::string> error = sent ? std::nullopt : std::optional<std::string>(sent.error());
        // The insert's status is dropped on purpose of the return value: the caller learns how the
        // print went, even when its row could not be written.
        store->with_unit([&](store::Connection& conn) {
            (void)insert_print_log_unsynced(conn, payload.kind, label, sent.has_value(), error, target);
        });
    }
    return sent;
}

}  // namespace

// Two separate passes let an exact match late in the list win over an earlier default. With "bar"
// (default) and "mutfak", the target "mutfak" gives the second entry and an unknown target gives
// "bar". The pointer refers into `entries` and is valid as long as that storage is.
const config::PrinterEntry* select_printer(std::span<const config::PrinterEntry> entries, std::string_view target) {
    for (const auto& entry : entries) {
        if (entry.target == target) return &entry;
    }
    for (const auto& entry : entries) {
        if (entry.is_default) return &entry;
    }
    return entries.empty() ? nullptr : &entries.front();
}

// Returns the name submit_send will submit under, which may differ from the configured target
// after a fallback. with_print_timeout relies on this to evict the slot that was really used.
std::string default_slot(const config::Config& config) {
    const config::PrinterEntry* entry = select_printer(config.printers, config.target);
    return entry != nullptr ? entry->target : config.target;
}

// A number that is present but has an empty text counts as absent: an empty order number with
// table 5 gives "Masa 5".
std::optional<std::string> print_label(const printer::PayloadMeta& meta) {
    if (meta.order_no) {
        if (auto text = printer::json_value_text(*meta.order_no); !text.empty()) return fmt::format("#{}", text);
    }
    if (meta.table_no) {
        if (auto text = printer::json_value_text(*meta.table_no); !text.empty()) return fmt::format("Masa {}", text);
    }
    return std::nullopt;
}

PrintResult send_to_target(agent::AgentHandle& agent, const config::Config& config, std::span<const std::uint8_t> bytes,
                           const std::string& target) {
    // The default stop token has no stop state, so nothing can cancel this send and take() waits
    // as long as the job needs.
    auto pending = submit_send(agent, config, printer::Bytes(bytes.begin(), bytes.end()), target, {});
    return take(pending);
}

PrintResult print_payload(agent::AgentHandle& agent, const store::StoreHandle* store, const config::Config& config,
                          const printer::Payload& payload, const std::string& target) {
    // Dereferencing holds because print_payload_until returns an empty optional just for a passed
    // deadline, and none is given here.
    return *print_payload_until(agent, store, config, payload, target, std::nullopt);
}

PrintResult print_to_target(agent::AgentHandle& agent, const store::StoreHandle* store, const config::Config& config,
                            const printer::Payload& payload) {
    return print_payload(agent, store, config, payload, default_slot(config));
}

PrintResult open_cash_drawer(agent::AgentHandle& agent, const config::Config& config) {
    return send_to_target(agent, config, kDrawerPulse, default_slot(config));
}

std::optional<PrintResult> with_print_timeout(agent::AgentHandle& agent, const store::StoreHandle* store,
                                              const config::Config& config, const printer::Payload& payload,
                                              std::chrono::milliseconds timeout) {
    // Fixed before rendering, so the time spent rendering and queueing counts against the timeout
    // as well as the transfer.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::string slot = default_slot(config);
    auto result = print_payload_until(agent, store, config, payload, slot, deadline);
    // Tests the optional, not the print result inside it. A print that failed in time has already
    // dropped its printer object in the job and needs no eviction.
    if (!result) evict_printer_slot(agent, slot);
    return result;
}

void evict_printer_slot(agent::AgentHandle& agent, const std::string& target) { agent.printer_cache().evict(target); }

Result<std::vector<PrintFailure>> recent_print_failures(store::Connection& conn, std::int64_t limit) {
    // The column order here is the contract for the indexes read below, which start at 0, while
    // the bound parameter starts at 1.
    auto stmt = conn.prepare(
        "SELECT id, kind, label, ok, error, created_at, target FROM print_log WHERE ok = 0 ORDER BY id DESC "
        "LIMIT ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto bound = stmt->bind(1, limit); !bound) return fail(std::move(bound.error()));
    std::vector<PrintFailure> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(std::move(row.error()));
        // A successful step without a row marks the end of the result; an error has already
        // returned above.
        if (!*row) break;
        auto id = stmt->get<std::int64_t>(0);
        auto kind = stmt->get<std::string>(1);
        auto label = stmt->get<std::optional<std::string>>(2);
        auto ok = stmt->get<std::int64_t>(3);
        auto error = stmt->get<std::optional<std::string>>(4);
        auto created_at = stmt->get<std::string>(5);
        auto target = stmt->get<std::optional<std::string>>(6);
        if (!id) return fail(std::move(id.error()));
        if (!kind) return fail(std::move(kind.error()));
        if (!label) return fail(std::move(label.error()));
        if (!ok) return fail(std::move(ok.error()));
        if (!error) return fail(std::move(error.error()));
        if (!created_at) return fail(std::move(created_at.error()));
        if (!target) return fail(std::move(target.error()));
        // Filled by position, so the values must follow the declaration order of PrintFailure's
        // fields.
        out.push_back({*id, std::move(*kind), std::move(*label), *ok != 0, std::move(*error), std::move(*created_at),
                       std::move(*target)});
    }
    return out;
}

// Matches on the stored business day rather than on the creation time, so a failure after midnight
// counts towards whichever day its row was given.
Result<std::int64_t> print_failures_today(store::Connection& conn, SysTime now) {
    const std::string day = store::business_day(conn, now);
    auto count = conn.query_value<std::int64_t>("SELECT COUNT(*) FROM print_log WHERE day = ?1 AND ok = 0", day);
    if (!count) return fail(std::move(count.error()));
    return count->value_or(0);
}

// Absent texts are written as null instead of being left out, so every failure has the same seven
// keys.
json::OrderedJson print_failure_json(const PrintFailure& f) {
    auto text = [](const std::optional<std::string>& v) { return v ? json::OrderedJson(*v) : json::OrderedJson(); };
    json::OrderedJson out = json::OrderedJson::object();
    out["id"] = f.id;
    out["kind"] = f.kind;
    out["label"] = text(f.label);
    out["ok"] = f.ok;
    out["error"] = text(f.error);
    out["created_at"] = f.created_at;
    out["target"] = text(f.target);
    return out;
}

}  // namespace tavolin::printing
