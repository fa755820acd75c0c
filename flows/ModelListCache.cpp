/*
 * Keeps the server's supported-model list in per-user QSettings. resolve() chooses between a fresh
 * reply and the stored copy and refreshes that copy, cached() reads the copy back, and records()
 * turns a list into ModelInfo entries. The copy is stored as compact JSON text together with its
 * MD5 digest, and the digest is compared so that an unchanged list is not written again.
 */
#include "ModelListCache.h"

#include "FlowLogging.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

namespace {
const QString listKey = QStringLiteral("datalist");
const QString digestKey = QStringLiteral("md5sum");

QString md5Hex(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}
} // namespace

QJsonArray ModelListCache::resolve(const QJsonArray& reply, bool received) {
    QSettings cache(productWord, jsonDataGroup);
    const QString storedDigest = cache.value(digestKey).toString();
    // With no reply and nothing received, the stored list is returned, or an empty array when none
    // is stored or its text is not a JSON array.
    if (reply.isEmpty() && !received) {
        qCDebug(lcFlows) << "[reg===]" << storedDigest << storedDigest;
        return QJsonDocument::fromJson(cache.value(listKey).toString().toUtf8()).array();
    }
    // The compact text is what is both hashed and stored, so equal lists give equal digests.
    const QString text = QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
    const QString newDigest = md5Hex(text);
    qCDebug(lcFlows) << "[reg===]" << storedDigest << newDigest;
    // An empty list from the server is shown as such, and the last useful list stays kept.
    if (!reply.isEmpty() && newDigest != storedDigest) {
        cache.setValue(digestKey, newDigest);
        cache.setValue(listKey, text);
        qCDebug(lcFlows) << "~~~~~~~~reg~~~~~~~~";
    }
    // The reply comes back even when it is empty; an empty array with received true does not fall
    // back to the cache.
    return reply;
}

QJsonArray ModelListCache::cached() {
    const QSettings cache(productWord, jsonDataGroup);
    return QJsonDocument::fromJson(cache.value(listKey).toString().toUtf8()).array();
}

QList<ModelInfo> ModelListCache::records(const QJsonArray& list) {
    QList<ModelInfo> models;
    for (const QJsonValue& element : list) {
        // Non-object elements are skipped, so the result can be shorter than the list.
        if (!element.isObject())
            continue;
        const QJsonObject object = element.toObject();
        ModelInfo info;
        info.macName = object.value(QStringLiteral("macName")).toString();
        info.mcuVersion = object.value(QStringLiteral("mcuVersion")).toString();
        info.pcUrl = object.value(QStringLiteral("pcUrl")).toString();
        info.modelObject = object;
        models.append(info);
    }
    return models;
}
