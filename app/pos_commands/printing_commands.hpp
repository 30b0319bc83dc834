#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_helpers.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/agent/current_config.hpp"
#include "core/config/config.hpp"
#include "core/pos/printing/printing.hpp"
#include "core/printer/payload.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// The printing area: pos_print_failures_recent, pos_print_failures_today.
void register_printing_commands(CommandTable& table);

Result<nlohmann::ordered_json> pos_print_failures_recent(App& app, std::int64_t limit);
Result<std::int64_t> pos_print_failures_today(App& app);

// Printing to a target with the application's printer cache (the print agent's) and its shared database
// connection. Without a registered print agent nothing can be printed: the answer says so.
printing::PrintResult send_to_target(App& app, const config::Config& config, std::span<const std::uint8_t> bytes,
                                     const std::string& target);
printing::PrintResult print_payload(App& app, const config::Config& config, const printer::Payload& payload,
                                    const std::string& target);
printing::PrintResult print_to_target(App& app, const config::Config& config, const printer::Payload& payload);
printing::PrintResult open_cash_drawer(App& app, const config::Config& config);
std::optional<printing::PrintResult> with_print_timeout(App& app, const config::Config& config,
                                                        const printer::Payload& payload,
                                                        std::chrono::milliseconds timeout = printing::kPrintTimeout);
void evict_printer_slot(App& app, const std::string& target);

// fn(agent, config) with the print agent and its current configuration; without one, "yazdirma servisi hazir
// degil".
template <class F>
printing::PrintResult print_with_agent(App& app, F&& fn) {
    auto agent = app.state().get<agent::AgentHandle>();
    if (!agent) return std::unexpected(std::string("yazdirma servisi hazir degil"));
    const config::Config config = agent::current_config(agent.get());
    return fn(*agent, config);
}

// A command's answer after its commit and its print, with the store lock free: the change is saved, so the
// background sync is asked for either way; a failed print answers saved_but(the printer's text) instead of value.
template <class T, class Text>
Result<std::decay_t<T>> answer_after_print(App& app, const printing::PrintResult& printed, T&& value,
                                           Text&& saved_but) {
    spawn_background_sync(app);
    if (!printed) return fail(saved_but(printed.error()));
    return std::forward<T>(value);
}

}  // namespace tavolin::app
