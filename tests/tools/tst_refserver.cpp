#include "tests/support/RefServer.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// One finished (or aborted) reply, as request() collects it. status stays 0 when no HTTP answer
// arrived, and location is set only for a 3xx answer left unfollowed.
struct Result {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QByteArray contentLength;
    QByteArray transferEncoding;
    QUrl location;
    QUrl finalUrl;
    int redirects = 0;
    QList<QSslError> sslErrors;
};

// Path of a catalogue file on disk, for comparing served bytes with the source.
QString catalogueFile(const QString& relative) {
    return RefServer::sampleCatalogue() + QStringLiteral("/files/") + relative;
}

// An empty array stands for "could not read", so callers that compare bytes also check that the
// result is non-empty.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestRefServer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void collectionReply();
    void collectionQueryChecked_data();
    void collectionQueryChecked();
    void firmwareOffers_data();
    void firmwareOffers();
    void catalogueUrlsServeTheirFiles();
    void downloadsVouchedFor();
    void firmwareFilesHaveTheirSections();
    void packagesHoldTheExecutable();
    void postsRecordedByteExact();
    void blobStreamsDeterministicBytes();

    void faults_data();
    void faults();
    void redirectChainEndsAtTheRealAnswer();
    void redirectLoopNeverEnds();
    void httpsToHttpRedirect();
    void stallsUntilCleared_data();
    void stallsUntilCleared();
    void endlessBody();
    void controlEndpointAndAppVersion();
    void replacedCatalogue();
    void badFaultCommandRefused();

    void tlsModes_data();
    void tlsModes();
    void plainHttpMode();

private:
    // follow chooses whether redirects are followed. caFile defaults to the shared server's CA,
    // and protocol narrows the TLS versions the client offers.
    Result request(const QUrl& url, const QByteArray& method = "GET", const QByteArray& body = QByteArray(),
                   const QByteArray& contentType = QByteArray(), bool follow = false,
                   const QString& caFile = QString(), QSsl::SslProtocol protocol = QSsl::SecureProtocols);
    // baseUrl() ends in "/", as initTestCase checks, so relative paths are given without a leading
    // slash.
    QUrl api(const QString& relative) const { return QUrl(m_server->baseUrl().toString() + relative); }

    // Parented to the test object, so it is deleted along with it.
    RefServer* m_server = nullptr;
    QNetworkAccessManager m_nam;
};

// Starts the server that every case except the TLS and plain-HTTP ones shares. It checks the
// properties the other cases rely on: loopback, HTTPS, a base path that api() can append to, and a
// CA file that request() can trust.
void TestRefServer::initTestCase() {
    m_server = new RefServer(this);
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    QCOMPARE(m_server->baseUrl().host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(m_server->baseUrl().scheme(), QStringLiteral("https"));
    QVERIFY(m_server->baseUrl().path().endsWith(QLatin1Char('/')));
    QVERIFY(QFile::exists(m_server->caFile()));
}

void TestRefServer::cleanupTestCase() {
    m_server->stop();
    QVERIFY(!m_server->isRunning());
}

// State set by one case must not leak into the next. Faults and the app version are reset, and
// dropping cached connections means a stalled or faulted connection is never reused.
void TestRefServer::init() {
    QVERIFY(m_server->clearFaults());
    QVERIFY(m_server->setAppVersion(QStringLiteral("V1.0.0")));
    m_nam.clearConnectionCache();
}

Result TestRefServer::request(const QUrl& url, const QByteArray& method, const QByteArray& body,
                              const QByteArray& contentType, bool follow, const QString& caFile,
                              QSsl::SslProtocol protocol) {
    // Each request trusts only the chosen CA file. Anything not signed by it shows up as an SSL
    // error.
    QNetworkRequest req(url);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(caFile.isEmpty() ? m_server->caFile() : caFile));
    tls.setProtocol(protocol);
    req.setSslConfiguration(tls);
    // The manual policy returns a 3xx as it is, with its Location. NoLessSafeRedirectPolicy
    // follows redirects but stops at an https-to-http hop.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, follow
                                                                   ? QNetworkRequest::NoLessSafeRedirectPolicy
                                                                   : QNetworkRequest::ManualRedirectPolicy);
    // redirectLoopNeverEnds expects exactly this many redirects before TooManyRedirectsError.
    req.setMaximumRedirectsAllowed(50);
    if (!contentType.isEmpty())
        req.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    QNetworkReply* reply = m_nam.sendCustomRequest(req, method, body);
    Result r;
    // Each followed hop adds one. sslErrors keeps the last list reported, and tlsModes searches
    // it.
    connect(reply, &QNetworkReply::redirected, this, [&r] { ++r.redirects; });
    connect(reply, &QNetworkReply::sslErrors, this, [&r](const QList<QSslError>& e) { r.sslErrors = e; });
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit); // a safety net, never the expected path
    // A reply that has already finished would never emit finished again, so the loop only runs
    // while it is pending.
    if (!reply->isFinished())
        loop.exec();
    // If the timer fired instead, aborting puts the reply in an error state before its fields are
    // read.
    if (!reply->isFinished())
        reply->abort();
    // An invalid attribute (no HTTP reply at all) reads as 0.
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.error = reply->error();
    r.body = reply->readAll();
    r.contentLength = reply->rawHeader("Content-Length");
    r.transferEncoding = reply->rawHeader("Transfer-Encoding");
    r.location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    r.finalUrl = reply->url();
    // The reply outlives this call until the event loop deletes it. r was filled here, so nothing
    // reads the reply later.
    reply->deleteLater();
    return r;
}

// A body that is not a JSON object, or an empty one, gives an empty object, so lookups on it yield
// nothing.
static QJsonObject json(const Result& r) {
    return QJsonDocument::fromJson(r.body).object();
}

