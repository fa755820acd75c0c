#pragma once

#include "net/NetFailure.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class FileFetch;
class QNetworkAccessManager;

// Downloads one file into a folder over verified HTTPS, streaming the body to disk as it arrives:
// the asynchronous form of FileFetch, which does the transfer, with the folder's choices on top.
// Exactly one of sigDownloadFinished or sigDownFailed follows a successful downloadFile().
// The owner (the window, also the parent) forwards sigProgress and sigDownloadFinished to its own signals of
// the same names by connecting them; connect sigDownFailed before downloadFile(), which may emit it.
// The body is written under a temporary name that takes the file's name only once it is complete;
// a download that receives nothing for the stall time-out, goes over its cap or ends short of its
// Content-Length fails.
class DownLoadFileHttps : public QObject {
    Q_OBJECT
public:
    // Redirects followed per download; a longer chain (or a loop) fails the download.
    static constexpr int maxRedirects = 10;

    DownLoadFileHttps(const QString& urlText, const QString& saveDir, QObject* owner = nullptr);
    ~DownLoadFileHttps() override;

    bool downloadFile();
    // The file being written (valid once downloadFile() has chosen it).
    QString targetPath() const { return m_targetPath; }
    // Largest body accepted; the package cap unless set before downloadFile().
    void setMaximumSize(qint64 bytes) { m_maxBytes = bytes; }
    // The body's SHA-256 as the server vouched for it (see vouchedSha256), set before downloadFile();
    // empty: none. A body with another digest fails the download and leaves no file.
    void setExpectedSha256(const QByteArray& hex) { m_expectedSha256 = hex; }

    // Why a download failed, for what the user is told.
    enum class Failure { None, Transfer, NoRoom, DigestMismatch, Cancelled };
    Failure failure() const { return m_failure; }
    // What a failed download says of the network and the server: no network, the server not
    // reached or refusing, or its answer an error. None when they had no part in it (nothing was
    // sent, the file could not be written, a cancel).
    NetFailure netFailure() const { return m_netFailure; }

    // Stops a download under way: no partial file stays (a file of the name that was there before
    // the download was removed by downloadFile()), and sigDownFailed follows at once with the
    // failure Cancelled. Nothing when no download runs.
    void cancel();

    // The file's name in the folder, in place of the one the URL ends in (set before downloadFile()).
    // A caller sharing its folder with files of its own gives a name of its making, so that no URL
    // can name one of them.
    void setFileName(const QString& name) { m_fileName = name; }

signals:
    void sigProgress(qreal progress);
    // The same progress in bytes: received so far of the announced total.
    void sigReceived(qint64 received, qint64 total);
    void sigDownloadFinished();
    void sigDownFailed();

private slots:
    void httpFinished();
    void networkReplyProgress(qint64 bytesRead, qint64 totalBytes);

private:
    QString m_urlText;
    QString m_saveDir;
    QString m_defaultFileName;
    QString m_fileName; // the caller's name for the file; empty: the URL's
    QNetworkAccessManager* m_manager;
    QPointer<FileFetch> m_fetch;
    QString m_targetPath;
    qint64 m_maxBytes;
    QByteArray m_expectedSha256;
    Failure m_failure = Failure::None;
    NetFailure m_netFailure;
};
