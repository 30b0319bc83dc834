#pragma once

#include <QObject>

class QSystemTrayIcon;

namespace tavolin::shell {

// The tray icon "main" with its menu. Without a tray host on the display there is no icon, and the program
// runs on without it.
class Tray {
public:
    explicit Tray(QObject* parent);

    [[nodiscard]] bool is_shown() const { return icon_ != nullptr; }

private:
    QSystemTrayIcon* icon_ = nullptr;
};

}  // namespace tavolin::shell
