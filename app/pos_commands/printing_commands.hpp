#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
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
printer::PrintResult send_to_target(App& app, const config::Config& config, std::span<const std::uint8_t> bytes,
                                    const std::string& target);
printer::PrintResult print_payload(App& app, const config::Config& config, const printer::Payload& payload,
                                   const std::string& target);
printer::PrintResult print_to_target(App& app, const config::Config& config, const printer::Payload& payload);
printer::PrintResult open_cash_drawer(App& app, const config::Config& config);
std::optional<printer::PrintResult> with_print_timeout(App& app, const config::Config& config,
                                                       const printer::Payload& payload,
                                                       std::chrono::milliseconds timeout = printer::kPrintTimeout);
void evict_printer_slot(App& app, const std::string& target);

}  // namespace tavolin::app