// The zh collection lists three models, each with the required fields set, a package URL under
// /files/ and at least one cover. Each has release notes in zh, en and es, in that order. The app
// record carries the version that init() set, with a URL on the same origin, and no @ORIGIN@
// placeholder is left unreplaced.
void TestRefServer::collectionReply() {
    const Result r =
        request(api(QStringLiteral("api/v1/machine/collectionInfo?type=2&langMark=zh&name=KORVANE")));
    QCOMPARE(r.status, 200);
    const QJsonObject data = json(r).value(QStringLiteral("data")).toObject();
    const QJsonArray models = data.value(QStringLiteral("macList")).toArray();
    QCOMPARE(models.size(), 3);
    const QString origin = m_server->origin().toString();
    for (const QJsonValue& value : models) {
        const QJsonObject model = value.toObject();
        for (const char* key : {"macName", "mcuVersion", "pcUrl", "version", "uuid"})
            QVERIFY2(!model.value(QLatin1String(key)).toString().isEmpty(), key);
        QVERIFY(
            model.value(QStringLiteral("pcUrl")).toString().startsWith(origin + QStringLiteral("/files/")));
        QVERIFY(!model.value(QStringLiteral("pcCoverUrl")).toArray().isEmpty());
        QStringList langs;
        for (const QJsonValue& note : model.value(QStringLiteral("updateLog")).toArray())
            langs << note.toObject().value(QStringLiteral("lang")).toString();
        QCOMPARE(langs, (QStringList{QStringLiteral("zh"), QStringLiteral("en"), QStringLiteral("es")}));
    }
    const QJsonObject app = data.value(QStringLiteral("appList")).toArray().first().toObject();
    QCOMPARE(app.value(QStringLiteral("version")).toString(), QStringLiteral("V1.0.0"));
    QVERIFY(app.value(QStringLiteral("url")).toString().startsWith(origin));
    QVERIFY(!r.body.contains("@ORIGIN@"));
}

// Only type=2 with langMark zh or en, naming KORVANE, is accepted. "es" appears among the notes,
// yet it is not a valid query mark.
void TestRefServer::collectionQueryChecked_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("status");
    QTest::newRow("en") << "type=2&langMark=en&name=KORVANE" << 200;
    QTest::newRow("wrong type") << "type=1&langMark=en&name=KORVANE" << 400;
    QTest::newRow("es is not a mark") << "type=2&langMark=es&name=KORVANE" << 400;
    QTest::newRow("other product") << "type=2&langMark=zh&name=OTHER" << 400;
    QTest::newRow("no name") << "type=2&langMark=zh" << 400;
}

void TestRefServer::collectionQueryChecked() {
    QFETCH(QString, query);
    QFETCH(int, status);
    QCOMPARE(request(api(QStringLiteral("api/v1/machine/collectionInfo?") + query)).status, status);
}

// An offer depends on the model and the reported version. The third column gives the expected
// file, and empty means data is an empty object. "%2D" is the URL-encoded "-" and must match like
// the plain name.
void TestRefServer::firmwareOffers_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("offeredFile"); // empty: no offer
    QTest::newRow("listed version") << QByteArray("macName=AUREL-200&firmwareVersion=AUR2001V100&type=1")
                                    << 200 << "firmware/AUREL-200_V110.bin";
    QTest::newRow("already current") << QByteArray("macName=AUREL-200&firmwareVersion=AUR2001V110&type=1")
                                     << 200 << "";
    QTest::newRow("any other version") << QByteArray("macName=BORIN-410&firmwareVersion=BOR4101V100&type=1")
                                       << 200 << "firmware/BORIN-410_V200.bin";
    QTest::newRow("wildcard, but current")
        << QByteArray("macName=BORIN-410&firmwareVersion=BOR4101V200&type=1") << 200 << "";
    QTest::newRow("model without offers")
        << QByteArray("macName=CASSIA-8&firmwareVersion=CAS0801V100&type=1") << 200 << "";
    QTest::newRow("encoded name") << QByteArray("macName=AUREL%2D200&firmwareVersion=AUR2001V100&type=1")
                                  << 200 << "firmware/AUREL-200_V110.bin";
    QTest::newRow("missing type") << QByteArray("macName=AUREL-200&firmwareVersion=AUR2001V100") << 400 << "";
    QTest::newRow("wrong type") << QByteArray("macName=AUREL-200&firmwareVersion=AUR2001V100&type=2") << 400
                                << "";
}

// The form is POSTed URL-encoded. Non-200 rows stop after the status check, and an offer must
// point at the expected file URL with three release notes, without exposing its matching rules
// (fromVersions).
void TestRefServer::firmwareOffers() {
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, offeredFile);
    const Result r = request(api(QStringLiteral("api/v2/machine/pcFirmwareInfo")), "POST", body,
                             "application/x-www-form-urlencoded");
    QCOMPARE(r.status, status);
    if (status != 200)
        return;
    const QJsonValue data = json(r).value(QStringLiteral("data"));
    QVERIFY(data.isObject());
    if (offeredFile.isEmpty()) {
        QVERIFY(data.toObject().isEmpty());
        return;
    }
    const QJsonObject offer = data.toObject();
    QCOMPARE(offer.value(QStringLiteral("firmwareUrl")).toString(),
             m_server->fileUrl(offeredFile).toString());
    QCOMPARE(offer.value(QStringLiteral("updateLog")).toArray().size(), 3);
    QVERIFY(!offer.contains(QStringLiteral("fromVersions")));
}

