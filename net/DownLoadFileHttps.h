#pragma once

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
    void fail(const QString& why);

    QString m_urlText;
    QString m_saveDir;
    QString m_defaultFileName;
    QUrl m_url;
    QNetworkAccessManager* m_manager;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QSaveFile> m_file;
    QString m_targetPath;
    int m_redirects = 0;
    qint64 m_maxBytes;
    qint64 m_written = 0; // body bytes of the current reply written to the file
    QString m_writeError; // why writing the file failed; the download then fails
};
