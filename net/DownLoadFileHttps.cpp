#include "DownLoadFileHttps.h"
#include "NetLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QStandardPaths>

DownLoadFileHttps::DownLoadFileHttps(const QString& urlText, const QString& saveDir, QObject* owner)
    : QObject(owner), m_urlText(urlText), m_saveDir(saveDir), m_defaultFileName(QStringLiteral("Pivora.exe")),
      m_manager(new QNetworkAccessManager(this)) {}

DownLoadFileHttps::~DownLoadFileHttps() = default;

bool DownLoadFileHttps::downloadFile() {
    const QUrl url = QUrl::fromUserInput(m_urlText.trimmed());
    if (!url.isValid()) {
        qCDebug(lcNet)
            << QStringLiteral("Download failed: %1.").arg(m_reply ? m_reply->errorString() : QString());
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

std::unique_ptr<QFile> DownLoadFileHttps::openFileForWrite(const QString& path) {
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCDebug(lcNet) << QStringLiteral("Unable to save the file %1: %2.")
                              .arg(QDir::toNativeSeparators(path), file->errorString());
        emit sigDownFailed();
        return nullptr;
    }
    return file;
}

void DownLoadFileHttps::startRequest(const QUrl& url) {
    m_url = url;
    QNetworkRequest request(url);
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setProtocol(QSsl::SecureProtocols);
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(conf);
    // Redirects are handled here, one at a time, so each one can be checked.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    m_reply = m_manager->get(request);
    // Bounded, so a disk slower than the network holds back the transfer instead of piling the
    // body up in memory.
    m_reply->setReadBufferSize(readBufferBytes);
    connect(m_reply, &QNetworkReply::finished, this, &DownLoadFileHttps::httpFinished);
    connect(m_reply, &QNetworkReply::readyRead, this, &DownLoadFileHttps::httpReadyRead);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &DownLoadFileHttps::networkReplyProgress);
}

void DownLoadFileHttps::httpReadyRead() {
    if (!m_file || !m_file->isOpen())
        return;
    const QByteArray data = m_reply->readAll();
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
    const QString scheme = target.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return false;
    // Leaving TLS would hand the rest of the download to anyone on the path.
    if (m_url.scheme().toLower() == QLatin1String("https") && scheme != QLatin1String("https"))
        return false;
    return m_redirects < maxRedirects;
}

void DownLoadFileHttps::httpFinished() {
    QNetworkReply* reply = m_reply;
    QString path;
    if (m_file) {
        path = QFileInfo(*m_file).absoluteFilePath();
        m_file->close();
        m_file.reset();
    }
    reply->deleteLater();

    if (reply->error() != QNetworkReply::NoError || !m_writeError.isEmpty()) {
        QFile::remove(path);
        qCDebug(lcNet) << QStringLiteral("Download failed: %1.")
                              .arg(m_writeError.isEmpty() ? reply->errorString() : m_writeError);
        emit sigDownFailed();
        return;
    }

    const QVariant redirect = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (!redirect.isNull()) {
        const QUrl target = m_url.resolved(redirect.toUrl());
        if (!redirectAllowed(target)) {
            QFile::remove(path);
            qCDebug(lcNet) << QStringLiteral("Download failed: %1.")
                                  .arg(
                                      QStringLiteral("redirect to %1 refused").arg(target.toDisplayString()));
            emit sigDownFailed();
            return;
        }
        ++m_redirects;
        m_file = openFileForWrite(path);
        if (!m_file)
            return;
        startRequest(target);
        return;
    }

    emit sigDownloadFinished();
}
