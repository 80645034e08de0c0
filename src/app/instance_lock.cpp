#include "app/instance_lock.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QVariant>

#include "text_util.h"

namespace nolu::app {

InstanceLock take_instance_lock(const std::filesystem::path& path) {
    InstanceLock result;
    auto lock = std::make_unique<QLockFile>(to_qstring(path));
    // A live owner keeps its lock however old the file is: the system lock
    // it holds on the file makes the take-over fail. Only a lock whose owner
    // is gone is removed.
    lock->setStaleLockTime(INSTANCE_LOCK_STALE_MS);
    if (lock->tryLock(INSTANCE_LOCK_WAIT_MS)) {
        result.outcome = InstanceLock::Outcome::acquired;
        result.lock = std::move(lock);
        return result;
    }
    switch (lock->error()) {
        case QLockFile::LockFailedError:
            result.outcome = InstanceLock::Outcome::held;
            break;
        case QLockFile::PermissionError:
            result.outcome = InstanceLock::Outcome::unusable;
            result.error = QStringLiteral("no permission to create %1").arg(to_qstring(path));
            break;
        default:
            result.outcome = InstanceLock::Outcome::unusable;
            result.error = QStringLiteral("cannot create %1").arg(to_qstring(path));
            break;
    }
    return result;
}

QString instance_channel_name(const std::filesystem::path& lock_path) {
    // Windows keeps pipe names in one namespace for the whole machine, so
    // the name carries the user's own lock path, hashed to a safe length.
    const QByteArray digest =
        QCryptographicHash::hash(to_qstring(lock_path).toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("nolu-raze-dive-tool-") + QString::fromLatin1(digest.toHex().left(24));
}

bool knock_on_running_copy(const QString& channel, int timeout_ms, KnockRequest request) {
    QLocalSocket socket;
    socket.connectToServer(channel);
    if (!socket.waitForConnected(timeout_ms)) return false;
    // The byte says what is asked; it also makes sure the running copy sees
    // a whole connection, not a half-open one.
    const char byte = static_cast<char>(request);
    socket.write(&byte, 1);
    const bool written = socket.waitForBytesWritten(timeout_ms) || socket.bytesToWrite() == 0;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeout_ms);
    return written;
}

InstanceChannel::InstanceChannel(QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &InstanceChannel::_accept);
}

InstanceChannel::~InstanceChannel() = default;

bool InstanceChannel::listen(const QString& channel) {
    QLocalServer::removeServer(channel);
    return server_->listen(channel);
}

QString InstanceChannel::error() const {
    return server_->errorString();
}

void InstanceChannel::_accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // The request byte may come after the connection: the knock is read
        // when it arrives, or when the knocker has gone without one.
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { _read(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { _read(socket); });
        if (socket->bytesAvailable() > 0 || socket->state() != QLocalSocket::ConnectedState)
            _read(socket);
    }
}

void InstanceChannel::_read(QLocalSocket* socket) {
    if (socket->property("nolu_read").toBool()) return;
    socket->setProperty("nolu_read", true);
    const QByteArray request = socket->readAll();
    socket->disconnectFromServer();
    socket->deleteLater();
    if (request.contains(static_cast<char>(KnockRequest::quit))) {
        emit quit_requested();
    } else {
        emit knocked();
    }
}

}  // namespace nolu::app