// Collects every URL the en collection gives out: three package URLs, five covers and the app URL.
// Each must be under /files/ and be served byte for byte as the file on disk, with a matching
// Content-Length.
void TestRefServer::catalogueUrlsServeTheirFiles() {
    const Result r =
        request(api(QStringLiteral("api/v1/machine/collectionInfo?type=2&langMark=en&name=KORVANE")));
    const QJsonObject data = json(r).value(QStringLiteral("data")).toObject();
    QStringList urls;
    for (const QJsonValue& value : data.value(QStringLiteral("macList")).toArray()) {
        urls << value.toObject().value(QStringLiteral("pcUrl")).toString();
        for (const QJsonValue& cover : value.toObject().value(QStringLiteral("pcCoverUrl")).toArray())
            urls << cover.toString();
    }
    urls << data.value(QStringLiteral("appList"))
                .toArray()
                .first()
                .toObject()
                .value(QStringLiteral("url"))
                .toString();
    QCOMPARE(urls.size(), 3 + 5 + 1);
    const QString prefix = m_server->origin().toString() + QStringLiteral("/files/");
    for (const QString& url : urls) {
        QVERIFY2(url.startsWith(prefix), qPrintable(url));
        const Result file = request(QUrl(url));
        QCOMPARE(file.status, 200);
        const QByteArray expected = fileBytes(catalogueFile(url.mid(prefix.size())));
        QVERIFY(!expected.isEmpty());
        QCOMPARE(file.body, expected);
        QCOMPARE(file.contentLength, QByteArray::number(expected.size()));
        if (url.endsWith(QLatin1String(".png")))
            QVERIFY(file.body.startsWith("\x89PNG"));
    }
    // A missing file and a "../" step out of /files/ both answer 404.
    QCOMPARE(request(m_server->fileUrl(QStringLiteral("apps/NOPE.zip"))).status, 404);
    QCOMPARE(request(m_server->fileUrl(QStringLiteral("../collection.json"))).status, 404);
}

// Packages, the program's own download and firmware come with the SHA-256 of what is served;
// wrong-sha256 makes one file's wrong and leaves the others and the file itself alone.
void TestRefServer::downloadsVouchedFor() {
    // Every vouched URL must be a served file under this prefix.
    const QString prefix = m_server->origin().toString() + QStringLiteral("/files/");
    // Downloads the URL again and hashes what it actually receives. This runs after clearFaults,
    // so it sees the normal bytes.
    const auto digestOf = [&](const QString& url) {
        return QString::fromLatin1(
            QCryptographicHash::hash(request(QUrl(url)).body, QCryptographicHash::Sha256).toHex());
    };
    // Every vouched download, by its URL.
    const auto vouched = [&] {
        const QJsonObject data =
            json(
                request(api(QStringLiteral("api/v1/machine/collectionInfo?type=2&langMark=en&name=KORVANE"))))
                .value(QStringLiteral("data"))
                .toObject();
        QMap<QString, QString> byUrl;
        for (const QJsonValue& model : data.value(QStringLiteral("macList")).toArray())
            byUrl.insert(model.toObject().value(QStringLiteral("pcUrl")).toString(),
                         model.toObject().value(QStringLiteral("sha256")).toString());
        const QJsonObject app = data.value(QStringLiteral("appList")).toArray().first().toObject();
        byUrl.insert(app.value(QStringLiteral("url")).toString(),
                     app.value(QStringLiteral("sha256")).toString());
        const QJsonObject offer = json(request(api(QStringLiteral("api/v2/machine/pcFirmwareInfo")), "POST",
                                               "macName=AUREL-200&firmwareVersion=AUR2001V100&type=1",
                                               "application/x-www-form-urlencoded"))
                                      .value(QStringLiteral("data"))
                                      .toObject();
        byUrl.insert(offer.value(QStringLiteral("firmwareUrl")).toString(),
                     offer.value(QStringLiteral("sha256")).toString());
        return byUrl;
    };
    const QMap<QString, QString> plain = vouched();
    QCOMPARE(plain.size(), 5);
    // With the fault set, only the AUREL-200 package's announced digest changes.
    QVERIFY(m_server->setFault(QStringLiteral("wrong-sha256 /files/apps/AUREL-200.zip")));
    const QMap<QString, QString> faulted = vouched();
    QVERIFY(m_server->clearFaults());
    for (auto it = plain.cbegin(); it != plain.cend(); ++it) {
        QVERIFY2(it.key().startsWith(prefix), qPrintable(it.key()));
        QCOMPARE(it.value(), digestOf(it.key()));
        const bool wrong = it.key() == prefix + QStringLiteral("apps/AUREL-200.zip");
        // Every other URL's digest is unchanged, and the faulted one differs. All of them remain
        // 64 hex characters (SHA-256).
        QCOMPARE(faulted.value(it.key()) == it.value(), !wrong);
        QCOMPARE(faulted.value(it.key()).size(), 64);
    }
}

// Both checks read the files straight from disk, not through the server.
void TestRefServer::firmwareFilesHaveTheirSections() {
    // The small file: MCU at 0, then panel; the large one: DSP at 0, MCU at the fixed offset, then panel.
    const QByteArray small = fileBytes(catalogueFile(QStringLiteral("firmware/AUREL-200_V110.bin")));
    // 262147 separates the two shapes: the small file fits within it, and the large one goes
    // beyond it.
    QVERIFY(small.size() <= 262147);
    QVERIFY(small.startsWith("WMCU"));
    QVERIFY(small.indexOf("WPAN") > 8);
    const QByteArray large = fileBytes(catalogueFile(QStringLiteral("firmware/BORIN-410_V200.bin")));
    QVERIFY(large.size() > 262147);
    QVERIFY(large.startsWith("WDSP"));
    QCOMPARE(large.mid(262148, 4), QByteArray("WMCU"));
    QVERIFY(large.indexOf("WPAN") > 262152);
    // The first "WMCU" in the large file is the one at 262148, so no earlier section carries that
    // tag. Its panel section starts after the MCU tag's four bytes.
    QCOMPARE(large.indexOf("WMCU"), 262148);
}

