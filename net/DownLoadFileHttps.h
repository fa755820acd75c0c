#pragma once

#include <QCryptographicHash>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>

class QSaveFile;
class QNetworkAccessManager;

// Downloads one file into a folder over verified HTTPS, streaming the body to disk as it arrives.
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
    // Most of a reply held in memory before it is written out. Small buffers measured fastest
    // on loopback too (they stay in the CPU caches).
    static constexpr qint64 readBufferBytes = 64 * 1024;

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
    enum class Failure { None, Transfer, NoRoom, DigestMismatch };
    Failure failure() const { return m_failure; }

    // The file's name in the folder, in place of the one the URL ends in (set before downloadFile()).
    // A caller sharing its folder with files of its own gives a name of its making, so that no URL
    // can name one of them.
    void setFileName(const QString& name) { m_fileName = name; }

signals:
    void sigProgress(qreal progress);
    void sigDownloadFinished();
    void sigDownFailed();

private slots:
    void httpFinished();
    void httpReadyRead();
    void networkReplyProgress(qint64 bytesRead, qint64 totalBytes);

private:
    std::unique_ptr<QSaveFile> openFileForWrite(const QString& path);
    void startRequest(const QUrl& url);
    bool redirectAllowed(const QUrl& target) const;
    void fail(const QString& why, Failure failure = Failure::Transfer);
    // Notes a failed write of the file: why, and whether the disk is full.
    void noteWriteError(int systemError);

    QString m_urlText;
    QString m_saveDir;
    QString m_defaultFileName;
    QString m_fileName; // the caller's name for the file; empty: the URL's
    QUrl m_url;
    QNetworkAccessManager* m_manager;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QSaveFile> m_file;
    QString m_targetPath;
    int m_redirects = 0;
    qint64 m_maxBytes;
    qint64 m_written = 0; // body bytes of the current reply written to the file
    QString m_writeError; // why writing the file failed; the download then fails
    bool m_writeNoRoom = false;
    QByteArray m_expectedSha256;
    QCryptographicHash m_sha256{QCryptographicHash::Sha256}; // of the current reply's body, as it comes
    Failure m_failure = Failure::None;
};
