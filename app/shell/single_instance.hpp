#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace tavolin::shell {

// One running desktop program per data folder. The first start listens on a private local socket; a later start
// finds it, asks it to show its main window and ends without opening windows of its own.
class SingleInstance {
public:
    // The socket of the data folder: in the user's runtime folder when there is one, else in the data folder.
    static QString socket_name();

    // True when another instance answered and was told to show itself: this start should end.
    static bool hand_over_to_running(const QString& name);

    // Listens for later starts; each one runs `on_second_start` on the event-loop thread.
    SingleInstance(const QString& name, std::function<void()> on_second_start);

private:
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace tavolin::shell
