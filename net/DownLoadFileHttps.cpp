#include "DownLoadFileHttps.h"
#include "NetLimits.h"
#include "NetLogging.h"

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
        path.mid(qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1);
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

    m_file = openFileForWrite(m_targetPath);
    if (!m_file)
        return false;
    m_redirects = 0;
    m_writeError.clear();
    startRequest(url);
    return true;
}

std::unique_ptr<QSaveFile> DownLoadFileHttps::openFileForWrite(const QString& path) {
    auto file = std::make_unique<QSaveFile>(path);
    if (!file->open(QIODevice::WriteOnly)) {
        qCWarning(lcNet) << QStringLiteral("Unable to save the file %1: %2.")
                                .arg(QDir::toNativeSeparators(path), file->errorString());
        emit sigDownFailed();
        return nullptr;
    }
    return file;
}

void DownLoadFileHttps::startRequest(const QUrl& url) {
    m_url = url;
    m_written = 0;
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
    if (m_file->write(data) != data.size()) {
        // A full disk must not end in a "finished" download of a shortened file.
        m_writeError = m_file->errorString();
        m_reply->abort();
    }
}

void DownLoadFileHttps::networkReplyProgress(qint64 bytesRead, qint64 totalBytes) {
    // Without an announced size there is no fraction to report; the body of a redirect is not
    // the file's.
    if (totalBytes <= 0 || !m_reply ||
        !m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isNull())
        return;
    const qreal progress = qreal(bytesRead) / qreal(totalBytes);
    emit sigProgress(progress);
}

bool DownLoadFileHttps::redirectAllowed(const QUrl& target) const {
    // Leaving TLS would hand the rest of the download to anyone on the path.
    return isHttpsUrl(target) && m_redirects < maxRedirects;
}

void DownLoadFileHttps::fail(const QString& why) {
    // The temporary file goes; nothing of this download stays.
    if (m_file) {
        m_file->cancelWriting();
        m_file.reset();
    }
    qCWarning(lcNet) << QStringLiteral("Download failed: %1.").arg(why);
    emit sigDownFailed();
}

void DownLoadFileHttps::httpFinished() {
    QNetworkReply* reply = m_reply;
    reply->deleteLater();

    if (!m_writeError.isEmpty())
        return fail(m_writeError);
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
    // The flush is checked on its own: commit() misses a write that fails only there.
    if (!m_file->flush() || !m_file->commit())
        return fail(QStringLiteral("cannot write %1: %2")
                        .arg(QDir::toNativeSeparators(m_targetPath), m_file->errorString()));
    m_file.reset();
    emit sigDownloadFinished();
}
