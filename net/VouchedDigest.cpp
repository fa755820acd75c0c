/*
 * Reads the reply's "sha256" member: empty when absent or null, a fixed marker for non-text,
 * otherwise trimmed lower-case UTF-8.
 */
#include "VouchedDigest.h"

#include <QJsonValue>

QByteArray vouchedSha256(const QJsonObject& entry) {
    const QJsonValue value = entry.value(QLatin1String("sha256"));
    if (value.isUndefined() || value.isNull())
        return QByteArray();
    if (!value.isString())
        return QByteArrayLiteral("(not a text)");
    return value.toString().trimmed().toLower().toUtf8();
}
