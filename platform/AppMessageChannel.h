#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// Receives the text messages of the model applications this program starts. A local socket that
// only this user may connect to; its name is derived from the text the applications receive as
// their first launch argument, so they can find it (see platform/README.md). Each message is
// UTF-8 text ended by one zero byte; a connection may carry any number of them.
class AppMessageChannel : public QObject {
    Q_OBJECT
public:
    // Longest message accepted; a peer that sends more without a zero byte is disconnected.
    static constexpr int maxMessageBytes = 64 * 1024;

    explicit AppMessageChannel(QObject* parent = nullptr);
    ~AppMessageChannel() override;

    // Starts listening under the name derived from title. A socket left behind by an earlier
    // run of this user is replaced. False when the socket cannot be made.
    bool listen(const QString& title);
    void close();
    bool isListening() const;
    QString errorString() const { return m_error; }

    // Full socket path for title: the user's runtime folder + "/korvane-" + the first 32 hex
    // digits of the SHA-256 of the title's UTF-8 bytes.
    static QString socketPath(const QString& title);

signals:
    void messageReceived(const QString& text);

private:
    void onNewConnection();
    void onReadyRead(QLocalSocket* socket);

    QLocalServer* m_server = nullptr;
    QHash<QLocalSocket*, QByteArray> m_pending;
    QString m_error;
};
