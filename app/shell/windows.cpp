/*
 * Builds the splash screen and the main window on one web profile and loads their pages with the
 * start's token. The main page loads while its window is still hidden and the splash is on screen;
 * showing it is left to callers, who fetch a window by label and pass it to the helpers here. Both
 * windows are held by guarded pointers, so one that deleted itself reads as null.
 */
#include "app/shell/windows.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QUrlQuery>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace tavolin::shell {

namespace {

const QColor main_background(0xF7, 0xF7, 0xF8);

// Closing the main window only hides it: its page and the user interface's state live until the program ends.
class MainView : public QWebEngineView {
public:
    using QWebEngineView::QWebEngineView;

protected:
    void closeEvent(QCloseEvent* event) override {
        // An accepted close would let Qt go on to close the window; ignoring it leaves just the
        // hiding.
        event->ignore();
        hide();
    }
};

void allow_developer_tools([[maybe_unused]] QWebEngineView* view) {
#ifndef NDEBUG
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_F12), view);
    // The guarded pointer lives in the handler between key presses. Closing the tools deletes
    // their view and nulls it, so the next F12 builds a new one.
    QObject::connect(shortcut, &QShortcut::activated, view, [view, tools = QPointer<QWebEngineView>()]() mutable {
        if (!tools) {
            tools = new QWebEngineView(view->page()->profile());
            tools->setAttribute(Qt::WA_DeleteOnClose);
            tools->setWindowTitle(QStringLiteral("Geliştirici araçları"));
            tools->resize(1000, 700);
            view->page()->setDevToolsPage(tools->page());
        }
        tools->show();
        tools->raise();
    });
#else
    // Release builds drop the page menu's inspect entry.
    view->pageAction(QWebEnginePage::InspectElement)->setVisible(false);
#endif
}

QWebEngineView* make_splash(QWebEngineProfile* profile) {
    auto* view = new QWebEngineView();
    view->setPage(new QWebEnginePage(profile, view));
    view->setObjectName(QStringLiteral("splashscreen"));
    view->setWindowTitle(QStringLiteral("Tavolin"));
    // A splash-screen window has no frame and no task-bar entry.
    view->setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    view->setAttribute(Qt::WA_TranslucentBackground);
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->page()->setBackgroundColor(Qt::transparent);
    view->setContextMenuPolicy(Qt::NoContextMenu);
    view->setFixedSize(640, 400);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // On a free area of 1920 by 1080 at the origin, the splash's corner lands at 640, 340.
        QRect frame(QPoint(0, 0), view->size());
        frame.moveCenter(screen->availableGeometry().center());
        view->move(frame.topLeft());
    }
    return view;
}

QWebEngineView* make_main(QWebEngineProfile* profile) {
    auto* view = new MainView();
    view->setPage(new QWebEnginePage(profile, view));
    view->setObjectName(QStringLiteral("main"));
    view->setWindowTitle(QStringLiteral("Tavolin Vodadez"));
    view->resize(1100, 720);
    view->setMinimumSize(860, 560);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, main_background);
    view->setPalette(palette);
    view->setAutoFillBackground(true);
    // The widget and the page share one colour, so no other background shows before the page
    // paints.
    view->page()->setBackgroundColor(main_background);
    allow_developer_tools(view);
    return view;
}

}  // namespace

void show_and_focus(QWidget* window) {
    if (window == nullptr) return;
    // Clears only the minimised bit, so a maximised window comes back maximised.
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

void toggle(QWidget* window) {
    if (window == nullptr) return;
    // Qt counts a minimised window as visible: the first click hides it, the second restores it.
    if (window->isVisible()) {
        window->hide();
    } else {
        show_and_focus(window);
    }
}

QUrl page_url(const QUrl& origin, const QString& path, const QString& token) {
    QUrl url = origin;
    url.setPath(path);
    QUrlQuery query;
    // Path "/" with token "abc" ends in "/?t=abc".
    query.addQueryItem(QStringLiteral("t"), token);
    url.setQuery(query);
    return url;
}

ShellWindows::ShellWindows(QWebEngineProfile* profile, const QUrl& origin, const QString& token) {
    auto* main = make_main(profile);
    main->load(page_url(origin, QStringLiteral("/"), token));
    main_ = main;

    auto* splash = make_splash(profile);
    splash->load(page_url(origin, QStringLiteral("/splashscreen.html"), token));
    splash_ = splash;
    splash->show();
}

ShellWindows::~ShellWindows() {
    // The windows have no parent, so they are deleted here; a splash already closed is null and
    // deleting it does nothing.
    delete splash_.data();
    delete main_.data();
}

QWidget* ShellWindows::window(const QString& label) const {
    if (label == QLatin1String("main")) return main_;
    if (label == QLatin1String("splashscreen")) return splash_;
    return nullptr;
}

}  // namespace tavolin::shell
