#include "NetLimits.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {
NetLimits current;
const char* const reasonProperty = "korvane_failureReason";
const char* const outOfTimeProperty = "korvane_outOfTime";
} // namespace

const NetLimits& netLimits() {
    return current;
}

void setNetTimeScale(double scale) {
    current.stallTimeoutMs = std::max(1, int(std::lround(NetLimits().stallTimeoutMs * scale)));
}

void setNetLimits(const NetLimits& limits) {
    current = limits;
}

void setStallTimeout(QNetworkRequest& request) {
    request.setTransferTimeout(current.stallTimeoutMs);
}

bool isHttpsUrl(const QUrl& url) {
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           !url.host().isEmpty();
}

void capReplyBody(QNetworkReply* reply, qint64 maxBytes, qint64 readBufferBytes) {
    // Qt's network thread otherwise reads ahead without bound: with a server that never stops
    // sending, the buffer grows by gigabytes before the checks below get a turn on a busy loop.
    const qint64 buffer = readBufferBytes > 0 ? qMin(readBufferBytes, maxBytes + 1) : maxBytes + 1;
    reply->setReadBufferSize(buffer);
    // A request with a body starts on a later event-loop pass, and Qt hands the size to its network
    // thread only once the request has started: the size given above is lost then. Given again
    // from a queued call, it reaches that thread just after the request and before any of the body.
    // Without it the network thread outruns the GUI thread, whose data signals are then coalesced
    // and never reach the checks below (seen under Wine: a POST's endless body grew past 1 GB).
    QMetaObject::invokeMethod(
        reply, [reply, buffer] { reply->setReadBufferSize(buffer); }, Qt::QueuedConnection);
    auto overCap = [reply, maxBytes](qint64 bytes) {
        if (bytes > maxBytes)
            abortReply(reply, QStringLiteral("body over %1 bytes").arg(maxBytes));
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, overCap] {
        bool known = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known)
            overCap(announced);
    });
    // A reply read only at its end holds the whole body; readers that take the body as it comes
    // count it themselves (Qt's progress signal is throttled, so it is only a late second check).
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [reply, overCap] { overCap(reply->bytesAvailable()); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [overCap](qint64 received, qint64) { overCap(received); });
}

void abortReply(QNetworkReply* reply, const QString& reason) {
    if (!reply->property(reasonProperty).isValid())
        reply->setProperty(reasonProperty, reason);
    if (reply->isRunning())
        reply->abort();
}

QString lengthMismatch(QNetworkReply* reply, qint64 received) {
    bool known = false;
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    // A compressed body is announced in its compressed size; the decompressor checks its end.
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!known || announced == received || (!encoding.isEmpty() && encoding != "identity"))
        return QString();
    return QStringLiteral("%1 bytes received, %2 announced").arg(received).arg(announced);
}

QString replyFailure(QNetworkReply* reply) {
    const QVariant reason = reply->property(reasonProperty);
    if (reason.isValid())
        return reason.toString();
    // Our own aborts say why above; a cancelled reply without a reason was ended by the time-out.
    if (reply->error() == QNetworkReply::OperationCanceledError)
        return QStringLiteral("no data for %1 s").arg(current.stallTimeoutMs / 1000.0);
    return reply->errorString();
}

bool replyRanOutOfTime(QNetworkReply* reply) {
    return reply->property(outOfTimeProperty).isValid() ||
           (reply->error() == QNetworkReply::OperationCanceledError &&
            !reply->property(reasonProperty).isValid());
}

bool waitExcludingUserInput(QNetworkReply* reply) {
    if (reply->isFinished())
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    bool expired = false;
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&expired, reply] {
        expired = true;
        reply->setProperty(outOfTimeProperty, true);
        abortReply(reply, QStringLiteral("not finished within %1 s").arg(current.stallTimeoutMs / 1000.0));
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    deadline.start(current.stallTimeoutMs);
    // Timers, network and repaints go on; the user's clicks wait until the reply is in.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return !expired;
}
