#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

class QLocalSocket;
class QSocketNotifier;
class QTimer;

// Receives the text messages of the model applications this program starts. A local socket that
// only this user may connect to; its name is derived from the text the applications receive as
// their first launch argument, so they can find it (see platform/README.md). Each message is
// UTF-8 text ended by one zero byte; a connection may carry any number of them.
// The channel keeps listening whatever its peers do: connections are bounded (the least recently
// active one makes room for a new one), idle or overlong ones are dropped, and when the process
// runs out of descriptors it waits a moment and accepts again instead of giving up its socket.
class AppMessageChannel : public QObject {
    Q_OBJECT
public:
    // Longest message accepted; a peer that sends more without a zero byte is disconnected.
    static constexpr int maxMessageBytes = 64 * 1024;

    struct Limits {
        int maxConnections = 16; // applications connect for a message or two at a time
        int idleMs = 60000;      // a connection that sends nothing for this long is closed
        int acceptRetryMs = 250; // after running out of descriptors: next attempt to accept
    };

    explicit AppMessageChannel(QObject* parent = nullptr);
    ~AppMessageChannel() override;

    // Takes effect for connections accepted afterwards.
    void setLimits(const Limits& limits) { m_limits = limits; }

    // Starts listening under the name derived from title. A socket left behind by an earlier
    // run of this user is replaced. False when the socket cannot be made.
    bool listen(const QString& title);
    void close();
    bool isListening() const;
    QString errorString() const { return m_error; }
    int connectionCount() const { return m_connections.size(); }

    // Full socket path for title: the user's private folder (core/PrivateFolder.h) + "/korvane-" +
    // the first 32 hex digits of the SHA-256 of the title's UTF-8 bytes. Empty without such a folder.
    static QString socketPath(const QString& title);

signals:
    void messageReceived(const QString& text);

private:
    struct Connection {
        QByteArray pending;
        QTimer* idle = nullptr;
        qint64 lastActive = 0; // order of the last activity, for making room
    };

    void acceptPending();
    void addConnection(int fd);
    void onReadyRead(QLocalSocket* socket);
    void drop(QLocalSocket* socket);

    int m_listenFd = -1;
    QString m_path;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_retry = nullptr;
    QHash<QLocalSocket*, Connection> m_connections;
    qint64 m_activity = 0;
    Limits m_limits;
    QString m_error;
};
