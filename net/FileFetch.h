#pragma once

#include "net/NetFailure.h"

#include <QCryptographicHash>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QSaveFile;

// TLS as every request of ours speaks it: the server's certificate verified against the trusted
// CAs, the protocol versions given (every one the TLS library supports unless said otherwise).
QSslConfiguration verifiedTls(QSsl::SslProtocol protocol = QSsl::SecureProtocols);

// One download of an https URL into a file: the core under the blocking fetches of the server
// client and the downloader of packages. The body goes to a temporary file beside the target as it
// arrives and takes the target's name only once it is whole, within its cap, as long as announced
// and, when one was vouched for, of the right SHA-256; otherwise the temporary file goes and a file
// already at the target stays as it was. Only a reply with status 200 is a body; a redirect is
// followed while the options allow (to https only). GUI thread; driven by the event loop.
class FileFetch : public QObject {
    Q_OBJECT
public:
    enum class Failure {
        None,
        Refused,    // not an https URL: nothing was sent
        Transfer,   // network, TLS, status, redirect, cap, length or time-out
        Unwritable, // the file could not be written
        NoRoom,     // the same, because the disk (or this user's share of it) is full
        DigestMismatch,
        Cancelled, // cancel() ended it
    };
    struct Options {
        qint64 maxBytes = 0;
        // SHA-256 in lower-case hex that the body must have; empty: none asked for.
        QByteArray sha256;
        int maxRedirects = 0;
        // Last say over each request (the server client's kept manager shapes its own).
        std::function<QNetworkRequest(QNetworkRequest)> shapeRequest;
    };

    FileFetch(QNetworkAccessManager& manager, const QString& path, Options options,
              QObject* parent = nullptr);
    ~FileFetch() override;

    // Opens the temporary file and sends the request. False when nothing was started (the URL
    // refused or the file not writable; failure() says which, finished is not emitted); true
    // means finished follows once.
    bool start(const QUrl& url);
    // Blocks in an event loop that takes no user input until finished, each reply at most the
    // stall time-out (after which it is aborted as out of time).
    void waitExcludingUserInput();
    // Stops a fetch under way as a failure of its own: the reply is aborted, the temporary file
    // goes, a file already at the target stays, and finished follows at once. Nothing once finished.
    void cancel();

    bool isFinished() const { return m_finished; }
    Failure failure() const { return m_failure; }
    // Why it failed, for the log.
    QString failureReason() const { return m_reason; }
    // What the failure says of the network and the server; None for a file not written or a
    // refused URL (nothing was asked of the network then).
    NetFailure netFailure() const { return m_netFailure; }
    // The last reply ended for lack of time (the stall time-out or the blocking wait's deadline).
    bool ranOutOfTime() const { return m_outOfTime; }
    QString path() const { return m_path; }

signals:
    // Body bytes of the file's reply so far, and the size the server announced for it.
    void progress(qint64 received, qint64 total);
    void finished();

private:
    void send(const QUrl& url);
    void readBody();
    void replyFinished();
    bool openFile();
    void noteWriteError(int systemError);
    void fail(Failure failure, const QString& reason, const NetFailure& net = NetFailure());

    QNetworkAccessManager& m_manager;
    const QString m_path;
    const Options m_options;
    QUrl m_url;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QSaveFile> m_file;
    int m_redirects = 0;
    qint64 m_received = 0;                                   // body bytes of the current reply, kept or not
    QCryptographicHash m_sha256{QCryptographicHash::Sha256}; // of the kept body, as it comes
    Failure m_writeFailure = Failure::None;                  // a write failed; the fetch then fails
    QString m_writeError;
    bool m_finished = false;
    bool m_outOfTime = false;
    Failure m_failure = Failure::None;
    QString m_reason;
    NetFailure m_netFailure;
};