void TestRefServer::packagesHoldTheExecutable() {
    // Read the ZIP central directory: every package has <macName>.exe at its root, executable.
    auto u16 = [](const QByteArray& b, int at) { return quint16(quint8(b[at]) | quint8(b[at + 1]) << 8); };
    auto u32 = [&](const QByteArray& b, int at) {
        return quint32(u16(b, at)) | quint32(u16(b, at + 2)) << 16;
    };
    for (const QString& model :
         {QStringLiteral("AUREL-200"), QStringLiteral("BORIN-410"), QStringLiteral("CASSIA-8")}) {
        const QByteArray zip =
            fileBytes(catalogueFile(QStringLiteral("apps/") + model + QStringLiteral(".zip")));
        QVERIFY(zip.startsWith("PK\x03\x04"));
        QMap<QString, quint32> modes;
        // Each central header is at least 46 bytes long, so the search resumes past it. The bound
        // keeps the fixed fields in range.
        for (int at = zip.indexOf("PK\x01\x02"); at >= 0 && at + 46 <= zip.size();
             at = zip.indexOf("PK\x01\x02", at + 46)) {
            // A central header holds the name length at 28 and the external attributes at 38. The
            // upper 16 bits of the attributes are the Unix mode.
            const int nameLength = u16(zip, at + 28);
            modes.insert(QString::fromUtf8(zip.mid(at + 46, nameLength)), u32(zip, at + 38) >> 16);
        }
        const QString exe = model + QStringLiteral(".exe");
        QVERIFY2(modes.contains(exe), qPrintable(QStringList(modes.keys()).join(QLatin1Char(' '))));
        // 0170777 keeps the file type and the rwx bits and drops setuid, setgid and sticky, so
        // 0100755 means a regular file with mode 755.
        QCOMPARE(modes.value(exe) & 0170777, quint32(0100755)); // a regular file, rwxr-xr-x
        // No entry of a sample package may be absolute or step upward.
        for (auto it = modes.cbegin(); it != modes.cend(); ++it)
            QVERIFY(!it.key().startsWith(QLatin1Char('/')) && !it.key().contains(QLatin1String("..")));
    }
}

// Posts are compared with the server's record, offset by the count before, because other cases
// also post to the same shared server.
void TestRefServer::postsRecordedByteExact() {
    const int before = m_server->posts().size();
    // The bodies include a space, a bare "x" field and raw non-ASCII bytes, all of which must be
    // recorded unchanged.
    const QByteArray appRecord =
        QByteArray("type=2&macName=AUREL 200&x&originVersion=V2.1.0&equipmentId=\xe4\xb8\xad");
    const QByteArray selfRecord =
        QByteArray("type=2&collectionName=KORVANE&originVersion=V1.0.0&equipmentId=ab\xff\x00z", 66);
    QCOMPARE(request(api(QStringLiteral("api/v1/machine/saveDownloadLog")), "POST", appRecord,
                     "application/x-www-form-urlencoded")
                 .status,
             200);
    QCOMPARE(request(api(QStringLiteral("api/v1/machine/saveCollectionDownloadLog")), "POST", selfRecord,
                     "application/x-www-form-urlencoded")
                 .status,
             200);
    // A POST to a faulted path is recorded too.
    QVERIFY(m_server->setFault(QStringLiteral("status ") +
                               m_server->apiPath(QStringLiteral("api/v1/machine/saveDownloadLog")) +
                               QStringLiteral(" 503")));
    // The query string is recorded apart from the path, and this post keeps its own content type.
    QCOMPARE(request(api(QStringLiteral("api/v1/machine/saveDownloadLog?x=1")), "POST", "a=b", "text/plain")
                 .status,
             503);
    // Waits until three new posts have been recorded before reading them.
    QVERIFY(m_server->waitForPosts(before + 3));
    const QList<RefServer::Post> posts = m_server->posts().mid(before);
    QCOMPARE(posts.size(), 3);
    QCOMPARE(posts[0].path, m_server->apiPath(QStringLiteral("api/v1/machine/saveDownloadLog")));
    QCOMPARE(posts[0].body, appRecord);
    QCOMPARE(posts[0].contentType, QStringLiteral("application/x-www-form-urlencoded"));
    QCOMPARE(posts[1].path, m_server->apiPath(QStringLiteral("api/v1/machine/saveCollectionDownloadLog")));
    QCOMPARE(posts[1].body, selfRecord);
    QCOMPARE(posts[2].body, QByteArray("a=b"));
    QCOMPARE(posts[2].query, QStringLiteral("x=1"));
    QCOMPARE(posts[2].contentType, QStringLiteral("text/plain"));
    // seq increases in the order the posts arrived.
    QVERIFY(posts[0].seq < posts[1].seq && posts[1].seq < posts[2].seq);
}

// A blob of 3 MiB + 17 bytes must match RefServer::blobBytes exactly, with an exact
// Content-Length. Size 0 gives an empty body, and a negative size is not found.
void TestRefServer::blobStreamsDeterministicBytes() {
    const qint64 size = 3 * 1024 * 1024 + 17;
    const Result r = request(m_server->blobUrl(size));
    QCOMPARE(r.status, 200);
    QCOMPARE(r.contentLength, QByteArray::number(size));
    QCOMPARE(r.body, RefServer::blobBytes(0, size));
    QCOMPARE(request(m_server->blobUrl(0)).body, QByteArray());
    QCOMPARE(request(QUrl(m_server->origin().toString() + QStringLiteral("/files/blob?size=-1"))).status,
             404);
}

