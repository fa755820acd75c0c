#include "ServerSettings.h"
#include "NetLogging.h"

#include <QNetworkProxyFactory>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QtGlobal>

QString serverBaseUrl;
QString extraCaFile;

QString normalizedBaseUrl(const QString& url) {
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty() || trimmed.endsWith(QLatin1Char('/')))
        return trimmed;
    return trimmed + QLatin1Char('/');
}

void loadServerSettings() {
    const QString fromEnv = qEnvironmentVariable("KORVANE_SERVER_URL");
    serverBaseUrl = normalizedBaseUrl(fromEnv.isEmpty() ? QStringLiteral(KORVANE_SERVER_BASE_URL) : fromEnv);
    extraCaFile = qEnvironmentVariable("KORVANE_CA_FILE");
    applyNetworkSettings();
}

int applyNetworkSettings() {
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    if (extraCaFile.isEmpty())
        return 0;
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(extraCaFile, QSsl::Pem);
    if (extra.isEmpty()) {
        qCWarning(lcNet) << "no CA certificate in" << extraCaFile;
        return 0;
    }
    // The default configuration starts with the system's CAs; the extra ones are added to them.
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.addCaCertificates(extra);
    QSslConfiguration::setDefaultConfiguration(conf);
    return extra.size();
}
