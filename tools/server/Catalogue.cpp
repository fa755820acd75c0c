/*
 * Reads what the test server serves from one folder: collection.json gives the product name, the
 * model and app lists and extra reply fields, and an optional firmware.json gives an array of
 * firmware offers. load must run first, because filesFolder, and with it filePath and fileSha256,
 * builds on the folder it records; loadCollection and loadOffers can later swap either part on its
 * own. m_mutex guards the catalogue fields for readers and setAppField, while a separate
 * m_digestMutex guards the digest cache, and hashing a file runs with neither lock held.
 */
#include "Catalogue.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

namespace {

// Reports failure only through *error and leaves it untouched on success, so callers must pass an
// empty string and test it afterwards; on a parse error the document from fromJson is still
// returned with the message set.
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
    if (!loadCollection(folder + QStringLiteral("/collection.json"), error))
        return false;
    const QString offers = folder + QStringLiteral("/firmware.json");
    // A missing firmware.json is not an error and keeps whatever offers were loaded before; one
    // that is present but unreadable or not an array fails the whole load.
    return !QFile::exists(offers) || loadOffers(offers, error);
}

bool Catalogue::loadCollection(const QString& path, std::string* error) {
    const QJsonDocument collection = readJson(path, error);
    if (!error->empty())
        return false;
    const QJsonObject root = collection.object();
    if (!collection.isObject() || root.value(QStringLiteral("product")).toString().isEmpty()) {
        *error = path.toStdString() + ": an object with a \"product\" expected";
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_product = root.value(QStringLiteral("product")).toString();
    // Kept as written, so a test catalogue can hold malformed entries on purpose.
    m_macList = root.value(QStringLiteral("macList"));
    m_appList = root.value(QStringLiteral("appList"));
    m_dataFields = root.value(QStringLiteral("dataFields")).toObject();
    return true;
}

bool Catalogue::loadOffers(const QString& path, std::string* error) {
    const QJsonDocument offers = readJson(path, error);
    if (!error->empty())
        return false;
    if (!offers.isArray()) {
        *error = path.toStdString() + ": an array expected";
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_offers = offers.array();
    return true;
}

QString Catalogue::product() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_product;
}

QJsonObject Catalogue::collectionData() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    QJsonObject data = m_dataFields;
    if (!m_macList.isUndefined())
        data.insert(QStringLiteral("macList"), m_macList);
    if (!m_appList.isUndefined())
        data.insert(QStringLiteral("appList"), m_appList);
    return data;
}

QJsonObject Catalogue::firmwareOffer(const QString& macName, const QString& firmwareVersion) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Offers are tried in array order and the first match wins. With fromVersions "*", any
    // installed version other than the offer's own matches: an offer of 2.1 goes to 2.0 but not to
    // 2.1. Otherwise fromVersions must be an array holding the exact version string, and any other
    // value matches nothing.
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
            // fromVersions is only used for matching and is dropped from the copy sent out.
            offer.remove(QStringLiteral("fromVersions"));
            return offer;
        }
    }
    return {};
}

void Catalogue::setAppField(const QString& key, const QString& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Edits only the first app entry; an absent or non-array appList reads as empty here and is
    // replaced by a one-element array holding just this field.
    QJsonArray list = m_appList.toArray();
    QJsonObject first = list.isEmpty() ? QJsonObject() : list.first().toObject();
    first.insert(key, value);
    if (list.isEmpty())
        list.append(first);
    else
        list.replace(0, first);
    m_appList = list;
}

QString Catalogue::filePath(const QString& relative) const {
    // Only regular files inside the files folder, never through links out of it.
    const QString root = QDir(filesFolder()).canonicalPath();
    // Text checks come first: any "..", even inside a name, and any backslash are refused, and an
    // empty root means the files folder does not exist.
    if (root.isEmpty() || relative.isEmpty() || relative.contains(QLatin1String("..")) ||
        relative.contains(QLatin1Char('\\')))
        return QString();
    const QFileInfo info(root + QLatin1Char('/') + relative);
    const QString canonical = info.canonicalFilePath();
    // canonicalFilePath resolves links and is empty for a missing file, so a link leading out of
    // root fails here; the added slash keeps a sibling such as files2 from passing as inside
    // files.
    if (!info.isFile() || !canonical.startsWith(root + QLatin1Char('/')))
        return QString();
    return canonical;
}

QString Catalogue::fileSha256(const QString& relative) const {
    const QString path = filePath(relative);
    if (path.isEmpty())
        return QString();
    const QFileInfo info(path);
    const qint64 modified = info.lastModified().toMSecsSinceEpoch();
    {
        std::lock_guard<std::mutex> lock(m_digestMutex);
        const auto known = m_digests.find(path);
        if (known != m_digests.end() && known->second.size == info.size() &&
            known->second.modified == modified)
            return known->second.sha256;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    const QString digest = QString::fromLatin1(hash.result().toHex());
    std::lock_guard<std::mutex> lock(m_digestMutex);
    m_digests[path] = Digest{info.size(), modified, digest};
    return digest;
}