// A fault may hold several commands separated by newlines. In the "expect" column, "whole" means
// the body arrives unchanged.
void TestRefServer::faults_data() {
    QTest::addColumn<QString>("fault");  // %P is the faulted path
    QTest::addColumn<QString>("target"); // "api" (collection query) or "file" (firmware file)
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expect");

    QTest::newRow("status on api") << "status %P 500"
                                   << "api" << 500 << "status";
    QTest::newRow("status on file") << "status %P 404"
                                    << "file" << 404 << "status";
    QTest::newRow("status by prefix") << "status /files/* 410"
                                      << "file" << 410 << "status";
    QTest::newRow("invalid json") << "invalid-json %P"
                                  << "api" << 200 << "invalid-json";
    QTest::newRow("missing data") << "no-data %P"
                                  << "api" << 200 << "no-data";
    QTest::newRow("data as array") << "data-array %P"
                                   << "api" << 200 << "data-array";
    QTest::newRow("truncated file") << "truncate %P 1000"
                                    << "file" << 200 << "truncated";
    QTest::newRow("truncated api") << "truncate %P 10"
                                   << "api" << 200 << "truncated";
    QTest::newRow("chunked file") << "chunked %P"
                                  << "file" << 200 << "chunked";
    QTest::newRow("chunked api") << "chunked %P"
                                 << "api" << 200 << "chunked";
    QTest::newRow("slow file") << "slow %P 20 65536"
                               << "file" << 200 << "whole";
    // Both faults apply together: the file is sent slowly and in chunks.
    QTest::newRow("slow and chunked") << "slow %P 5 100000\nchunked %P"
                                      << "file" << 200 << "chunked";
    QTest::newRow("html on api") << "html %P"
                                 << "api" << 200 << "html";
    QTest::newRow("html on file") << "html %P"
                                  << "file" << 200 << "html";
    QTest::newRow("deep json") << "deep-json %P 100000"
                               << "api" << 200 << "deep";
    QTest::newRow("padded api") << "pad %P 300000"
                                << "api" << 200 << "padded";
    QTest::newRow("length over the body") << "length %P 99999999"
                                          << "file" << 200 << "length-long";
    QTest::newRow("length under the body") << "length %P 1000"
                                           << "file" << 200 << "length-short";
}

// Fetches the target once without faults as the reference. It then sets each fault line with %P
// replaced by the URL's path (no query) and checks the faulted reply against the row's
// expectation.
void TestRefServer::faults() {
    QFETCH(QString, fault);
    QFETCH(QString, target);
    QFETCH(int, status);
    QFETCH(QString, expect);
    const QString file = QStringLiteral("firmware/BORIN-410_V200.bin");
    const QUrl url =
        target == QLatin1String("api")
            ? api(QStringLiteral("api/v1/machine/collectionInfo?type=2&langMark=zh&name=KORVANE"))
            : m_server->fileUrl(file);
    const Result clean = request(url);
    QCOMPARE(clean.status, 200);
    for (const QString& command : fault.split(QLatin1Char('\n')))
        QVERIFY2(m_server->setFault(QString(command).replace(QStringLiteral("%P"), url.path())),
                 qPrintable(m_server->errorString()));
    const Result r = request(url);
    QCOMPARE(r.status, status);
    if (expect == QLatin1String("status")) {
        // A status fault also writes a JSON body whose code repeats the status.
        QCOMPARE(json(r).value(QStringLiteral("code")).toInt(), status);
    } else if (expect == QLatin1String("invalid-json")) {
        QJsonParseError error{};
        QJsonDocument::fromJson(r.body, &error);
        QVERIFY(error.error != QJsonParseError::NoError);
        QVERIFY(!r.body.isEmpty());
    } else if (expect == QLatin1String("no-data")) {
        QVERIFY(!json(r).isEmpty());
        QVERIFY(!json(r).contains(QStringLiteral("data")));
    } else if (expect == QLatin1String("data-array")) {
        const QJsonArray data = json(r).value(QStringLiteral("data")).toArray();
        QCOMPARE(data.size(), 2);
        // The array holds the real data object followed by a decoy, so a client that takes the
        // first element still gets the right answer.
        QCOMPARE(data.first().toObject(), json(clean).value(QStringLiteral("data")).toObject());
        QCOMPARE(data.last().toObject().value(QStringLiteral("macName")).toString(), QStringLiteral("decoy"));
    } else if (expect == QLatin1String("truncated")) {
        // Content-Length still announces the full body, but the connection ends early. The client
        // reports an error, and what arrived is a prefix of the real body.
        QCOMPARE(r.contentLength, QByteArray::number(clean.body.size()));
        QVERIFY(r.error != QNetworkReply::NoError);
        QVERIFY(r.body.size() < clean.body.size());
        QVERIFY(clean.body.startsWith(r.body));
    } else if (expect == QLatin1String("html")) {
        QVERIFY(r.body.startsWith("<!DOCTYPE html>"));
        QCOMPARE(r.error, QNetworkReply::NoError);
    } else if (expect == QLatin1String("deep")) {
        // 100000 opening brackets nest under "data", so a parser without a depth limit has to
        // handle them all.
        QCOMPARE(r.body.count('['), 100000);
        QVERIFY(r.body.startsWith("{\"data\":[[[") && r.body.endsWith("]]]}"));
    } else if (expect == QLatin1String("padded")) {
        // The body is 300000 bytes long yet parses to the same object as the clean reply.
        QCOMPARE(r.body.size(), 300000);
        QCOMPARE(QJsonDocument::fromJson(r.body).object(), json(clean));
    } else if (expect == QLatin1String("length-long")) {
        // The announced length exceeds the body, so the reply ends in an error after a prefix.
        QCOMPARE(r.contentLength, QByteArray("99999999"));
        QVERIFY(r.error != QNetworkReply::NoError);
        QVERIFY(clean.body.startsWith(r.body));
    } else if (expect == QLatin1String("length-short")) {
        // A shorter announced length cuts the body to exactly its first 1000 bytes, without an
        // error check.
        QCOMPARE(r.contentLength, QByteArray("1000"));
        QCOMPARE(r.body, clean.body.left(1000));
    } else if (expect == QLatin1String("chunked")) {
        // A chunked reply has no Content-Length, yet it reassembles to the same bytes.
        QVERIFY(r.contentLength.isEmpty());
        QCOMPARE(r.transferEncoding, QByteArray("chunked"));
        QCOMPARE(r.body, clean.body);
    } else {
        QCOMPARE(r.error, QNetworkReply::NoError);
        QCOMPARE(r.body, clean.body);
    }
    // Faults stay until cleared and touch no other path.
    QCOMPARE(request(api(QStringLiteral("api/v2/machine/pcFirmwareInfo")), "POST",
                     "macName=CASSIA-8&firmwareVersion=x&type=1", "application/x-www-form-urlencoded")
                 .status,
             200);
    // After clearing, the same URL serves the clean bytes again.
    QVERIFY(m_server->clearFaults());
    QCOMPARE(request(url).body, clean.body);
}

