#include "DownLoadFileHttps.h"
#include "NetLimits.h"
#include "NetLogging.h"

#include "core/NoRoom.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QStandardPaths>

DownLoadFileHttps::DownLoadFileHttps(const QString& urlText, const QString& saveDir, QObject* owner)
    : QObject(owner), m_urlText(urlText), m_saveDir(saveDir), m_defaultFileName(QStringLiteral("Pivora.exe")),
      m_manager(new QNetworkAccessManager(this)), m_maxBytes(netLimits().packageBytes) {}

DownLoadFileHttps::~DownLoadFileHttps() = default;

bool DownLoadFileHttps::downloadFile() {
    const QUrl url = QUrl::fromUserInput(m_urlText.trimmed());
    if (!url.isValid()) {
        qCWarning(lcNet)
            << QStringLiteral("Download failed: %1.").arg(m_reply ? m_reply->errorString() : QString());
        return false;
    }
    // The package is unpacked and run: it comes over verified TLS or not at all.
    if (!isHttpsUrl(url)) {
        qCWarning(lcNet) << QStringLiteral("Download failed: %1.")
                                .arg(QStringLiteral("not an https URL: ") + url.toDisplayString());
        return false;
    }

    const QString path = url.path(QUrl::FullyDecoded);
    QString fileName =
        !m_fileName.isEmpty()
            ? m_fileName
            : path.mid(qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1);
    if (fileName.isEmpty())
        fileName = m_defaultFileName;

    if (m_saveDir.isEmpty())
        m_saveDir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!QFileInfo(m_saveDir).isDir())
        QDir().mkpath(m_saveDir);

    m_targetPath = m_saveDir + QLatin1Char('/') + fileName;
    // A failing download must not leave an older file of that name behind.
    if (QFileInfo::exists(m_targetPath))
        QFile::remove(m_targetPath);

    m_redirects = 0;
    m_writeError.clear();
    m_writeNoRoom = false;
    m_failure = Failure::None;
    m_file = openFileForWrite(m_targetPath);
    if (!m_file)
        return false;
    startRequest(url);
    return true;
}

std::unique_ptr<QSaveFile> DownLoadFileHttps::openFileForWrite(const QString& path) {
    auto file = std::make_unique<QSaveFile>(path);
    if (!file->open(QIODevice::WriteOnly)) {
        const int error = lastSystemError();
        qCWarning(lcNet) << QStringLiteral("Unable to save the file %1: %2.")
                                .arg(QDir::toNativeSeparators(path), file->errorString());
        m_failure = isNoRoomError(error) || fileSystemFull(path) ? Failure::NoRoom : Failure::Transfer;
        emit sigDownFailed();
        return nullptr;
    }
    return file;
}

void DownLoadFileHttps::startRequest(const QUrl& url) {
    m_url = url;
    m_written = 0;
    m_sha256.reset();
    QNetworkRequest request(url);
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setProtocol(QSsl::SecureProtocols);
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(conf);
    setStallTimeout(request);
    // Redirects are handled here, one at a time, so each one can be checked.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    m_reply = m_manager->get(request);
    // Bounded, so a disk slower than the network holds back the transfer instead of piling the
    // body up in memory.
    m_reply->setReadBufferSize(readBufferBytes);
    capReplyBody(m_reply, m_maxBytes);
    connect(m_reply, &QNetworkReply::finished, this, &DownLoadFileHttps::httpFinished);
    connect(m_reply, &QNetworkReply::readyRead, this, &DownLoadFileHttps::httpReadyRead);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &DownLoadFileHttps::networkReplyProgress);
}

void DownLoadFileHttps::httpReadyRead() {
    if (!m_file || !m_file->isOpen())
        return;
    const QByteArray data = m_reply->readAll();
    m_written += data.size();
    if (m_written > m_maxBytes) {
        abortReply(m_reply, QStringLiteral("body over %1 bytes").arg(m_maxBytes));
        return;
    }
    // Taken as the body comes: the file is never read back.
    m_sha256.addData(data);
    if (m_file->write(data) != data.size()) {
        // A full disk must not end in a "finished" download of a shortened file.
        noteWriteError(lastSystemError());
        m_reply->abort();
    }
}

void DownLoadFileHttps::noteWriteError(int systemError) {
    m_writeError = QStringLiteral("cannot write %1: %2")
                       .arg(QDir::toNativeSeparators(m_targetPath), m_file->errorString());
    m_writeNoRoom = isNoRoomError(systemError) || fileSystemFull(m_targetPath);
}

void DownLoadFileHttps::networkReplyProgress(qint64 bytesRead, qint64 totalBytes) {
    // Without an announced size there is no fraction to report; the body of a redirect is not
    // the file's.
    // Nor once the download has ended: Qt reports the progress of a piece after the piece itself,
    // whose writing may have ended the download.
    if (totalBytes <= 0 || !m_reply || !m_file ||
        !m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isNull())
        return;
    const qreal progress = qreal(bytesRead) / qreal(totalBytes);
    emit sigProgress(progress);
}

bool DownLoadFileHttps::redirectAllowed(const QUrl& target) const {
    // Leaving TLS would hand the rest of the download to anyone on the path.
    return isHttpsUrl(target) && m_redirects < maxRedirects;
}

void DownLoadFileHttps::fail(const QString& why, Failure failure) {
    // The temporary file goes; nothing of this download stays.
    if (m_file) {
        m_file->cancelWriting();
        m_file.reset();
    }
    m_failure = failure;
    qCWarning(lcNet) << QStringLiteral("Download failed: %1.").arg(why);
    emit sigDownFailed();
}

void DownLoadFileHttps::httpFinished() {
    QNetworkReply* reply = m_reply;
    reply->deleteLater();

    if (!m_writeError.isEmpty())
        return fail(m_writeError, m_writeNoRoom ? Failure::NoRoom : Failure::Transfer);
    if (reply->error() != QNetworkReply::NoError)
        return fail(replyFailure(reply));

    const QVariant redirect = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (!redirect.isNull()) {
        const QUrl target = m_url.resolved(redirect.toUrl());
        if (!redirectAllowed(target))
            return fail(QStringLiteral("redirect to %1 refused").arg(target.toDisplayString()));
        ++m_redirects;
        m_file->cancelWriting();
        m_file = openFileForWrite(m_targetPath);
        if (!m_file)
            return;
        startRequest(target);
        return;
    }

    const QString mismatch = lengthMismatch(reply, m_written);
    if (!mismatch.isEmpty())
        return fail(mismatch);
    // Checked before the file takes its name: a body the server did not vouch for is never seen there.
    if (!m_expectedSha256.isEmpty()) {
        const QByteArray digest = m_sha256.result().toHex();
        if (digest != m_expectedSha256)
            return fail(QStringLiteral("SHA-256 %1, the server vouched for %2")
                            .arg(QString::fromLatin1(digest), QString::fromUtf8(m_expectedSha256)),
                        Failure::DigestMismatch);
    }
    // The flush is checked on its own: commit() misses a write that fails only there.
    if (!m_file->flush() || !m_file->commit()) {
        noteWriteError(lastSystemError());
        return fail(m_writeError, m_writeNoRoom ? Failure::NoRoom : Failure::Transfer);
    }
    m_file.reset();
    emit sigDownloadFinished();
}
