// The program's start-up with one extra: each line on standard input makes a runtime worker report a failed print
// job through the user interface's event outlet, as the print agent would. For the browser test of the events.
#include <fmt/format.h>
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "app/setup/setup.hpp"
#include "app/setup/ui_event_sink.hpp"
#include "core/config/logging.hpp"

int main() {
    using namespace tavolin;
    ::signal(SIGPIPE, SIG_IGN);
    const log::WriterGuard log_guard = log::init_logging();
    auto program = app::setup_hook({});
    if (!program) {
        fmt::print(stderr, "{:#}\n", program.error());
        return 1;
    }
    app::App& application = (*program)->app();
    fmt::print("Tavolin UI: {}\n", (*program)->server().ui_address());
    std::fflush(stdout);
    std::string line;
    std::int64_t id = -1;
    while (std::getline(std::cin, line)) {
        application.runtime().post([&application, id, text = line] {
            if (auto sink = application.state().get<app::UiEventSink>()) sink->job_failed(id, text);
        });
        --id;
    }
    return app::finish(**program, nullptr, "ui_event_probe");
}
