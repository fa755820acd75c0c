#include "Catalogue.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

namespace {

QJsonDocument readJson(const QString& path, std::string* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = "cannot read " + path.toStdString();
        return {};
    }
    QJsonParseError parseError{};
    QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        *error = path.toStdString() + ": " + parseError.errorString().toStdString();
    return doc;
}

} // namespace

bool Catalogue::load(const QString& folder, std::string* error) {
    m_folder = folder;
    const QJsonDocument collection = readJson(folder + QStringLiteral("/collection.json"), error);
    if (!error->empty())
        return false;
    if (!collection.isObject()) {
        *error = "collection.json must hold an object";
        return false;
    }
    const QJsonObject root = collection.object();
    m_product = root.value(QStringLiteral("product")).toString();
    m_macList = root.value(QStringLiteral("macList")).toArray();
    m_appList = root.value(QStringLiteral("appList")).toArray();
    if (m_product.isEmpty()) {
        *error = "collection.json needs a \"product\"";
        return false;
    }
    if (QFile::exists(folder + QStringLiteral("/firmware.json"))) {
        const QJsonDocument offers = readJson(folder + QStringLiteral("/firmware.json"), error);
        if (!error->empty())
            return false;
        if (!offers.isArray()) {
            *error = "firmware.json must hold an array";
            return false;
        }
        m_offers = offers.array();
    }
    return true;
}

QJsonObject Catalogue::collectionData() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    QJsonObject data;
    data.insert(QStringLiteral("macList"), m_macList);
    data.insert(QStringLiteral("appList"), m_appList);
    return data;
}

QJsonObject Catalogue::firmwareOffer(const QString& macName, const QString& firmwareVersion) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const QJsonValue& value : m_offers) {
        QJsonObject offer = value.toObject();
        if (offer.value(QStringLiteral("macName")).toString() != macName)
            continue;
        const QJsonValue from = offer.value(QStringLiteral("fromVersions"));
        bool match = false;
        if (from.isString() && from.toString() == QStringLiteral("*"))
            match = firmwareVersion != offer.value(QStringLiteral("version")).toString();
        else
            match = from.toArray().contains(QJsonValue(firmwareVersion));
        if (match) {
            offer.remove(QStringLiteral("fromVersions"));
            return offer;
        }
    }
    return {};
}

void Catalogue::setAppField(const QString& key, const QString& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    QJsonObject first = m_appList.isEmpty() ? QJsonObject() : m_appList.first().toObject();
    first.insert(key, value);
    if (m_appList.isEmpty())
        m_appList.append(first);
    else
        m_appList.replace(0, first);
}
