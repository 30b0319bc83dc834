// The desktop program: the shared start-up with two web-view windows and a tray icon.

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QMetaObject>
#include <QUrl>
#include <QWebEngineProfile>
#include <cstdio>
#include <exception>
#include <memory>

#include "app/device/printer_commands.hpp"
#include "app/setup/setup.hpp"
#include "app/shell/page_facilities.hpp"
#include "app/shell/single_instance.hpp"
#include "app/shell/tray.hpp"
#include "app/shell/window_control.hpp"
#include "app/shell/windows.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/config/logging.hpp"
#include "core/config/paths.hpp"
#include "platform/opener.hpp"
#include "platform/restart.hpp"

namespace tavolin::shell {
namespace {

constexpr std::string_view kLogTarget = "tavolin_dozadid_lib::shell";

// The tray's entries that belong to the print agent. Pause and resume run here, in the order they were chosen; the
// test print goes the settings' way, through the dispatcher.
TrayActions tray_actions(app::Program& program) {
    TrayActions actions;
    app::App& application = program.app();
    actions.pause = [&application] {
        if (auto agent = application.state().get<agent::AgentHandle>()) agent::agent_pause(*agent);
    };
    actions.resume = [&application] {
        if (auto agent = application.state().get<agent::AgentHandle>()) agent::agent_resume(*agent);
    };
    actions.test_print = [&program] { app::tray_test_print(program.app(), program.dispatcher()); };
    // The handler waits for the desktop's opener, so it runs off the event loop.
    actions.open_logs = [&application] {
        application.runtime().post([] { (void)app::program_opener()->open_path(config::logs_dir()); });
    };
    return actions;
}

int run(int argc, char** argv) {
    // Chromium refuses to start its sandbox as root; only then does the web view run without it.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // A client that goes away mid-answer must not end the program.
    ::signal(SIGPIPE, SIG_IGN);

    QApplication qt(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tavolin"));
    // Closing the main window hides it; the program ends through the tray's quit entry.
    QApplication::setQuitOnLastWindowClosed(false);

    auto ui_port = app::ui_port_from_environment();
    if (!ui_port) {
        // Before the log exists: only standard error can tell.
        fmt::print(stderr, "tavolin: {:#}\n", ui_port.error());
        return 1;
    }
    // Kept for the life of the program: dropping it writes out the queued log lines.
    const log::WriterGuard log_guard = log::init_logging();

    // A second start shows the running program's main window and ends.
    const QString instance_name = SingleInstance::socket_name();
    if (SingleInstance::hand_over_to_running(instance_name)) return 0;

    // Declared before the program so that they outlive it: its tasks may still ask the windows until it stops.
    std::unique_ptr<QWebEngineProfile> profile;
    std::unique_ptr<ShellWindows> windows;
    std::shared_ptr<QtWindowControl> window_control;
    std::unique_ptr<Tray> tray;
    std::unique_ptr<SingleInstance> instance;

    app::SetupOptions options;
    options.port = *ui_port;
    options.shell_layer = [&](app::Program& program) -> Status {
        profile = std::make_unique<QWebEngineProfile>(QStringLiteral("tavolin"));
        const QUrl origin(QStringLiteral("http://127.0.0.1:%1").arg(program.server().port()));
        windows =
            std::make_unique<ShellWindows>(profile.get(), origin, QString::fromStdString(program.server().token()));
        auto* main_view = qobject_cast<QWebEngineView*>(windows->window(QStringLiteral("main")));
        if (main_view) allow_print_and_clipboard(main_view);
        program.app().state().put(desktop_shell_hooks(main_view));
        window_control = std::make_shared<QtWindowControl>(windows.get());
        program.app().state().put<app::WindowControl>(window_control);
        tray = std::make_unique<Tray>(&qt, windows.get(), tray_actions(program));
        instance = std::make_unique<SingleInstance>(
            instance_name, [w = windows.get()] { show_and_focus(w->window(QStringLiteral("main"))); });
        // A restart asked for by a command ends the loop the way the tray's quit entry does.
        platform::set_quit_handler([] {
            QMetaObject::invokeMethod(
                qApp, [] { QApplication::exit(0); }, Qt::QueuedConnection);
        });
        return {};
    };
    auto program = app::setup_hook(std::move(options));
    if (!program) {
        // The bare text first: whoever started the program reads it on standard error.
        fmt::print(stderr, "{:#}\n", program.error());
        log::error(kLogTarget, "{:#}", program.error());
        return 1;
    }

    const int exit_code = QApplication::exec();
    window_control->close();
    const int finished = app::finish(**program, argv, "tavolin");
    return exit_code != 0 ? exit_code : finished;
}

}  // namespace
}  // namespace tavolin::shell

int main(int argc, char** argv) {
    try {
        return tavolin::shell::run(argc, argv);
    } catch (const std::exception& e) {
        // The log's file writer has stopped once run() has unwound.
        std::fprintf(stderr, "tavolin: %s\n", e.what());
        return 1;
    }
}
