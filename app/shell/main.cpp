// The desktop program: the runtime, the command dispatcher and the loopback IPC server, shown in two web-view
// windows with a tray icon.

#include <unistd.h>

#include <QApplication>
#include <QUrl>
#include <QWebEngineProfile>
#include <cstdio>
#include <memory>

#include "app/assets/page_handler.hpp"
#include "app/dispatch/all_commands.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/ipc/ipc_server.hpp"
#include "app/shell/tray.hpp"
#include "app/shell/windows.hpp"
#include "core/runtime/runtime.hpp"

int main(int argc, char** argv) {
    using namespace tavolin;

    // Chromium refuses to start its sandbox as root; only then does the web view run without it.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

    QApplication qt(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tavolin"));
    // Closing the main window hides it; the program ends through the tray's quit entry.
    QApplication::setQuitOnLastWindowClosed(false);

    auto table = app::build_command_table();
    if (!table) {
        std::fprintf(stderr, "tavolin: %s\n", table.error().full().c_str());
        return 1;
    }
    auto ui_port = app::ui_port_from_environment();
    if (!ui_port) {
        std::fprintf(stderr, "tavolin: %s\n", ui_port.error().full().c_str());
        return 1;
    }

    Runtime runtime;
    int exit_code = 0;
    {
        app::App application(runtime);
        app::Dispatcher dispatcher(application, std::move(*table));
        auto events = std::make_shared<app::EventHub>();
        application.set_event_emitter(
            [events](std::string_view event, const nlohmann::json& payload) { events->emit(event, payload); });

        app::IpcOptions options;
        options.invoke = [&dispatcher](std::string name, nlohmann::json args, app::InvokeReply reply) {
            return dispatcher.dispatch(std::move(name), std::move(args), std::move(reply));
        };
        options.not_found_error = app::not_found_error;
        options.pages = assets::ui_page_handler();
        options.events = events;
        options.port = *ui_port;
        app::IpcServer server(std::move(options));
        auto port = server.start();
        if (!port) {
            std::fprintf(stderr, "tavolin: %s\n", port.error().full().c_str());
            runtime.stop();
            return 1;
        }

        {
            QWebEngineProfile profile(QStringLiteral("tavolin"));
            const QUrl origin(QStringLiteral("http://127.0.0.1:%1").arg(*port));
            shell::ShellWindows windows(&profile, origin, QString::fromStdString(server.token()));
            shell::Tray tray(&qt);
            exit_code = QApplication::exec();
        }

        server.stop();
        // Command tasks may still hold the App: they end before it does.
        runtime.stop();
    }
    return exit_code;
}