// "redirect <path> 3" puts three 302 hops in front of the file. Left unfollowed, the first hop
// shows its Location; followed, the client arrives at the real bytes after exactly three
// redirects.
void TestRefServer::redirectChainEndsAtTheRealAnswer() {
    const QUrl url = m_server->fileUrl(QStringLiteral("covers/cassia-8.png"));
    QVERIFY(m_server->setFault(QStringLiteral("redirect ") + url.path() + QStringLiteral(" 3")));
    const Result first = request(url);
    QCOMPARE(first.status, 302);
    QVERIFY(first.location.isValid());
    const Result followed = request(url, "GET", QByteArray(), QByteArray(), true);
    QCOMPARE(followed.status, 200);
    QCOMPARE(followed.redirects, 3);
    QCOMPARE(followed.body, fileBytes(catalogueFile(QStringLiteral("covers/cassia-8.png"))));

    // A 307 chain for a POST: every hop answers 307 and records the body, the last one answers.
    const QUrl post = api(QStringLiteral("api/v2/machine/pcFirmwareInfo"));
    QVERIFY(m_server->setFault(QStringLiteral("redirect ") + post.path() + QStringLiteral(" 2 307")));
    const int before = m_server->posts().size();
    const QByteArray form("macName=AUREL-200&firmwareVersion=AUR2001V100&type=1");
    QUrl next = post;
    Result hop;
    // Follows 307 hops by hand, resolving each Location against the POST URL. Two hops and the
    // real answer take three requests, and each of them resends the form.
    for (int i = 0; i < 3; ++i) {
        hop = request(next, "POST", form, "application/x-www-form-urlencoded");
        if (hop.status != 307)
            break;
        next = post.resolved(hop.location);
    }
    QCOMPARE(hop.status, 200);
    QVERIFY(json(hop).value(QStringLiteral("data")).toObject().contains(QStringLiteral("firmwareUrl")));
    // Every hop records the body, not only the final one, so three posts are recorded and all
    // carry the same form.
    QVERIFY(m_server->waitForPosts(before + 3));
    for (const RefServer::Post& p : m_server->posts().mid(before))
        QCOMPARE(p.body, form);
}

// The loop never reaches a real answer. The client gives up at the 50-redirect limit set in
// request().
void TestRefServer::redirectLoopNeverEnds() {
    const QUrl url = m_server->fileUrl(QStringLiteral("apps/AUREL-200.zip"));
    QVERIFY(m_server->setFault(QStringLiteral("redirect-loop ") + url.path()));
    const Result r = request(url, "GET", QByteArray(), QByteArray(), true);
    QCOMPARE(r.error, QNetworkReply::TooManyRedirectsError);
    QCOMPARE(r.redirects, 50);
}

// The 302 points to the plain-HTTP listener's port, with the same path.
void TestRefServer::httpsToHttpRedirect() {
    const QUrl url = m_server->fileUrl(QStringLiteral("apps/BORIN-410.zip"));
    QVERIFY(m_server->setFault(QStringLiteral("https-to-http ") + url.path()));
    const Result r = request(url);
    QCOMPARE(r.status, 302);
    QCOMPARE(r.location.scheme(), QStringLiteral("http"));
    QCOMPARE(r.location.port(), int(m_server->httpPort()));
    QCOMPARE(r.location.path(), url.path());
    // The plain listener really serves it; a careful client refuses to follow.
    QCOMPARE(request(r.location).body, fileBytes(catalogueFile(QStringLiteral("apps/BORIN-410.zip"))));
    // Followed automatically, the https-to-http hop is refused under NoLessSafeRedirectPolicy.
    QCOMPARE(request(url, "GET", QByteArray(), QByteArray(), true).error,
             QNetworkReply::InsecureRedirectError);
}

// The second column gives the bytes the client receives before the stall: -1 means not even the
// headers, and 0 means headers with no body.
void TestRefServer::stallsUntilCleared_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<qint64>("bytesBeforeStall"); // -1: not even the headers
    QTest::newRow("before the headers") << "stall %P" << qint64(-1);
    QTest::newRow("after the headers") << "stall %P 0" << qint64(0);
    QTest::newRow("mid-body") << "stall %P 100000" << qint64(100000);
}

