#include "AppMessageChannel.h"

#include "PlatformLogging.h"
#include "core/PrivateFolder.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcPlatform, "korvane.platform")

namespace {
// Connections taken per wake-up, so a flood of them never holds the event loop.
constexpr int acceptsPerWakeUp = 64;

QString errnoText() {
    return QString::fromLocal8Bit(strerror(errno));
}

// A listening socket bound at path that only this user can reach: bound inside a fresh private
// folder, restricted, then moved into place, so nobody can connect in between. -1 with error set.
int listenAt(const QString& path, QString* error) {
    const QByteArray target = QFile::encodeName(path);
    QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath()) + "/.korvane-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        *error = QStringLiteral("cannot make a private folder: %1").arg(errnoText());
        return -1;
    }
    const QByteArray bound = folder + "/socket";
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || size_t(bound.size()) >= sizeof(address.sun_path)) {
        *error = fd < 0 ? QStringLiteral("cannot make a socket: %1").arg(errnoText())
                        : QStringLiteral("socket path too long: %1").arg(QString::fromLocal8Bit(bound));
        if (fd >= 0)
            ::close(fd);
        ::rmdir(folder.constData());
        return -1;
    }
    std::memcpy(address.sun_path, bound.constData(), size_t(bound.size()) + 1);
    const bool ready = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                       ::chmod(bound.constData(), S_IRUSR | S_IWUSR) == 0 && ::listen(fd, SOMAXCONN) == 0 &&
                       ::rename(bound.constData(), target.constData()) == 0;
    if (!ready) {
        *error = QStringLiteral("cannot listen at %1: %2").arg(path, errnoText());
        ::close(fd);
        ::unlink(bound.constData());
        fd = -1;
    }
    ::rmdir(folder.constData());
    return fd;
}
} // namespace

AppMessageChannel::AppMessageChannel(QObject* parent) : QObject(parent) {}

AppMessageChannel::~AppMessageChannel() {
    close();
}

QString AppMessageChannel::socketPath(const QString& title) {
    // Never a shared folder: another user could take the name first and receive the launch tokens.
    const QString folder = PrivateFolder::path();
    if (folder.isEmpty())
        return QString();
    const QByteArray digest = QCryptographicHash::hash(title.toUtf8(), QCryptographicHash::Sha256).toHex();
    return folder + QStringLiteral("/korvane-") + QString::fromLatin1(digest.left(32));
}

bool AppMessageChannel::listen(const QString& title) {
    close();
    const QString path = socketPath(title);
    if (path.isEmpty()) {
        m_error = QStringLiteral("no folder of this user's own for the socket");
        qCWarning(lcPlatform) << "message channel not available:" << m_error;
        return false;
    }
    // The kernel cuts a longer socket name short, so say so instead of a bare "Name error".
    if (QFile::encodeName(path).size() >= int(sizeof(sockaddr_un::sun_path))) {
        m_error = QStringLiteral("socket path longer than %1 bytes: %2")
                      .arg(sizeof(sockaddr_un::sun_path) - 1)
                      .arg(path);
        qCWarning(lcPlatform) << "message channel not available:" << m_error;
        return false;
    }
    // Only one copy of the program runs per user, so a socket of this name is a leftover; one of
    // another user's is not ours to reuse either.
    if (!PrivateFolder::refuseForeign(path, "message channel")) {
        m_error = QStringLiteral("%1 belongs to another user").arg(path);
        qCWarning(lcPlatform) << "message channel not available:" << m_error;
        return false;
    }
    QFile::remove(path);
    m_listenFd = listenAt(path, &m_error);
    if (m_listenFd < 0) {
        qCWarning(lcPlatform) << "message channel not available:" << m_error;
        return false;
    }
    m_path = path;
    m_notifier = new QSocketNotifier(m_listenFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &AppMessageChannel::acceptPending);
    m_retry = new QTimer(this);
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, [this] {
        m_notifier->setEnabled(true);
        acceptPending();
    });
    return true;
}

void AppMessageChannel::close() {
    const QList<QLocalSocket*> sockets = m_connections.keys();
    m_connections.clear();
    for (QLocalSocket* socket : sockets) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    // Later: close() may run inside a message handler called from the notifier itself.
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_retry) {
        m_retry->stop();
        m_retry->deleteLater();
        m_retry = nullptr;
    }
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        QFile::remove(m_path);
    }
    m_path.clear();
}

bool AppMessageChannel::isListening() const {
    return m_listenFd >= 0;
}

void AppMessageChannel::acceptPending() {
    for (int i = 0; i < acceptsPerWakeUp && m_listenFd >= 0; ++i) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            addConnection(fd);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
            continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // Out of descriptors or memory: the connection stays queued; try again shortly
            // rather than spin on a socket that keeps reporting it.
            qCWarning(lcPlatform) << "message channel: cannot accept a connection now, retrying:"
                                  << errnoText();
            m_notifier->setEnabled(false);
            m_retry->start(m_limits.acceptRetryMs);
        }
        return;
    }
}

void AppMessageChannel::addConnection(int fd) {
    if (m_connections.size() >= m_limits.maxConnections) {
        // Make room: the connection that has been quiet the longest goes.
        auto oldest = m_connections.begin();
        for (auto it = m_connections.begin(); it != m_connections.end(); ++it)
            if (it->lastActive < oldest->lastActive)
                oldest = it;
        qCWarning(lcPlatform) << "message channel:" << m_limits.maxConnections
                              << "connections open, the least recently active one is closed";
        drop(oldest.key());
    }
    auto* socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadOnly)) {
        qCWarning(lcPlatform) << "message channel: connection not taken:" << socket->errorString();
        ::close(fd);
        delete socket;
        return;
    }
    Connection connection;
    connection.idle = new QTimer(socket);
    connection.idle->setSingleShot(true);
    connection.lastActive = ++m_activity;
    connect(connection.idle, &QTimer::timeout, this, [this, socket] {
        qCDebug(lcPlatform) << "message channel: idle connection closed";
        drop(socket);
    });
    connection.idle->start(m_limits.idleMs);
    m_connections.insert(socket, connection);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
        // A peer may send its last message and hang up at once.
        onReadyRead(socket);
        if (m_connections.remove(socket))
            socket->deleteLater();
    });
    // Data may have arrived with the connection.
    if (socket->bytesAvailable() > 0)
        onReadyRead(socket);
}

void AppMessageChannel::drop(QLocalSocket* socket) {
    if (!m_connections.remove(socket))
        return;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void AppMessageChannel::onReadyRead(QLocalSocket* socket) {
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    const QByteArray data = socket->readAll();
    if (data.isEmpty())
        return;
    it->pending.append(data);
    it->lastActive = ++m_activity;
    it->idle->start(m_limits.idleMs);
    int end;
    while ((end = it->pending.indexOf('\0')) >= 0) {
        const QString text = QString::fromUtf8(it->pending.constData(), end);
        it->pending.remove(0, end + 1);
        emit messageReceived(text);
        // A handler may have closed the channel.
        it = m_connections.find(socket);
        if (it == m_connections.end())
            return;
    }
    if (it->pending.size() > maxMessageBytes) {
        qCWarning(lcPlatform) << "message channel: overlong message, peer dropped";
        drop(socket);
    }
}
