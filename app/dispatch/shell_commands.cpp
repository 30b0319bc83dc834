#include "app/dispatch/shell_commands.hpp"

namespace tavolin::app {

bool updater_active(App& app) {
    const nlohmann::json& config = app.config();
    if (!config.is_object()) return true;
    auto plugins = config.find("plugins");
    if (plugins == config.end() || !plugins->is_object()) return true;
    auto updater = plugins->find("updater");
    if (updater == plugins->end() || !updater->is_object()) return true;
    auto active = updater->find("active");
    if (active == updater->end() || !active->is_boolean()) return true;
    return active->get<bool>();
}

void register_shell_commands(CommandTable& table) { table.at_once("updater_active", &updater_active); }

}  // namespace tavolin::app
