#include "NetFailure.h"
#include "NetLimits.h"

#include <QMetaEnum>
#include <QNetworkRequest>

namespace {
QString errorName(QNetworkReply::NetworkError error) {
    return QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error));
}
} // namespace

NetFailure NetFailure::of(QNetworkReply* reply) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && status < 400)
        return NetFailure();
    return classify(reply->error(), status, replyRanOutOfTime(reply), replyFailure(reply));
}

NetFailure NetFailure::classify(QNetworkReply::NetworkError error, int status, bool outOfTime,
                                const QString& detail) {
    const QString what =
        error == QNetworkReply::NoError ? detail : errorName(error) + QStringLiteral(": ") + detail;
    // The server's own answer decides first: whatever the connection did afterwards, it was reached.
    if (status >= 400)
        return NetFailure(Kind::ServerError, status,
                          QStringLiteral("HTTP status %1 (%2)").arg(status).arg(what));
    if (outOfTime)
        return NetFailure(Kind::ServerUnreachable, status, QStringLiteral("time-out (%1)").arg(what));
    // The server answered and then went away: its reply was cut short, not refused.
    if (error == QNetworkReply::RemoteHostClosedError && status > 0)
        return NetFailure(Kind::ServerError, status, QStringLiteral("reply cut short (%1)").arg(what));
    switch (error) {
    case QNetworkReply::NoError:
        return NetFailure();
    // The name could not be looked up, or the system has no way out: Qt reports a network that is
    // down or a host without a route ("Network unreachable", "Host unreachable") as an unknown
    // network error, and a connection the kernel gave up on takes longer than our own time-out.
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyNotFoundError:
        return NetFailure(Kind::NoNetwork, status, what);
    // Something answered, or should have: the server (or the proxy before it) refused, went away,
    // took too long or would not speak verified TLS.
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return NetFailure(Kind::ServerUnreachable, status, what);
    // Ended by us without the time running out: a body over its cap, a length that did not match.
    // Or the server's answer itself was wrong: a protocol error, content or redirects not followed.
    default:
        return NetFailure(Kind::ServerError, status, what);
    }
}

NetFailure NetFailure::unusableReply(const QString& detail) {
    return NetFailure(Kind::ServerError, 0, QStringLiteral("unusable reply (%1)").arg(detail));
}

const char* NetFailure::kindName(Kind kind) {
    switch (kind) {
    case Kind::None:
        return "no failure";
    case Kind::NoNetwork:
        return "no network";
    case Kind::ServerUnreachable:
        return "server unreachable";
    case Kind::ServerError:
        return "server error";
    }
    return "?";
}

QString NetFailure::reason() const {
    if (m_kind == Kind::None)
        return QString::fromLatin1(kindName(m_kind));
    return QString::fromLatin1(kindName(m_kind)) + QStringLiteral(": ") + m_detail;
}
