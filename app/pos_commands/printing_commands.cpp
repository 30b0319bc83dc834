/*
 * Connects the application state to the printing functions. The print wrappers fetch the agent,
 * answer one fixed error when there is none, and otherwise forward their arguments; those that
 * print a payload also pass the store along. The two failure queries read the store through unit
 * and are the only functions registered as commands here.
 */
#include "app/pos_commands/printing_commands.hpp"

#include <memory>

#include "app/dispatch/command_helpers.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/pos/store/store_handle.hpp"

namespace tavolin::app {
namespace {

// Returns a shared pointer, which callers keep in a local so that the agent stays alive until
// their print call returns.
std::shared_ptr<agent::AgentHandle> agent_of(App& app) { return app.state().get<agent::AgentHandle>(); }

// pos_reprint_ticket answers with the same text from its own copy, so a change of wording has to
// be made in both places.
printing::PrintResult no_agent() { return std::unexpected(std::string("yazdirma servisi hazir degil")); }

}  // namespace

Result<nlohmann::ordered_json> pos_print_failures_recent(App& app, std::int64_t limit) {
    auto rows = unit(app, [&](store::Connection& c) { return printing::recent_print_failures(c, limit); });
    if (!rows) return fail(std::move(rows.error()));
    // Starts as an array so that no failures give [] and not null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& row : *rows) out.push_back(printing::print_failure_json(row));
    return out;
}

Result<std::int64_t> pos_print_failures_today(App& app) {
    // The day is judged by the system clock, not by a Clock placed in the application state.
    return unit(
        app, [&](store::Connection& c) { return printing::print_failures_today(c, std::chrono::system_clock::now()); });
}

printing::PrintResult send_to_target(App& app, const config::Config& config, std::span<const std::uint8_t> bytes,
                                     const std::string& target) {
    auto agent = agent_of(app);
    if (!agent) return no_agent();
    return printing::send_to_target(*agent, config, bytes, target);
}

printing::PrintResult print_payload(App& app, const config::Config& config, const printer::Payload& payload,
                                    const std::string& target) {
    auto agent = agent_of(app);
    if (!agent) return no_agent();
    // Not checked, unlike the agent: with no store in the state a null pointer is passed on, and
    // this wrapper does not refuse the print for it.
    auto store = app.state().get<store::StoreHandle>();
    return printing::print_payload(*agent, store.get(), config, payload, target);
}

printing::PrintResult print_to_target(App& app, const config::Config& config, const printer::Payload& payload) {
    auto agent = agent_of(app);
    if (!agent) return no_agent();
    auto store = app.state().get<store::StoreHandle>();
    // Names no target, so the choice is left to the printing function and the config.
    return printing::print_to_target(*agent, store.get(), config, payload);
}

printing::PrintResult open_cash_drawer(App& app, const config::Config& config) {
    auto agent = agent_of(app);
    if (!agent) return no_agent();
    return printing::open_cash_drawer(*agent, config);
}

std::optional<printing::PrintResult> with_print_timeout(App& app, const config::Config& config,
                                                        const printer::Payload& payload,
                                                        std::chrono::milliseconds timeout) {
    auto agent = agent_of(app);
    // Becomes a filled optional that holds an error, so a missing agent cannot be mistaken for the
    // empty optional, which can only come from the call below.
    if (!agent) return no_agent();
    auto store = app.state().get<store::StoreHandle>();
    return printing::with_print_timeout(*agent, store.get(), config, payload, timeout);
}

void evict_printer_slot(App& app, const std::string& target) {
    // Without an agent there is no slot to drop, and the void return leaves nothing to report.
    if (auto agent = agent_of(app)) printing::evict_printer_slot(*agent, target);
}

void register_printing_commands(CommandTable& table) {
    table.task("pos_print_failures_recent", {"limit"}, &pos_print_failures_recent);
    table.task("pos_print_failures_today", &pos_print_failures_today);
}

}  // namespace tavolin::app
