#pragma once

#include <QObject>
#include <functional>

class QSystemTrayIcon;

namespace tavolin::shell {

class ShellWindows;

// What the tray's entries do beyond the windows. An empty function makes its entry do nothing.
struct TrayActions {
    std::function<void()> pause;
    std::function<void()> resume;
    std::function<void()> test_print;
    std::function<void()> open_logs;
};

// The tray icon "main" with its menu. A left click toggles the main window; the menu opens on a right click.
// Without a tray host on the display there is no icon, and the program runs on without it.
class Tray {
public:
    Tray(QObject* parent, ShellWindows* windows, TrayActions actions);

    [[nodiscard]] bool is_shown() const { return icon_ != nullptr; }

private:
    QSystemTrayIcon* icon_ = nullptr;
};

}  // namespace tavolin::shell
