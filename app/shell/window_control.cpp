#include "app/shell/window_control.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QWidget>
#include <chrono>
#include <future>
#include <memory>

namespace tavolin::shell {

namespace {

// Long enough for a busy event loop, short enough that a loop that ends meanwhile cannot hold a worker for long.
constexpr std::chrono::seconds gui_answer_time{10};

// Runs `fn` on the event-loop thread and waits for its answer.
template <class R, class F>
R on_gui_thread(F fn) {
    auto promise = std::make_shared<std::promise<R>>();
    auto answer = promise->get_future();
    QMetaObject::invokeMethod(
        qApp, [promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); }, Qt::QueuedConnection);
    if (answer.wait_for(gui_answer_time) != std::future_status::ready) return fail("pencere yanit vermedi");
    return answer.get();
}

}  // namespace

void QtWindowControl::close() { closed_ = true; }

Status QtWindowControl::close_splashscreen() {
    if (closed_) return fail(app::kMainWindowMissing);
    return on_gui_thread<Status>([windows = windows_]() -> Status {
        if (QWidget* splash = windows->window(QStringLiteral("splashscreen"))) splash->close();
        QWidget* main = windows->window(QStringLiteral("main"));
        if (main == nullptr) return fail(app::kMainWindowMissing);
        show_and_focus(main);
        return {};
    });
}

Result<bool> QtWindowControl::is_fullscreen() {
    if (closed_) return fail(app::kMainWindowMissing);
    return on_gui_thread<Result<bool>>([windows = windows_]() -> Result<bool> {
        QWidget* main = windows->window(QStringLiteral("main"));
        if (main == nullptr) return fail(app::kMainWindowMissing);
        return main->isFullScreen();
    });
}

Status QtWindowControl::set_fullscreen(bool on) {
    if (closed_) return fail(app::kMainWindowMissing);
    return on_gui_thread<Status>([windows = windows_, on]() -> Status {
        QWidget* main = windows->window(QStringLiteral("main"));
        if (main == nullptr) return fail(app::kMainWindowMissing);
        if (on == main->isFullScreen()) return {};
        // Leaving full screen returns to the window's earlier state; a hidden window stays hidden.
        const bool visible = main->isVisible();
        main->setWindowState(on ? (main->windowState() | Qt::WindowFullScreen)
                                : (main->windowState() & ~Qt::WindowFullScreen));
        if (visible) main->show();
        return {};
    });
}

}  // namespace tavolin::shell
