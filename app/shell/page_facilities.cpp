/*
 * Wires the page's print request and the program's open-file dialog to Qt widgets. Printing is
 * driven by the web view's own signals, while the file dialog is reached through a hook that a
 * command calls from its thread and that hands the work to the GUI thread. The hook blocks its
 * caller until the user has answered.
 */
#include "app/shell/page_facilities.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QStringList>
#include <QThread>
#include <QWebEngineSettings>

#include "app/setup/setup.hpp"

namespace tavolin::shell {

void allow_print_and_clipboard(QWebEngineView* view) {
    view->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
    QObject::connect(view, &QWebEngineView::printRequested, view, [view] {
        auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
        QPrintDialog dialog(printer.get(), view);
        // Cancelling ends here: nothing is printed and the printer goes with the handler.
        if (dialog.exec() != QDialog::Accepted) return;
        // The printer must outlive the asynchronous print.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(view, &QWebEngineView::printFinished, view,
                                       [printer, connection](bool) { QObject::disconnect(*connection); });
        view->print(printer.get());
    });
}

namespace {

// "Yedekler (*.db *.sqlite)" for each {name, extensions}.
QString filter_text(const nlohmann::json& filters) {
    QStringList parts;
    // Filters that are not a list give an empty text, so the dialog opens without a filter.
    if (!filters.is_array()) return {};
    for (const auto& f : filters) {
        if (!f.is_object() || !f.contains("name") || !f["name"].is_string()) continue;
        QStringList patterns;
        if (f.contains("extensions") && f["extensions"].is_array()) {
            for (const auto& ext : f["extensions"]) {
                if (ext.is_string()) patterns << QStringLiteral("*.") + QString::fromStdString(ext.get<std::string>());
            }
        }
        // Both values go in with one call, so a "%2" inside the name is not taken for a
        // placeholder.
        parts << QStringLiteral("%1 (%2)").arg(QString::fromStdString(f["name"].get<std::string>()),
                                               patterns.join(QLatin1Char(' ')));
    }
    return parts.join(QStringLiteral(";;"));
}

}  // namespace

std::shared_ptr<app::ShellHooks> desktop_shell_hooks(QWidget* parent) {
    auto hooks = std::make_shared<app::ShellHooks>();
    hooks->opener = app::program_opener();
    // Becomes null if the window is deleted first; the dialog then opens without a parent.
    QPointer<QWidget> owner(parent);
    hooks->open_file = [owner](const std::string& title,
                               const nlohmann::json& filters) -> Result<std::optional<std::string>> {
        QString chosen;
        const auto ask = [&] {
            chosen =
                QFileDialog::getOpenFileName(owner, QString::fromStdString(title), QString(), filter_text(filters));
        };
        // Called from a worker: the dialog belongs to the GUI thread, which runs it while this one waits.
        if (QThread::currentThread() == qApp->thread()) {
            // A blocking queued call from the GUI thread to itself would deadlock, so it asks
            // directly.
            ask();
        } else {
            QMetaObject::invokeMethod(qApp, ask, Qt::BlockingQueuedConnection);
        }
        // Cancelling is an empty optional, not an error.
        if (chosen.isEmpty()) return std::optional<std::string>{};
        return std::optional<std::string>{chosen.toStdString()};
    };
    return hooks;
}

}  // namespace tavolin::shell
