/*
 * Prints a fixed test slip, checks whether a printer answers and lists USB devices. A test print
 * and a probe take the same path: they read the agent's configuration, choose the entry for the
 * target, submit a job to the agent's printer cache under the target's name and wait for its
 * result. Both jobs use the printer object kept in the cache slot and build it when the slot is
 * empty. The tray's test print goes through the dispatcher and so runs the command by name.
 */
#include "app/device/printer_commands.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <memory>

#include "core/config/logging.hpp"
#include "core/pos/printing/printing.hpp"
#include "core/printer/renderer.hpp"
#include "core/printer/usb_devices.hpp"
#include "core/util/text.hpp"

namespace tavolin::app {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::agent";

std::tm local_now() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    ::localtime_r(&now, &local);
    return local;
}

// Folds only the letters A to Z, so the locale plays no part: "DRY_RUN" matches because 'D'
// becomes 'd' and so on, while "dry-run" has the right length of 7 but fails at the fourth
// character.
bool is_ascii_dry_run(std::string_view type) {
    constexpr std::string_view kDryRun = "dry_run";
    if (type.size() != kDryRun.size()) return false;
    for (std::size_t i = 0; i < type.size(); ++i) {
        char c = type[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kDryRun[i]) return false;
    }
    return true;
}

// The slot's object, built from `config` when missing. Runs on the target's printing thread.
Result<printer::Printer*> cached_printer(printer::PrinterCache& cache, printer::PrinterSlot& slot,
                                         const config::PrinterConfig& config) {
    // A filled slot is returned without looking at `config`. The slot is filled only after a
    // successful build, so after a failure it stays empty and the next job tries again. The slot
    // keeps ownership: the returned pointer is dead once the slot is reset.
    if (slot.printer) return slot.printer.get();
    auto built = printer::build_printer(config, cache.transport());
    if (!built) return fail(std::move(built.error()));
    slot.printer = std::move(*built);
    return slot.printer.get();
}

std::shared_ptr<agent::AgentHandle> agent_of(App& app) { return app.state().get<agent::AgentHandle>(); }

}  // namespace

printer::Payload test_receipt(const std::tm& local_time) {
    std::array<char, 32> when{};
    // A four-digit year gives 16 characters plus the terminator, which fits the 32 bytes.
    std::strftime(when.data(), when.size(), "%d.%m.%Y %H:%M", &local_time);
    printer::Payload p;
    p.kind = "test";
    p.header.restaurant = "SORVATA";
    p.header.address = "Yazici Test";
    p.meta.datetime = std::string(when.data());
    printer::PayloadItem item;
    item.name = "TEST URUN";
    item.qty = 1;
    item.unit_price = 0.0;
    item.line_total = 0.0;
    item.service_type = "dinein";
    p.items.push_back(std::move(item));
    p.note = "Bu bir test fisidir.";
    printer::PayloadTotals totals;
    totals.subtotal = 0.0;
    totals.total = 0.0;
    totals.currency = "TL";
    p.totals = std::move(totals);
    return p;
}

Status print_test_slip(agent::AgentHandle& agent, const std::string& target) {
    const auto config = agent::agent_config(agent);
    if (!config) return fail("config yuklu degil");
    const config::PrinterEntry* entry = printing::select_printer(config->printers, target);
    if (entry == nullptr) return fail(fmt::format("{} hedefi icin yazici tanimlanmadi", target));
    const printer::Payload slip = test_receipt(local_now());
    const printer::Bytes bytes = printer::render_for_printer(slip, config->width);

    // Either switch is enough: the flag of the whole configuration or the type of this one entry.
    // Returning here leaves the cache untouched, so no printer object is built, yet the agent is
    // still marked ready.
    if (config->dry_run || is_ascii_dry_run(entry->config.type)) {
        const std::string preview = printer::render_preview(slip, config->width);
        const std::array<log::Field, 1> fields{log::Field{"target", target}};
        if (log::enabled(log::Level::info, kLogTarget)) {
            log::write(log::Level::info, kLogTarget, fmt::format("DRY-RUN test-fisi:\n{}", preview), fields);
        }
        agent.set_printer_ready();
        return {};
    }

    printer::PrinterCache& cache = agent.printer_cache();
    // The job holds `bytes`, `agent` and `cache` by reference, which works only because this
    // function waits in get() below before its locals go; the entry's settings are copied into the
    // job.
    auto printed = cache.submit(target,
                                [&cache, &agent, &bytes, printer_config = entry->config](
                                    printer::PrinterSlot& slot, std::stop_token stop) -> Status {
                                    auto printer = cached_printer(cache, slot, printer_config);
                                    if (!printer) return fail(std::move(printer.error()));
                                    // A failed test print keeps the object: the operator is testing, the job printing
                                    // decides on eviction.
                                    if (auto sent = (*printer)->print(bytes, stop); !sent) return sent;
                                    // Marked while the slot is still held, as the job printing does.
                                    agent.set_printer_ready();
                                    return {};
                                });
    return printed.get();
}

