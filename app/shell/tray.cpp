#include "app/shell/tray.hpp"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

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
        QPen pen(QColor(0xF7, 0xF7, 0xF8), size * 0.11, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.drawLine(QPointF(size * 0.28, size * 0.3), QPointF(size * 0.72, size * 0.3));
        p.drawLine(QPointF(size * 0.5, size * 0.3), QPointF(size * 0.5, size * 0.74));
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

Tray::Tray(QObject* parent) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;

    icon_ = new QSystemTrayIcon(tray_picture(), parent);
    icon_->setObjectName(QStringLiteral("main"));
    icon_->setToolTip(QStringLiteral("Tavolin Vodadez"));

    auto* menu = new QMenu();
    QObject::connect(icon_, &QObject::destroyed, menu, &QObject::deleteLater);
    QAction* quit = menu->addAction(QStringLiteral("Cikis"));
    quit->setObjectName(QStringLiteral("quit"));
    QObject::connect(quit, &QAction::triggered, qApp, [] { QApplication::exit(0); });

    icon_->setContextMenu(menu);
    icon_->show();
}

}  // namespace tavolin::shell
