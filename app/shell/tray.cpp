/*
 * Draws the program's icon and puts it in the system tray with a menu for the windows, the print
 * agent and quitting. Window entries look their window up by label at the moment of the click,
 * while the agent's entries run the functions handed in by the caller. Quitting ends the event
 * loop, after which the caller shuts the program down.
 */
#include "app/shell/tray.hpp"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "app/shell/windows.hpp"

namespace tavolin::shell {

namespace {

// The monogram: a dark rounded square with a light "T".
QIcon tray_picture() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x0A, 0x0A, 0x0A));
        p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.23, size * 0.23);
        // Every measure scales with the size: at 64 pixels the stroke is about 7 wide, at 16 about
        // 1.8.
        QPen pen(QColor(0xF7, 0xF7, 0xF8), size * 0.11, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.drawLine(QPointF(size * 0.28, size * 0.3), QPointF(size * 0.72, size * 0.3));
        p.drawLine(QPointF(size * 0.5, size * 0.3), QPointF(size * 0.5, size * 0.74));
        // The painter must let go of the pixmap before the icon takes it.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

Tray::Tray(QObject* parent, ShellWindows* windows, TrayActions actions) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;

    icon_ = new QSystemTrayIcon(tray_picture(), parent);
    icon_->setObjectName(QStringLiteral("main"));
    icon_->setToolTip(QStringLiteral("Tavolin Vodadez"));

    auto main_window = [windows] { return windows->window(QStringLiteral("main")); };
    auto* menu = new QMenu();
    // The tray icon does not take ownership of its context menu, so the menu is tied to the icon's
    // end here.
    QObject::connect(icon_, &QObject::destroyed, menu, &QObject::deleteLater);
    auto entry = [menu](const char* id, const char* label, std::function<void()> action) {
        QAction* item = menu->addAction(QString::fromUtf8(label));
        item->setObjectName(QString::fromUtf8(id));
        QObject::connect(item, &QAction::triggered, menu, [action = std::move(action)] {
            if (action) action();
        });
    };
    entry("show", "Goster", [main_window] { show_and_focus(main_window()); });
    entry("hide", "Gizle", [main_window] {
        // Unlike show_and_focus, hide() is called on the pointer itself, so a missing window is
        // checked for here.
        if (QWidget* main = main_window()) main->hide();
    });
    menu->addSeparator();
    entry("pause", "Duraklat", std::move(actions.pause));
    entry("resume", "Devam Et", std::move(actions.resume));
    entry("test_print", "Test Fisi Bas", std::move(actions.test_print));
    entry("open_logs", "Loglari Ac", std::move(actions.open_logs));
    menu->addSeparator();
    entry("quit", "Cikis", [] { QApplication::exit(0); });

    QObject::connect(icon_, &QSystemTrayIcon::activated, icon_, [main_window](QSystemTrayIcon::ActivationReason why) {
        // Other activations, such as a double or middle click, are ignored.
        if (why == QSystemTrayIcon::Trigger) toggle(main_window());
    });
    icon_->setContextMenu(menu);
    icon_->show();
}

}  // namespace tavolin::shell