// Uses m_nam directly instead of request(), because the case must watch a reply that is still
// pending. The unique_ptr deletes the reply when the case ends.
void TestRefServer::stallsUntilCleared() {
    QFETCH(QString, fault);
    QFETCH(qint64, bytesBeforeStall);
    const QUrl url = m_server->blobUrl(300000);
    QVERIFY(m_server->setFault(QString(fault).replace(QStringLiteral("%P"), url.path())));
    QNetworkRequest req(url);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(m_server->caFile()));
    req.setSslConfiguration(tls);
    std::unique_ptr<QNetworkReply> reply(m_nam.get(req));
    qint64 received = 0;
    // Qt throttles its progress signal; what has arrived is what the reply holds.
    connect(reply.get(), &QNetworkReply::readyRead, this, [&] { received = reply->bytesAvailable(); });
    // Waits until the stall point is reached. For the "before the headers" row there is nothing to
    // wait for.
    if (bytesBeforeStall > 0)
        QTRY_COMPARE_WITH_TIMEOUT(received, bytesBeforeStall, 20000);
    else if (bytesBeforeStall == 0)
        QTRY_VERIFY_WITH_TIMEOUT(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid(), 20000);
    // Nothing more comes while the fault holds.
    QTest::qWait(600);
    QVERIFY(!reply->isFinished());
    // Nothing is read until the end, so bytesAvailable counts everything that arrived. The HTTP
    // status is known only when headers came.
    QCOMPARE(received, qMax<qint64>(bytesBeforeStall, 0));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid(), bytesBeforeStall >= 0);
    // Clearing the fault releases the stalled reply, which then completes with the whole
    // 300000-byte blob and no error.
    QVERIFY(m_server->clearFaults());
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 20000);
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), RefServer::blobBytes(0, 300000));
}

// The endless fault streams an API reply that never ends. Each chunk is read and dropped, while
// the first 16 bytes are kept to check how it begins. Once more than 16 MiB has arrived without
// the reply finishing, the case aborts it.
void TestRefServer::endlessBody() {
    const QUrl url = api(QStringLiteral("api/v1/machine/collectionInfo?type=2&langMark=zh&name=KORVANE"));
    QVERIFY(m_server->setFault(QStringLiteral("endless ") + url.path()));
    QNetworkRequest req(url);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(m_server->caFile()));
    req.setSslConfiguration(tls);
    std::unique_ptr<QNetworkReply> reply(m_nam.get(req));
    QByteArray start;
    qint64 received = 0;
    connect(reply.get(), &QNetworkReply::readyRead, this, [&] {
        const QByteArray data = reply->readAll();
        if (start.size() < 16)
            start += data.left(16);
        received += data.size();
    });
    QTRY_VERIFY_WITH_TIMEOUT(received > 16 * 1024 * 1024, 60000);
    QVERIFY(!reply->isFinished());
    // The body opens like a normal reply, with the "data" key followed by spaces that never end.
    QVERIFY(start.startsWith("{\"data\":    "));
    reply->abort();
}

// Changes the app record in two ways: through RefServer's calls, then through commands POSTed to
// /_control, one per line. A malformed command there gets 400.
void TestRefServer::controlEndpointAndAppVersion() {
    const QUrl collection =
        api(QStringLiteral("api/v1/machine/collectionInfo?type=2&langMark=en&name=KORVANE"));
    auto appRecord = [&] {
        return json(request(collection))
            .value(QStringLiteral("data"))
            .toObject()
            .value(QStringLiteral("appList"))
            .toArray()
            .first()
            .toObject();
    };
    QVERIFY(m_server->setAppVersion(QStringLiteral("V1.0.1")));
    QCOMPARE(appRecord().value(QStringLiteral("version")).toString(), QStringLiteral("V1.0.1"));
    // "@ORIGIN@" in an app-url fault is replaced with the server's origin, the same way it is in
    // the catalogue.
    QVERIFY(m_server->setFault(QStringLiteral("app-url @ORIGIN@/files/blob?size=10")));
    QCOMPARE(appRecord().value(QStringLiteral("url")).toString(), m_server->blobUrl(10).toString());

    // The same commands over HTTPS.
    const QUrl control(m_server->origin().toString() + QStringLiteral("/_control"));
    const Result r = request(control, "POST", "app-version V2.0.0\nstatus /files/blob 418\n");
    QCOMPARE(r.status, 200);
    QCOMPARE(appRecord().value(QStringLiteral("version")).toString(), QStringLiteral("V2.0.0"));
    // The status fault is set by path, and blobUrl(10) carries its size in the query, so the fault
    // still applies to it.
    QCOMPARE(request(m_server->blobUrl(10)).status, 418);
    QCOMPARE(request(control, "POST", "status /files/blob nine").status, 400);
}

