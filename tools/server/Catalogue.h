#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <mutex>
#include <string>

// The served data: models, the program's newest version, firmware offers and the files folder.
class Catalogue {
public:
    bool load(const QString& folder, std::string* error);

    QString product() const { return m_product; }
    QString filesFolder() const { return m_folder + QStringLiteral("/files"); }

    // The "data" object of a collection reply.
    QJsonObject collectionData() const;
    // The first matching firmware offer, or an empty object.
    QJsonObject firmwareOffer(const QString& macName, const QString& firmwareVersion) const;

    void setAppField(const QString& key, const QString& value);

private:
    mutable std::mutex m_mutex;
    QString m_folder;
    QString m_product;
    QJsonArray m_macList;
    QJsonArray m_appList;
    QJsonArray m_offers;
};
