#pragma once

#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/printer/payload.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::app {

// test_print_target, probe_printer_target and list_usb_devices.
void register_printer_commands(CommandTable& table);

// The printer test slip, dated with the computer's local time "%d.%m.%Y %H:%M".
printer::Payload test_receipt(const std::tm& local_time);

// Prints the test slip on the printer chosen for `target`, cached under `target` itself; a dry run only logs its
// preview. Success marks the agent's printer ready. Also the tray menu's test print.
Status print_test_slip(agent::AgentHandle& agent, const std::string& target);

Status test_print_target(App& app, std::string target);

// The tray's "Test Fisi Bas": the settings' test print (test_print_target, through the dispatcher) on the first
// default printer's target, else the configuration's target, and "default" while no configuration is loaded.
// Returns at once; a failure is only logged, "tray test_print: <error>".
void tray_test_print(App& app, Dispatcher& dispatcher);
// {"ok", "detail", "checked_at"}; every problem is told inside the answer. A failed probe evicts the object.
nlohmann::ordered_json probe_printer_target(App& app, std::string target);
Result<nlohmann::ordered_json> list_usb_devices(App& app);

}  // namespace tavolin::app
