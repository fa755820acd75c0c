#pragma once

#include <QMetaType>
#include <QNetworkReply>
#include <QString>

// Why a request to the server failed, in the terms the user can act on: this computer has no
// network, the server cannot be reached or refuses us, or the server answered but not usefully.
// The one classification every caller uses, so the window, the downloads and the log agree.
class NetFailure {
public:
    enum class Kind {
        None,
        NoNetwork,         // no route, host lookup failed, network down
        ServerUnreachable, // connection refused, time-out, TLS failure
        ServerError,       // an HTTP status of 400 or more, or a reply that cannot be used
    };

    NetFailure() = default;

    // A finished reply: None when it succeeded (no error, no status of 400 or more).
    static NetFailure of(QNetworkReply* reply);
    // From what a reply reported. status: its HTTP status, 0 when none came; outOfTime: it was
    // ended for lack of time (see replyRanOutOfTime); detail: why, for the log.
    static NetFailure classify(QNetworkReply::NetworkError error, int status, bool outOfTime,
                               const QString& detail);
    // The server answered, but with something we cannot use (not the expected JSON, cut short...).
    static NetFailure unusableReply(const QString& detail);

    Kind kind() const { return m_kind; }
    bool failed() const { return m_kind != Kind::None; }
    int httpStatus() const { return m_status; }
    // A short reason for the log: the kind, then what was seen ("server unreachable: connection
    // refused (Connection refused)").
    QString reason() const;

    static const char* kindName(Kind kind);

private:
    NetFailure(Kind kind, int status, const QString& detail)
        : m_kind(kind), m_status(status), m_detail(detail) {}

    Kind m_kind = Kind::None;
    int m_status = 0;
    QString m_detail;
};

Q_DECLARE_METATYPE(NetFailure)
