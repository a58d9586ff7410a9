/*
 * Lets one running copy receive file paths from copies started later, over a local socket. The
 * listening side gathers the bytes of a connection until the sender disconnects, then checks the
 * request as a whole and emits openRequested. The sending side connects, writes the path as UTF-8
 * and closes, so the end of the connection is what marks the end of a request.
 */
#include "shell/views/single_instance.h"

#include <QLocalSocket>

#include "platform/errors.h"
#include "shell/startup.h"

namespace hm {

namespace {
constexpr int kConnectMs = 1000;
}

SingleInstance::SingleInstance(const QString& socketPath, QObject* parent) : QObject(parent), path_(socketPath) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = server_.nextPendingConnection()) {
            // Both handlers of a connection share this buffer, so it lives on the heap until the
            // disconnected handler deletes it.
            auto* buffer = new QByteArray;
            connect(s, &QLocalSocket::readyRead, s, [s, buffer] {
                buffer->append(s->readAll());
                // A request longer than any path is refused whole.
                if (std::size_t(buffer->size()) > kSiMaxRequest) s->abort();
            });
            connect(s, &QLocalSocket::disconnected, this, [this, s, buffer] {
                // Bytes can still be unread when the sender closes, so they are drained before the
                // check. The size is tested again because an aborted connection ends here too.
                buffer->append(s->readAll());
                if (std::size_t(buffer->size()) <= kSiMaxRequest) {
                    if (auto p = SI_CheckRequest(buffer->toStdString())) emit openRequested(QString::fromStdString(*p));
                }
                delete buffer;
                s->deleteLater();
            });
        }
    });
}

bool SingleInstance::otherRunning() const {
    QLocalSocket s;
    s.connectToServer(path_);
    const bool up = s.waitForConnected(kConnectMs);
    // Connecting is the whole test. No byte is written, so the first copy sees an empty request.
    s.abort();
    return up;
}

bool SingleInstance::sendPath(const QString& path) const {
    QLocalSocket s;
    s.connectToServer(path_);
    if (!s.waitForConnected(kConnectMs)) return false;
    s.write(path.toUtf8());
    if (!s.waitForBytesWritten(kConnectMs)) return false;
    s.disconnectFromServer();
    // The close may already be complete, and then there is nothing to wait for.
    if (s.state() != QLocalSocket::UnconnectedState) s.waitForDisconnected(kConnectMs);
    return true;
}

bool SingleInstance::listen() {
    if (server_.listen(path_)) return true;
    // Nobody answers, so the socket file is a leftover: remove and retry.
    if (otherRunning()) return false;
    QLocalServer::removeServer(path_);
    return server_.listen(path_);
}

int SI_HandOver(const SingleInstance& si, const QString& file) {
    if (file.isEmpty()) {
        ERR_Report(2, kMsgOnlyOneCopy);
        return 0;
    }
    const auto path = SI_RequestPath(file.toStdString());
    if (!path) {
        ERR_Report(2, kMsgFileDoesNotExist);
        return 0;
    }
    if (!si.sendPath(QString::fromStdString(*path))) ERR_Report(2, kMsgOnlyOneCopy);
    return 0;
}

}  // namespace hm