// setCollection passes any JSON object through, even a non-object macList element or a string
// appList, and replaces only the origin placeholders. The shared server keeps the replaced
// catalogue across cases, so this case restores the sample files at its end.
void TestRefServer::replacedCatalogue() {
    const QUrl collection =
        api(QStringLiteral("api/v1/machine/collectionInfo?type=2&langMark=zh&name=KORVANE"));
    QVERIFY(m_server->setCollection(
        R"({"product":"KORVANE","appList":"V9","macList":[1,{"macName":"X","pcUrl":"@ORIGIN@/x"}]})"));
    const QJsonObject data = json(request(collection)).value(QStringLiteral("data")).toObject();
    QCOMPARE(data.value(QStringLiteral("appList")).toString(), QStringLiteral("V9"));
    const QJsonArray models = data.value(QStringLiteral("macList")).toArray();
    QCOMPARE(models.first().toInt(), 1);
    QCOMPARE(models.last().toObject().value(QStringLiteral("pcUrl")).toString(),
             m_server->origin().toString() + QStringLiteral("/x"));
    // Plain-HTTP links name the second listener, which serves the same files.
    QVERIFY(m_server->setCollection(
        R"({"product":"KORVANE","macList":[{"macName":"X","pcUrl":"@HTTP_ORIGIN@/files/blob?size=5"}]})"));
    const QUrl plain(json(request(collection))
                         .value(QStringLiteral("data"))
                         .toObject()
                         .value(QStringLiteral("macList"))
                         .toArray()
                         .first()
                         .toObject()
                         .value(QStringLiteral("pcUrl"))
                         .toString());
    QCOMPARE(plain.scheme(), QStringLiteral("http"));
    QCOMPARE(plain.port(), int(m_server->httpPort()));
    QCOMPARE(m_server->httpOrigin().port(), int(m_server->httpPort()));
    QCOMPARE(request(plain).body, RefServer::blobBytes(0, 5));
    // A catalogue without macList or appList yields an empty data object. Text that is not JSON is
    // refused.
    QVERIFY(m_server->setCollection(R"({"product":"KORVANE"})"));
    QCOMPARE(json(request(collection)).value(QStringLiteral("data")).toObject(), QJsonObject());
    QVERIFY(!m_server->setCollection("not json"));

    // The offer matches because the posted firmwareVersion "v" is listed in fromVersions.
    QVERIFY(
        m_server->setFirmwareOffers(R"([{"macName":"CASSIA-8","fromVersions":["v"],"firmwareUrl":"u"}])"));
    const Result offer =
        request(api(QStringLiteral("api/v2/machine/pcFirmwareInfo")), "POST",
                "macName=CASSIA-8&firmwareVersion=v&type=1", "application/x-www-form-urlencoded");
    QCOMPARE(
        json(offer).value(QStringLiteral("data")).toObject().value(QStringLiteral("firmwareUrl")).toString(),
        QStringLiteral("u"));

    // init() resets faults and the app version but not the catalogue or the offers, so this
    // restore keeps later cases on the sample data.
    QVERIFY(m_server->setCollection(
        fileBytes(RefServer::sampleCatalogue() + QStringLiteral("/collection.json"))));
    QVERIFY(m_server->setFirmwareOffers(
        fileBytes(RefServer::sampleCatalogue() + QStringLiteral("/firmware.json"))));
    QCOMPARE(json(request(collection))
                 .value(QStringLiteral("data"))
                 .toObject()
                 .value(QStringLiteral("macList"))
                 .toArray()
                 .size(),
             3);
}

// A path without a leading "/", a redirect count of 0 and an unknown verb are each refused. The
// server keeps running and still accepts a valid command afterwards.
void TestRefServer::badFaultCommandRefused() {
    QVERIFY(!m_server->setFault(QStringLiteral("status nopath 500")));
    QVERIFY(!m_server->setFault(QStringLiteral("redirect /x 0")));
    QVERIFY(!m_server->setFault(QStringLiteral("explode /x")));
    QVERIFY(m_server->isRunning());
    QVERIFY(m_server->setFault(QStringLiteral("chunked /x")));
}

// Each row is a server TLS mode and the SSL error expected among those the client reports.
void TestRefServer::tlsModes_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("sslError"); // QSslError::SslError expected among the errors, or -1
    QTest::newRow("good") << int(RefServer::Tls::Good) << -1;
    QTest::newRow("untrusted") << int(RefServer::Tls::Untrusted)
                               << int(QSslError::UnableToGetLocalIssuerCertificate);
    QTest::newRow("expired") << int(RefServer::Tls::Expired) << int(QSslError::CertificateExpired);
    QTest::newRow("wrong host") << int(RefServer::Tls::WrongHost) << int(QSslError::HostNameMismatch);
}

// Starts a separate server per row, trusting that server's own CA file. The good mode must connect
// with no SSL errors; every other mode must fail the handshake with the expected error among those
// reported. The server is destroyed when the row ends.
void TestRefServer::tlsModes() {
    QFETCH(int, mode);
    QFETCH(int, sslError);
    RefServer::Options options;
    options.tls = RefServer::Tls(mode);
    RefServer server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const Result r = request(server.fileUrl(QStringLiteral("covers/cassia-8.png")), "GET", QByteArray(),
                             QByteArray(), false, server.caFile());
    if (sslError < 0) {
        QCOMPARE(r.status, 200);
        QVERIFY(r.sslErrors.isEmpty());
        // The program's API requests allow TLS 1.2 only.
        QCOMPARE(request(server.fileUrl(QStringLiteral("covers/cassia-8.png")), "GET", QByteArray(),
                         QByteArray(), false, server.caFile(), QSsl::TlsV1_2)
                     .status,
                 200);
        return;
    }
    QCOMPARE(r.error, QNetworkReply::SslHandshakeFailedError);
    bool found = false;
    for (const QSslError& e : r.sslErrors)
        found = found || e.error() == QSslError::SslError(sslError);
    QVERIFY2(found, qPrintable(r.sslErrors.isEmpty() ? QString() : r.sslErrors.first().errorString()));
}

// A server started with PlainHttp serves over http, and faults given in its options are already
// active when it starts.
void TestRefServer::plainHttpMode() {
    RefServer::Options options;
    options.tls = RefServer::Tls::PlainHttp;
    options.faults << QStringLiteral("status /files/covers/cassia-8.png 503");
    RefServer server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QCOMPARE(server.baseUrl().scheme(), QStringLiteral("http"));
    QCOMPARE(request(QUrl(server.baseUrl().toString() +
                          QStringLiteral("api/v1/machine/collectionInfo?type=2&langMark=zh&name=KORVANE")))
                 .status,
             200);
    QCOMPARE(request(server.fileUrl(QStringLiteral("covers/cassia-8.png"))).status, 503);
}

// Runs the suite with a QCoreApplication, since no GUI is needed.
QTEST_GUILESS_MAIN(TestRefServer)
#include "tst_refserver.moc"
