// The start-up form of the server settings: the TLS set-up and the extra CA on a thread of their
// own, with every call that needs them held back until they are in force, and the same trust as
// the settings applied at once.
#include "net/ServerSettings.h"
#include "tests/support/RefServer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QtTest>

namespace {

// The error of a GET of a few bytes from the server (NoError when it succeeds).
QNetworkReply::NetworkError get(const RefServer& server) {
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(server.blobUrl(100)));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!finished.wait(30000))
        return QNetworkReply::TimeoutError;
    reply->deleteLater();
    return reply->error();
}

} // namespace

class TestServerSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void callsWaitForTheSettings();
    void wrongCertificateStillFails();
    void unreadableCaFileHoldsNothingBack();
};

void TestServerSettings::callsWaitForTheSettings() {
    RefServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    server.exportEnvironment();
    const QSslCertificate ca = QSslCertificate::fromPath(server.caFile()).value(0);
    QVERIFY(!ca.isNull());
    QVERIFY(!QSslConfiguration::defaultConfiguration().caCertificates().contains(ca));

    ServerSettings settings;
    settings.loadInBackground();
    // The address is there at once; the trust only once the calls run.
    QCOMPARE(settings.baseUrl(), server.baseUrl().toString());
    QStringList calls;
    bool trustedWhenCalled = false;
    QObject context;
    auto gone = std::make_unique<QObject>();
    settings.after(&context, [&] {
        calls << QStringLiteral("first");
        trustedWhenCalled = QSslConfiguration::defaultConfiguration().caCertificates().contains(ca);
    });
    settings.after(gone.get(), [&] { calls << QStringLiteral("context gone"); });
    settings.after(&context, [&] { calls << QStringLiteral("second"); });
    gone.reset();
    QVERIFY(calls.isEmpty());
    QTRY_COMPARE(calls, QStringList({QStringLiteral("first"), QStringLiteral("second")}));
    QVERIFY(trustedWhenCalled);

    // Once in force, a call runs at once, and the server's certificate is trusted.
    settings.after(&context, [&] { calls << QStringLiteral("later"); });
    QCOMPARE(calls.size(), 3);
    QCOMPARE(get(server), QNetworkReply::NoError);
}

void TestServerSettings::wrongCertificateStillFails() {
    RefServer::Options options;
    options.tls = RefServer::Tls::Untrusted;
    RefServer server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    server.exportEnvironment();
    ServerSettings settings;
    settings.loadInBackground();
    bool called = false;
    QObject context;
    settings.after(&context, [&] { called = true; });
    QTRY_VERIFY(called);
    QCOMPARE(get(server), QNetworkReply::SslHandshakeFailedError);
}

void TestServerSettings::unreadableCaFileHoldsNothingBack() {
    qputenv("KORVANE_SERVER_URL", "https://127.0.0.1:9/api");
    qputenv("KORVANE_CA_FILE", "/nonexistent/ca.pem");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no CA certificate in")));
    ServerSettings settings;
    settings.loadInBackground();
    QCOMPARE(settings.baseUrl(), QStringLiteral("https://127.0.0.1:9/api/"));
    bool called = false;
    QObject context;
    settings.after(&context, [&] { called = true; });
    QTRY_VERIFY(called);
}

QTEST_GUILESS_MAIN(TestServerSettings)
#include "tst_serversettings.moc"
