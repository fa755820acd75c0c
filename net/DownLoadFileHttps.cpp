/*
 * Wraps one FileFetch in a download object that chooses the folder and file name and reports
 * through signals. downloadFile picks the target name, makes the folder and removes any old file
 * of that name. It then starts a FileFetch set up with the size cap, the expected digest and the
 * redirect limit. The fetch's progress and finished signals drive networkReplyProgress and
 * httpFinished. httpFinished turns the fetch's failure into this class's Failure and emits the
 * finished or the failed signal.
 */
#include "DownLoadFileHttps.h"
#include "FileFetch.h"
#include "NetLimits.h"
#include "NetLogging.h"

#include "core/FileNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QUrl>

namespace {
// Keeps only the failures the user is told apart; any other, Refused included, becomes Transfer.
DownLoadFileHttps::Failure failureOf(FileFetch::Failure failure) {
    switch (failure) {
    case FileFetch::Failure::None:
        return DownLoadFileHttps::Failure::None;
    case FileFetch::Failure::NoRoom:
        return DownLoadFileHttps::Failure::NoRoom;
    case FileFetch::Failure::DigestMismatch:
        return DownLoadFileHttps::Failure::DigestMismatch;
    case FileFetch::Failure::Cancelled:
        return DownLoadFileHttps::Failure::Cancelled;
    default:
        return DownLoadFileHttps::Failure::Transfer;
    }
}
} // namespace

// An empty save folder is replaced by the downloads folder in downloadFile; the size cap starts as
// the package limit.
DownLoadFileHttps::DownLoadFileHttps(const QString& urlText, const QString& saveDir, QObject* owner)
    : QObject(owner), m_urlText(urlText), m_saveDir(saveDir), m_defaultFileName(QStringLiteral("Pivora.exe")),
      m_manager(new QNetworkAccessManager(this)), m_maxBytes(netLimits().packageBytes) {}

DownLoadFileHttps::~DownLoadFileHttps() = default;

bool DownLoadFileHttps::downloadFile() {
    const QUrl url = QUrl::fromUserInput(m_urlText.trimmed());
    if (!url.isValid()) {
        qCWarning(lcNet) << QStringLiteral("Download failed: %1.").arg(QString());
        return false;
    }

    // Name order: the caller's setFileName, then the URL's file name, then the default, so a URL
    // ending in "/" gets the default name.
    QString fileName = !m_fileName.isEmpty() ? m_fileName : urlFileName(url);
    if (fileName.isEmpty())
        fileName = m_defaultFileName;

    if (m_saveDir.isEmpty())
        m_saveDir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!QFileInfo(m_saveDir).isDir())
        QDir().mkpath(m_saveDir);

    m_targetPath = m_saveDir + QLatin1Char('/') + fileName;
    // Reset before any early return so that failure() and netFailure() describe only this attempt.
    m_failure = Failure::None;
    m_netFailure = NetFailure();
    // A name that is a step out of the folder ("..") is no file to write.
    if (!isPlainFileName(fileName)) {
        qCWarning(lcNet).noquote() << QStringLiteral("Unable to save the file %1: %2.")
                                          .arg(QDir::toNativeSeparators(m_targetPath),
                                               QStringLiteral("not a file name"));
        m_failure = Failure::Transfer;
        emit sigDownFailed();
        return false;
    }
    // A failing download must not leave an older file of that name behind.
    if (QFileInfo::exists(m_targetPath))
        QFile::remove(m_targetPath);

    FileFetch::Options options;
    options.maxBytes = m_maxBytes;
    options.sha256 = m_expectedSha256;
    options.maxRedirects = maxRedirects;
    // A new call replaces the previous fetch; being a QPointer, m_fetch reads as null once that
    // fetch has been deleted.
    delete m_fetch;
    m_fetch = new FileFetch(*m_manager, m_targetPath, options, this);
    connect(m_fetch, &FileFetch::progress, this, &DownLoadFileHttps::networkReplyProgress);
    connect(m_fetch, &FileFetch::finished, this, &DownLoadFileHttps::httpFinished);
    // True means the transfer is running; its outcome arrives later through httpFinished.
    if (m_fetch->start(url))
        return true;
    // A URL refused is no download at all; a file that cannot be written is a failed one.
    if (m_fetch->failure() != FileFetch::Failure::Refused) {
        // Emitted during the call, which is why sigDownFailed must be connected before
        // downloadFile().
        m_failure = failureOf(m_fetch->failure());
        emit sigDownFailed();
    }
    return false;
}

void DownLoadFileHttps::networkReplyProgress(qint64 bytesRead, qint64 totalBytes) {
    // Share of the announced total, e.g. 512 of 2048 bytes gives 0.25.
    emit sigProgress(qreal(bytesRead) / qreal(totalBytes));
    emit sigReceived(bytesRead, totalBytes);
}

void DownLoadFileHttps::cancel() {
    if (m_fetch)
        m_fetch->cancel();
}

// Copies both failures from the fetch before signalling, so slots reading failure() see this
// download's result.
void DownLoadFileHttps::httpFinished() {
    m_failure = failureOf(m_fetch->failure());
    m_netFailure = m_fetch->netFailure();
    if (m_failure == Failure::None)
        emit sigDownloadFinished();
    else
        emit sigDownFailed();
}
