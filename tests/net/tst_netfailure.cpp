// How failed requests are told apart, against real sockets: a name that does not resolve, a port
// nobody listens on, a server that stalls or speaks untrusted TLS, and the reference server's own
// error answers. Through the fetch core (which every download uses) and a plain reply alike.
#include "NetFixture.h"

#include "net/FileFetch.h"
#include "net/NetFailure.h"
#include "net/NetLimits.h"
#include "net/ServerSettings.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(NetFailure::Kind)

namespace {
// A port on 127.0.0.1 that was free a moment ago and has nobody listening now.
quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
} // namespace

class TestNetFailure : public QObject {
    Q_OBJECT
    ServerSettings settings;
    NetFixture good;
    NetFixture untrusted;
    QTemporaryDir dir;

    // "@GOOD@" and "@UNTRUSTED@" stand for the two servers' origins, "@CLOSED@" for a closed port.
    QString expand(QString url) const {
        return url.replace(QLatin1String("@GOOD@"), good.server().origin().toString())
            .replace(QLatin1String("@UNTRUSTED@"), untrusted.server().origin().toString())
            .replace(QLatin1String("@CLOSED@"), QStringLiteral("https://127.0.0.1:%1").arg(closedPort()));
    }

private slots:
    void initTestCase() {
        QVERIFY(good.start());
        QVERIFY(untrusted.start(RefServer::Tls::Untrusted));
        good.use(settings);
    }

    void kinds_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("fault"); // on the good server
        QTest::addColumn<NetFailure::Kind>("kind");
        QTest::addColumn<int>("status");
        using K = NetFailure::Kind;
        const QString file = QStringLiteral("@GOOD@/files/apps/BORIN-410.zip");
        QTest::newRow("answered") << file << QString() << K::None << 0;
        QTest::newRow("name does not resolve")
            << "https://korvane-server.invalid/files/x.zip" << QString() << K::NoNetwork << 0;
        QTest::newRow("port closed") << "@CLOSED@/files/x.zip" << QString() << K::ServerUnreachable << 0;
        QTest::newRow("untrusted certificate")
            << "@UNTRUSTED@/files/apps/BORIN-410.zip" << QString() << K::ServerUnreachable << 0;
        QTest::newRow("no answer in time")
            << file << "stall /files/apps/BORIN-410.zip" << K::ServerUnreachable << 0;
        QTest::newRow("HTTP 500") << file << "status /files/apps/BORIN-410.zip 500" << K::ServerError << 500;
        QTest::newRow("HTTP 404") << "@GOOD@/files/none.zip" << QString() << K::ServerError << 404;
        QTest::newRow("cut short") << file << "truncate /files/apps/BORIN-410.zip 100" << K::ServerError
                                   << 200;
        QTest::newRow("redirect loop")
            << file << "redirect-loop /files/apps/BORIN-410.zip" << K::ServerError << 0;
    }

    void kinds() {
        QFETCH(QString, url);
        QFETCH(QString, fault);
        QFETCH(NetFailure::Kind, kind);
        QFETCH(int, status);
        QVERIFY(good.server().clearFaults());
        if (!fault.isEmpty())
            QVERIFY(good.fault(fault));
        const ScopedNetLimits limits(0.02); // a stall ends after 0.6 s
        const QUrl target(expand(url));

        // The fetch core, as the downloads use it.
        QNetworkAccessManager manager;
        FileFetch::Options options;
        options.maxBytes = qint64(1) << 30;
        options.maxRedirects = 3;
        FileFetch fetch(manager, dir.filePath(QStringLiteral("fetched")), options);
        QVERIFY(fetch.start(target));
        fetch.waitExcludingUserInput();
        const NetFailure fetched = fetch.netFailure();
        QCOMPARE(fetched.kind(), kind);
        QCOMPARE(fetch.failure() == FileFetch::Failure::None, kind == NetFailure::Kind::None);
        QCOMPARE(fetched.httpStatus(), status);
        if (fetched.failed())
            QVERIFY2(fetched.reason().startsWith(QLatin1String(NetFailure::kindName(kind))),
                     qPrintable(fetched.reason()));

        // A plain reply, as the API requests use it (redirects are not followed there).
        if (fault.startsWith(QLatin1String("redirect")))
            return;
        QNetworkRequest request(target);
        setStallTimeout(request);
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        QVERIFY(QTest::qWaitFor([&] { return reply->isFinished(); }, 30000));
        QCOMPARE(NetFailure::of(reply.get()).kind(), kind);
    }
};

QTEST_MAIN(TestNetFailure)
#include "tst_netfailure.moc"
