#include "app/shell/single_instance.hpp"

#include <QCryptographicHash>
#include <QLocalSocket>
#include <cstdlib>
#include <filesystem>

#include "core/config/logging.hpp"
#include "core/config/paths.hpp"

namespace tavolin::shell {

namespace {

constexpr const char* log_target = "tavolin_dozadid_lib::shell";

// Long enough for a busy first instance to accept, short enough that a stale socket does not hold up the start.
constexpr int answer_ms = 2000;

}  // namespace

QString SingleInstance::socket_name() {
    const std::filesystem::path data = config::data_dir();
    // The data folder names the instance; its hash keeps the socket path short.
    const QByteArray key =
        QCryptographicHash::hash(QByteArray::fromStdString(data.string()), QCryptographicHash::Sha256).toHex().left(16);
    std::filesystem::path folder = data;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
        std::error_code ec;
        if (std::filesystem::is_directory(runtime, ec)) folder = runtime;
    }
    return QString::fromStdString((folder / ("tavolin-" + key.toStdString() + ".sock")).string());
}

bool SingleInstance::hand_over_to_running(const QString& name) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(answer_ms)) return false;
    socket.write("show\n");
    socket.waitForBytesWritten(answer_ms);
    socket.disconnectFromServer();
    return true;
}

SingleInstance::SingleInstance(const QString& name, std::function<void()> on_second_start)
    : server_(std::make_unique<QLocalServer>()) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Nobody answered on it, so a socket file left there is a crashed instance's.
    QLocalServer::removeServer(name);
    if (!server_->listen(name)) {
        log::warn(log_target, "tek ornek soketi acilamadi: {}", server_->errorString().toStdString());
        return;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(),
                     [server = server_.get(), on_second_start = std::move(on_second_start)] {
                         while (QLocalSocket* peer = server->nextPendingConnection()) {
                             QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
                             // The new start's arguments and folder are not looked at.
                             if (on_second_start) on_second_start();
                         }
                     });
}

}  // namespace tavolin::shell
