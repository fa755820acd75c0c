/*
 * Starts one reference server per fixture and points the program at it. start() and startWith()
 * both build options and end in run(), which owns the server; startWith() first writes a catalogue
 * into the fixture's temporary directory: the sample's collection with appList and dataFields
 * replaced, the offers as firmware.json, and a link to the sample's files. use() needs a started
 * server, as it reads its URL and CA file.
 */
#include "NetFixture.h"

#include "net/ServerSettings.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtDebug>

// Replaces any earlier server of this fixture; a failed start is logged with the server's reason
// and gives false.
bool NetFixture::run(const RefServer::Options& options) {
    m_server = std::make_unique<RefServer>(options);
    if (!m_server->start()) {
        qWarning() << "reference server:" << m_server->errorString();
        return false;
    }
    return true;
}

bool NetFixture::start(Tls tls, const QStringList& faults) {
    RefServer::Options options;
    options.tls = tls;
    options.faults = faults;
    return run(options);
}

bool NetFixture::startWith(const QJsonArray& appList, const QJsonArray& offers,
                           const QJsonObject& dataFields) {
    QFile sample(RefServer::sampleCatalogue() + QStringLiteral("/collection.json"));
    if (!sample.open(QIODevice::ReadOnly))
        return false;
    QJsonObject collection = QJsonDocument::fromJson(sample.readAll()).object();
    collection.insert(QStringLiteral("appList"), appList);
    // An empty object leaves the sample's own dataFields entry as it is.
    if (!dataFields.isEmpty())
        collection.insert(QStringLiteral("dataFields"), dataFields);
    QFile out(m_catalogue.filePath(QStringLiteral("collection.json")));
    QFile firmware(m_catalogue.filePath(QStringLiteral("firmware.json")));
    if (!out.open(QIODevice::WriteOnly) || !firmware.open(QIODevice::WriteOnly))
        return false;
    out.write(QJsonDocument(collection).toJson());
    firmware.write(QJsonDocument(offers).toJson());
    out.close();
    firmware.close();
    // The files are linked, not copied, so downloads return the sample's bytes; QFile::link
    // replaces no existing entry, so a second startWith() on one fixture fails here.
    if (!QFile::link(RefServer::sampleCatalogue() + QStringLiteral("/files"),
                     m_catalogue.filePath(QStringLiteral("files"))))
        return false;
    RefServer::Options options;
    options.catalogue = m_catalogue.path();
    return run(options);
}

void NetFixture::use(ServerSettings& settings) const {
    settings.setBaseUrl(baseUrl());
    settings.setExtraCaFile(m_server->caFile());
    settings.apply();
}

QList<RefServer::Post> NetFixture::posts(const QString& relative) const {
    QList<RefServer::Post> result;
    for (const RefServer::Post& post : m_server->posts())
        if (post.path == m_server->apiPath(relative))
            result << post;
    return result;
}

// A missing file reads as an empty array, the same as an empty file.
QByteArray NetFixture::sampleFile(const QString& relative) {
    QFile file(RefServer::sampleCatalogue() + QStringLiteral("/files/") + relative);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonArray NetFixture::sampleOffers() {
    QFile file(RefServer::sampleCatalogue() + QStringLiteral("/firmware.json"));
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).array() : QJsonArray();
}
