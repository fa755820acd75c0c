#include "FileFetch.h"
#include "NetLimits.h"
#include "NetLogging.h"

#include "core/NoRoom.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSslSocket>

namespace {
// Most of a reply held in memory before it is written out, so that a disk slower than the network
// holds the transfer back instead of piling the body up. Small buffers measured fastest on
// loopback too (they stay in the CPU caches).
constexpr qint64 readBufferBytes = 64 * 1024;

int statusOf(QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}
} // namespace

QSslConfiguration verifiedTls(QSsl::SslProtocol protocol) {
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setProtocol(protocol);
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return conf;
}

FileFetch::FileFetch(QNetworkAccessManager& manager, const QString& path, Options options, QObject* parent)
    : QObject(parent), m_manager(manager), m_path(path), m_options(std::move(options)) {}

FileFetch::~FileFetch() {
    // Gone before its end: the reply stops, and the temporary file goes with m_file.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

bool FileFetch::start(const QUrl& url) {
    m_url = url;
    // What is unpacked, run or flashed comes over verified TLS or not at all.
    if (!isHttpsUrl(url)) {
        m_failure = Failure::Refused;
        m_reason = QStringLiteral("not an https URL: ") + url.toDisplayString();
        qCWarning(lcNet).noquote() << QStringLiteral("Download failed: %1.").arg(m_reason);
        return false;
    }
    if (!openFile()) {
        m_failure = m_writeFailure;
        m_reason = m_writeError;
        qCWarning(lcNet).noquote() << QStringLiteral("Unable to save the file %1: %2.")
                                          .arg(QDir::toNativeSeparators(m_path), m_file->errorString());
        m_file.reset();
        return false;
    }
    send(url);
    return true;
}

bool FileFetch::openFile() {
    m_file = std::make_unique<QSaveFile>(m_path);
    if (m_file->open(QIODevice::WriteOnly))
        return true;
    noteWriteError(lastSystemError());
    return false;
}

void FileFetch::noteWriteError(int systemError) {
    m_writeError =
        QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(m_path), m_file->errorString());
    m_writeFailure =
        isNoRoomError(systemError) || fileSystemFull(m_path) ? Failure::NoRoom : Failure::Unwritable;
}

void FileFetch::send(const QUrl& url) {
    m_url = url;
    m_received = 0;
    m_sha256.reset();
    QNetworkRequest request(url);
    request.setSslConfiguration(verifiedTls());
    setStallTimeout(request);
    // Redirects are followed here, one at a time, so that each target can be checked.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (m_options.shapeRequest)
        request = m_options.shapeRequest(request);
    QNetworkReply* reply = m_manager.get(request);
    m_reply = reply;
    capReplyBody(reply, m_options.maxBytes, readBufferBytes);
    connect(reply, &QNetworkReply::readyRead, this, &FileFetch::readBody);
    connect(reply, &QNetworkReply::finished, this, &FileFetch::replyFinished);
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64 total) {
        // Qt reports the progress of a piece after the piece itself, whose writing may have ended
        // the fetch; a redirect's or an error page's body is not the file's.
        if (reply == m_reply && !m_finished && total > 0 && statusOf(reply) == 200)
            emit progress(received, total);
    });
}

void FileFetch::readBody() {
    // An earlier handler of the same data (the cap's) may have ended the fetch already.
    if (m_finished || !m_reply)
        return;
    const QByteArray data = m_reply->readAll();
    m_received += data.size();
    if (m_received > m_options.maxBytes) {
        abortReply(m_reply, QStringLiteral("body over %1 bytes").arg(m_options.maxBytes));
        return;
    }
    // The body of any other answer is not kept, but counts against the cap all the same.
    if (m_writeFailure != Failure::None || statusOf(m_reply) != 200)
        return;
    // Taken as the body comes: the file is never read back.
    m_sha256.addData(data);
    if (m_file->write(data) != data.size()) {
        // A full disk must not end in a "finished" download of a shortened file.
        noteWriteError(lastSystemError());
        abortReply(m_reply, m_writeError);
    }
}

void FileFetch::replyFinished() {
    QNetworkReply* reply = m_reply;
    reply->deleteLater();
    m_outOfTime = replyRanOutOfTime(reply);
    if (m_writeFailure != Failure::None)
        return fail(m_writeFailure, m_writeError);
    if (reply->error() != QNetworkReply::NoError)
        return fail(Failure::Transfer, replyFailure(reply), NetFailure::of(reply));

    const QVariant redirect = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (!redirect.isNull()) {
        const QUrl target = m_url.resolved(redirect.toUrl());
        // Leaving TLS would hand the rest of the download to anyone on the path.
        if (!isHttpsUrl(target) || m_redirects >= m_options.maxRedirects) {
            const QString reason = QStringLiteral("redirect to %1 refused").arg(target.toDisplayString());
            return fail(Failure::Transfer, reason, NetFailure::unusableReply(reason));
        }
        ++m_redirects;
        send(target);
        return;
    }
    if (statusOf(reply) != 200) {
        const QString reason = QStringLiteral("HTTP status %1").arg(statusOf(reply));
        return fail(Failure::Transfer, reason, NetFailure::unusableReply(reason));
    }
    const QString mismatch = lengthMismatch(reply, m_received);
    if (!mismatch.isEmpty())
        return fail(Failure::Transfer, mismatch, NetFailure::unusableReply(mismatch));
    // Checked before the file takes its name: a body the server did not vouch for is never seen there.
    if (!m_options.sha256.isEmpty()) {
        const QByteArray digest = m_sha256.result().toHex();
        if (digest != m_options.sha256) {
            const QString reason = QStringLiteral("SHA-256 %1, the server vouched for %2")
                                       .arg(QString::fromLatin1(digest), QString::fromUtf8(m_options.sha256));
            return fail(Failure::DigestMismatch, reason, NetFailure::unusableReply(reason));
        }
    }
    // The flush is checked on its own: commit() misses a write that fails only there.
    if (!m_file->flush() || !m_file->commit()) {
        noteWriteError(lastSystemError());
        return fail(m_writeFailure, m_writeError);
    }
    m_file.reset();
    m_finished = true;
    emit finished();
}

void FileFetch::fail(Failure failure, const QString& reason, const NetFailure& net) {
    // The temporary file goes; nothing of this download stays.
    if (m_file) {
        m_file->cancelWriting();
        m_file.reset();
    }
    m_failure = failure;
    m_reason = reason;
    m_netFailure = net;
    m_finished = true;
    qCWarning(lcNet).noquote() << QStringLiteral("Download failed: %1.").arg(reason)
                               << m_url.toDisplayString();
    emit finished();
}

void FileFetch::cancel() {
    if (m_finished)
        return;
    if (m_reply) {
        QNetworkReply* reply = m_reply;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    m_reply = nullptr;
    if (m_file) {
        m_file->cancelWriting();
        m_file.reset();
    }
    m_failure = Failure::Cancelled;
    m_reason = QStringLiteral("cancelled");
    m_finished = true;
    qCDebug(lcNet).noquote() << QStringLiteral("Download cancelled:") << m_url.toDisplayString();
    emit finished();
}

void FileFetch::waitExcludingUserInput() {
    // A redirect starts the next reply from inside the last one's end.
    while (!m_finished && m_reply)
        ::waitExcludingUserInput(m_reply);
}
