#include "ServerSettings.h"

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
}
