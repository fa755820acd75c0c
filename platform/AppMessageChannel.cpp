#include "AppMessageChannel.h"

#include "PlatformLogging.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <sys/un.h>

Q_LOGGING_CATEGORY(lcPlatform, "korvane.platform")

AppMessageChannel::AppMessageChannel(QObject* parent) : QObject(parent) {}

AppMessageChannel::~AppMessageChannel() {
    close();
}

QString AppMessageChannel::socketPath(const QString& title) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    const QByteArray digest = QCryptographicHash::hash(title.toUtf8(), QCryptographicHash::Sha256).toHex();
    return folder + QStringLiteral("/korvane-") + QString::fromLatin1(digest.left(32));
}

bool AppMessageChannel::listen(const QString& title) {
    close();
    const QString path = socketPath(title);
    // The kernel cuts a longer socket name short, so say so instead of a bare "Name error".
    if (QFile::encodeName(path).size() >= int(sizeof(sockaddr_un::sun_path))) {
        m_error = QStringLiteral("socket path longer than %1 bytes: %2")
                      .arg(sizeof(sockaddr_un::sun_path) - 1)
                      .arg(path);
        qCDebug(lcPlatform) << "message channel not available:" << m_error;
        return false;
    }
    // Only one copy of the program runs per user, so a socket of this name is a leftover.
    QLocalServer::removeServer(path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        m_error = m_server->errorString();
        qCDebug(lcPlatform) << "message channel not available:" << path << m_error;
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &AppMessageChannel::onNewConnection);
    return true;
}

void AppMessageChannel::close() {
    if (!m_server)
        return;
    for (QLocalSocket* socket : m_pending.keys())
        socket->abort();
    m_pending.clear();
    m_server->close();
    delete m_server;
    m_server = nullptr;
}

bool AppMessageChannel::isListening() const {
    return m_server && m_server->isListening();
}

void AppMessageChannel::onNewConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        m_pending.insert(socket, QByteArray());
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            // A peer may send its last message and hang up at once.
            onReadyRead(socket);
            m_pending.remove(socket);
            socket->deleteLater();
        });
        // Data may have arrived with the connection.
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void AppMessageChannel::onReadyRead(QLocalSocket* socket) {
    auto it = m_pending.find(socket);
    if (it == m_pending.end())
        return;
    it->append(socket->readAll());
    int end;
    while ((end = it->indexOf('\0')) >= 0) {
        const QString text = QString::fromUtf8(it->constData(), end);
        it->remove(0, end + 1);
        emit messageReceived(text);
        // A handler may have closed the channel.
        it = m_pending.find(socket);
        if (it == m_pending.end())
            return;
    }
    if (it->size() > maxMessageBytes) {
        qCDebug(lcPlatform) << "message channel: overlong message, peer dropped";
        m_pending.erase(it);
        socket->abort();
    }
}
