#pragma once

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

class QWebEngineProfile;

namespace tavolin::shell {

// The two windows of the program, addressed by label: "splashscreen" while the user interface loads, and
// "main", which carries the user interface and is hidden at start. Both load their page from the IPC server.
class ShellWindows {
public:
    // `origin` is the IPC server's http://127.0.0.1:PORT; `token` the token of this start.
    ShellWindows(QWebEngineProfile* profile, const QUrl& origin, const QString& token);
    ~ShellWindows();
    ShellWindows(const ShellWindows&) = delete;
    ShellWindows& operator=(const ShellWindows&) = delete;

    // The window with this label, or nullptr once it is gone (the splash after it was closed) or unknown.
    [[nodiscard]] QWidget* window(const QString& label) const;

private:
    QPointer<QWidget> splash_;  // deletes itself when closed
    QPointer<QWidget> main_;
};

// Shows the window and gives it the focus.
void show_and_focus(QWidget* window);
// The tray icon's click: hides a visible window (visibility, not focus, decides), shows and focuses one that is not.
void toggle(QWidget* window);

// The page address with the token of this start, which the IPC server trades for its cookie.
QUrl page_url(const QUrl& origin, const QString& path, const QString& token);

}  // namespace tavolin::shell