Status test_print_target(App& app, std::string target) {
    auto agent = agent_of(app);
    if (!agent) return fail("config yuklu degil");
    return print_test_slip(*agent, target);
}

void tray_test_print(App& app, Dispatcher& dispatcher) {
    auto agent = agent_of(app);
    if (!agent) return;
    std::string target = "default";
    if (const auto config = agent::agent_config(*agent)) {
        // The fallback is set first, then the first entry marked default overrides it. With
        // entries "bar", "kitchen" and "cash" where the last two are default, the result is
        // "kitchen".
        target = config->target;
        for (const auto& entry : config->printers) {
            if (entry.is_default) {
                target = entry.target;
                break;
            }
        }
    }
    dispatcher.dispatch("test_print_target", {{"target", target}}, [](const CommandAnswer& answer) {
        if (!answer) log::error("tavolin_dozadid_lib::tray", "tray test_print: {}", answer.error());
    });
}

nlohmann::ordered_json probe_printer_target(App& app, std::string target) {
    // Taken before any work, so the answer carries the time the check began, however long the job
    // takes.
    const std::string checked_at = format_rfc3339_z(std::chrono::system_clock::now());
    auto answer = [&](bool ok, std::string detail) {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        out["ok"] = ok;
        out["detail"] = std::move(detail);
        out["checked_at"] = checked_at;
        return out;
    };
    auto agent = agent_of(app);
    std::optional<config::Config> config;
    if (agent) config = agent::agent_config(*agent);
    // An absent agent and an absent configuration both end here. Past this line `agent` is not
    // null, because `config` is filled only through it.
    if (!config) return answer(false, "config yok");
    const config::PrinterEntry* entry = printing::select_printer(config->printers, target);
    if (entry == nullptr) return answer(false, fmt::format("{} hedefi icin yazici tanimlanmadi", target));

    printer::PrinterCache& cache = agent->printer_cache();
    auto probed = cache.submit(target,
                               [&cache, printer_config = entry->config](printer::PrinterSlot& slot,
                                                                        std::stop_token stop) -> Result<std::string> {
                                   auto printer = cached_printer(cache, slot, printer_config);
                                   if (!printer) return fail(std::move(printer.error()));
                                   if (auto ok = (*printer)->probe(stop); !ok) {
                                       // The error lives in `ok`, not in the printer, so it can
                                       // still be moved out after the object is destroyed. With
                                       // the slot empty, the next job for this target builds a new
                                       // one.
                                       slot.printer.reset();
                                       return fail(std::move(ok.error()));
                                   }
                                   return fmt::format("{} backend hazir", (*printer)->kind());
                               });
    auto result = probed.get();
    if (!result) return answer(false, result.error().full());
    return answer(true, std::move(*result));
}

Result<nlohmann::ordered_json> list_usb_devices(App& app) {
    auto devices = app.runtime().run_blocking([] { return printer::list_usb_devices(); });
    if (!devices) return fail(std::move(devices.error()));
    // Starts as an array so that no devices give [] and not null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& device : *devices) out.push_back(printer::usb_device_info_json(device));
    return out;
}

// These three names are in the open list of command_access.cpp, so they run while the screen is
// locked or the business suspended. A renamed command would count as guarded until that list is
// changed too.
void register_printer_commands(CommandTable& table) {
    table.printing("test_print_target", {"target"}, &test_print_target);
    table.printing("probe_printer_target", {"target"}, &probe_printer_target);
    table.task("list_usb_devices", &list_usb_devices);
}

}  // namespace tavolin::app
