#pragma once

#include "net/NetLimits.h"
#include "net/ServerSettings.h"
#include "tests/support/RefServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

// The stall time-out shortened for one test case, and the caps as the case sets them; both back
// to the program's own values afterwards.
struct ScopedNetLimits {
    explicit ScopedNetLimits(double timeScale, const NetLimits& limits = NetLimits()) {
        setNetLimits(limits);
        setNetTimeScale(timeScale);
    }
    ~ScopedNetLimits() { setNetLimits(NetLimits()); }
};

// One reference server for a test, on the sample catalogue or on a catalogue of the test's own
// (its files are the sample's), made the program's server by use().
class NetFixture {
public:
    using Tls = RefServer::Tls;

    bool start(Tls tls = Tls::Good, const QStringList& faults = {});
    // A catalogue with the sample models and files, but these appList records and firmware offers.
    // dataFields: extra members of the collection reply's "data".
    bool startWith(const QJsonArray& appList, const QJsonArray& offers, const QJsonObject& dataFields = {});

    // settings (and every client made with them) now point at this server, and its CA is trusted.
    void use(ServerSettings& settings) const;

    RefServer& server() const { return *m_server; }
    QString baseUrl() const { return m_server->baseUrl().toString(); }
    QString fileUrl(const QString& relative) const { return m_server->fileUrl(relative).toString(); }
    QString apiPath(const QString& relative) const { return m_server->apiPath(relative); }
    bool fault(const QString& command) { return m_server->setFault(command); }

    // Recorded POSTs to one API path (relative to the API root).
    QList<RefServer::Post> posts(const QString& relative) const;

    static QByteArray sampleFile(const QString& relative);
    static QJsonArray sampleOffers();

private:
    bool run(const RefServer::Options& options);

    QTemporaryDir m_catalogue;
    std::unique_ptr<RefServer> m_server;
};
