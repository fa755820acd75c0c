#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <map>
#include <mutex>
#include <string>

// The served data: models, the program's newest version, firmware offers and the files folder.
class Catalogue {
public:
    bool load(const QString& folder, std::string* error);
    // Replace the models and version record, or the firmware offers, from another file.
    bool loadCollection(const QString& path, std::string* error);
    bool loadOffers(const QString& path, std::string* error);

    QString product() const;
    QString filesFolder() const { return m_folder + QStringLiteral("/files"); }

    // The "data" object of a collection reply.
    QJsonObject collectionData() const;
    // The first matching firmware offer, or an empty object.
    QJsonObject firmwareOffer(const QString& macName, const QString& firmwareVersion) const;

    void setAppField(const QString& key, const QString& value);

    // Lower-case hexadecimal SHA-256 of the file at relative path below the files folder, or empty
    // when there is no such regular file inside it. Kept until the file's size or time changes.
    QString fileSha256(const QString& relative) const;
    // The canonical path of a regular file inside the files folder, or empty.
    QString filePath(const QString& relative) const;

private:
    mutable std::mutex m_mutex;
    QString m_folder;
    QString m_product;
    QJsonValue m_macList; // normally arrays; any JSON value, or absent, goes out as written
    QJsonValue m_appList;
    QJsonObject m_dataFields; // extra members of the collection reply's "data"
    QJsonArray m_offers;
    struct Digest {
        qint64 size = -1;
        qint64 modified = 0;
        QString sha256;
    };
    mutable std::mutex m_digestMutex;
    mutable std::map<QString, Digest> m_digests;
};
