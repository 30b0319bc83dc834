/*
 * Offers the shell's window commands and one configuration switch to the command table. Each
 * window handler fetches the WindowControl from the application state anew and passes on its
 * answer, so an absent control becomes an error answer.
 */
#include "app/dispatch/shell_commands.hpp"

#include "app/dispatch/window_control.hpp"

namespace tavolin::app {

// Every level is type-checked before it is searched or read: {"plugins": []} stops at the second
// test, and an "active" holding the text "false" stops at the last, before get<bool>() could
// throw.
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

namespace {

Result<std::shared_ptr<WindowControl>> windows(App& app) {
    auto control = app.state().get<WindowControl>();
    if (!control) return fail(kMainWindowMissing);
    return control;
}

Status close_splashscreen(App& app) {
    auto control = windows(app);
    if (!control) return fail(std::move(control.error()));
    return (*control)->close_splashscreen();
}

Result<bool> is_fullscreen(App& app) {
    auto control = windows(app);
    if (!control) return fail(std::move(control.error()));
    return (*control)->is_fullscreen();
}

Status set_fullscreen(App& app, bool on) {
    auto control = windows(app);
    if (!control) return fail(std::move(control.error()));
    return (*control)->set_fullscreen(on);
}

}  // namespace

void register_shell_commands(CommandTable& table) {
    table.at_once("updater_active", &updater_active);
    // Tasks rather than at-once, since a window call may have to wait for the thread that owns the
    // windows.
    table.task("close_splashscreen", &close_splashscreen);
    table.task("is_fullscreen", &is_fullscreen);
    table.task("set_fullscreen", {"on"}, &set_fullscreen);
}

}  // namespace tavolin::app
