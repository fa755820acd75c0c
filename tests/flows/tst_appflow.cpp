// The application flow driven without a window: packages from the reference server over HTTPS,
// unpacked for real, and the application started as a real process. The models are this suite's
// own, so that no other suite's applications count as running here. Each application logs its
// arguments to FLOW_APP_LOG and runs until the file FLOW_APP_STOP exists.
#include "core/AppContext.h"
#include "flows/AppFlow.h"
#include "flows/TransferEstimate.h"
#include "flows/WindowTimings.h"
#include "net/ServerSettings.h"
#include "platform/ProcessTable.h"
#include "tests/support/RefServer.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ZipBuilder.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(QList<ZipEntry>)

namespace {
const int kWait = 30000;
const QString kOwn = QStringLiteral("FLOWAPP-1");
const QString kOther = QStringLiteral("FLOWAPP-2");

QByteArray appScript(const QString& name) {
    return "#!/bin/sh\nprintf '%s\\n' " + name.toUtf8() +
           " \"$@\" >>\"$FLOW_APP_LOG\"\n"
           "n=0\nwhile [ ! -e \"$FLOW_APP_STOP\" ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done\n";
}

ModelInfo model(const QString& name, const QString& pcUrl) {
    ModelInfo record;
    record.macName = name;
    record.mcuVersion = name.left(3) + QStringLiteral("0001");
    record.pcUrl = pcUrl;
    record.modelObject = QJsonObject{{QStringLiteral("macName"), name},
                                     {QStringLiteral("version"), QStringLiteral("V1.0.0")},
                                     {QStringLiteral("uuid"), QString(QStringLiteral("uuid-of-") + name)}};
    return record;
}
} // namespace

class TestAppFlow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void installsStartsAndWatches();
    void failures_data();
    void failures();
    void cancelledDownloadLeavesInstalledApplication();
    void retryAfterServerError();
    void transferEstimate_data();
    void transferEstimate();

private:
    // Serves package (when not empty) as files/apps/<file>, for a flow over the two models.
    void start(const QString& file, const QList<ZipEntry>& package, const QStringList& faults = {});
    bool stopApps();
    QStringList launchLog() const;
    QStringList leftovers() const;

    QTemporaryDir m_run;
    QString m_folder;
    std::unique_ptr<QTemporaryDir> m_catalogue;
    std::unique_ptr<RefServer> m_server;
    QList<ModelInfo> m_models;
    std::unique_ptr<AppFlow> m_flow;
    QList<AppFlow::State> m_states;
    QList<qreal> m_progress;
    int m_finished = 0;
    FlowResult m_result = FlowResult::Cancelled;
    QString m_reason;
};

void TestAppFlow::initTestCase() {
    setWindowTimeScale(0.05);
    qputenv("FLOW_APP_LOG", QFile::encodeName(m_run.filePath(QStringLiteral("launches.log"))));
    qputenv("FLOW_APP_STOP", QFile::encodeName(m_run.filePath(QStringLiteral("stop"))));
}

void TestAppFlow::init() {
    QSettings(productWord, jsonDataGroup).clear();
    m_folder = m_run.filePath(QStringLiteral("apps/"));
    QDir(m_folder).removeRecursively();
    QVERIFY(QDir().mkpath(m_folder));
    QFile::remove(m_run.filePath(QStringLiteral("launches.log")));
    QFile::remove(m_run.filePath(QStringLiteral("stop")));
    m_states.clear();
    m_progress.clear();
    m_finished = 0;
    m_reason.clear();
}

void TestAppFlow::cleanup() {
    QVERIFY(stopApps());
    m_flow.reset();
    m_server.reset();
    m_catalogue.reset();
}

void TestAppFlow::start(const QString& file, const QList<ZipEntry>& package, const QStringList& faults) {
    m_catalogue = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir().mkpath(m_catalogue->filePath(QStringLiteral("files/apps"))));
    if (!package.isEmpty())
        QVERIFY(makeZip(m_catalogue->filePath(QStringLiteral("files/apps/") + file), package));
    const QJsonObject collection{{QStringLiteral("product"), QStringLiteral("KORVANE")},
                                 {QStringLiteral("appList"), QJsonArray()},
                                 {QStringLiteral("macList"), QJsonArray()}};
    QVERIFY(writeFile(m_catalogue->filePath(QStringLiteral("collection.json")),
                      QJsonDocument(collection).toJson()));
    QVERIFY(writeFile(m_catalogue->filePath(QStringLiteral("firmware.json")), "[]"));
    RefServer::Options options;
    options.catalogue = m_catalogue->path();
    options.faults = faults;
    m_server = std::make_unique<RefServer>(options);
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    m_server->exportEnvironment();
    loadServerSettings();

    const QString url = m_server->fileUrl(QStringLiteral("apps/") + file).toString();
    m_models = {model(kOwn, url),
                model(kOther, m_server->fileUrl(QStringLiteral("apps/other.zip")).toString())};
    m_flow = std::make_unique<AppFlow>(m_models, m_folder);
    connect(m_flow.get(), &AppFlow::stateChanged, this, [this](AppFlow::State state) { m_states << state; });
    connect(m_flow.get(), &AppFlow::progress, this, [this](qreal fraction) { m_progress << fraction; });
    connect(m_flow.get(), &AppFlow::finished, this, [this](FlowResult result, const QString& reason) {
        ++m_finished;
        m_result = result;
        m_reason = reason;
    });
}

bool TestAppFlow::stopApps() {
    writeFile(m_run.filePath(QStringLiteral("stop")), "stop");
    return QTest::qWaitFor([] { return !ProcessTable::snapshot().contains(QStringLiteral("FLOWAPP-")); },
                           kWait);
}

QStringList TestAppFlow::launchLog() const {
    QFile file(m_run.filePath(QStringLiteral("launches.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList TestAppFlow::leftovers() const {
    return QDir(m_folder).entryList({QStringLiteral(".korvane-*")}, QDir::AllEntries | QDir::Hidden);
}

// Not installed: downloaded, recorded, unpacked, started with its three arguments, watched until it ends.
void TestAppFlow::installsStartsAndWatches() {
    start(QStringLiteral("FLOWAPP-1.zip"),
          {{"FLOWAPP-1.exe", appScript(kOwn), 0100755}, {"FLOWAPP-1-res/notes.txt", "resources", 0100644}});
    QVERIFY(m_flow->launch(m_models.first(), true));
    QTRY_COMPARE_WITH_TIMEOUT(m_finished, 1, kWait);
    QCOMPARE(m_result, FlowResult::Done);
    QCOMPARE(m_flow->failure(), AppFlow::Failure::None);
    QCOMPARE(m_states, QList<AppFlow::State>({AppFlow::State::Downloading, AppFlow::State::Downloaded,
                                              AppFlow::State::Unpacking, AppFlow::State::Starting,
                                              AppFlow::State::Watching}));
    QVERIFY(!m_progress.isEmpty());
    QCOMPARE(m_progress.last(), 1.0);
    QVERIFY(!m_flow->installing());

    const QString token = AppFlow::launchTokenFor(m_models.first());
    QCOMPARE(token, QString::fromLatin1(
                        QCryptographicHash::hash("FLOWAPP-1FLO0001", QCryptographicHash::Md5).toHex()));
    QTRY_COMPARE_WITH_TIMEOUT(launchLog(), QStringList({kOwn, appTitle, QStringLiteral("autolink"), token}),
                              kWait);
    QCOMPARE(m_flow->launchToken(), token);
    QCOMPARE(readAll(m_folder + QStringLiteral("FLOWAPP-1-res/notes.txt")), QByteArray("resources"));
    QVERIFY(QSettings(productWord, jsonDataGroup)
                .value(kOwn)
                .toString()
                .contains(QStringLiteral("uuid-of-FLOWAPP-1")));
    QTRY_COMPARE_WITH_TIMEOUT(leftovers(), QStringList(), kWait);

    // Watched while it runs; its end is told once, and the flow is idle again.
    QSignalSpy ended(m_flow.get(), &AppFlow::applicationsEnded);
    QVERIFY(ProcessTable::snapshot().contains(kOwn));
    QCOMPARE(m_flow->state(), AppFlow::State::Watching);
    QVERIFY(ended.isEmpty());
    QVERIFY(stopApps());
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, kWait);
    QCOMPARE(m_flow->state(), AppFlow::State::Idle);

    // Installed now: a second launch starts it without a download, in demo mode.
    QVERIFY(QFile::remove(m_run.filePath(QStringLiteral("stop"))));
    m_states.clear();
    QVERIFY(m_flow->launch(m_models.first(), false));
    QTRY_COMPARE_WITH_TIMEOUT(m_finished, 2, kWait);
    QCOMPARE(m_result, FlowResult::Done);
    QCOMPARE(m_states, QList<AppFlow::State>({AppFlow::State::Starting, AppFlow::State::Watching}));
    QTRY_COMPARE_WITH_TIMEOUT(launchLog().mid(4),
                              QStringList({kOwn, appTitle, QStringLiteral("demo"), token}), kWait);
    QCOMPARE(m_server->posts().size(), 0); // the download record is the front end's to send
}

// Each ends Failed with its failure and a reason, nothing started, recorded or left behind, and
// the other model's executable untouched.
void TestAppFlow::failures_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QList<ZipEntry>>("package");
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<AppFlow::Failure>("failure");
    QTest::addColumn<QString>("reason");
    const QList<ZipEntry> good{{"FLOWAPP-1.exe", appScript(kOwn), 0100755}};
    QTest::newRow("server error") << "FLOWAPP-1.zip" << good
                                  << QStringList{QStringLiteral("status /files/apps/FLOWAPP-1.zip 500")}
                                  << AppFlow::Failure::DownloadFailed << "download failed";
    // A stored entry whose bytes are changed after it was written: its checksum no longer holds.
    QTest::newRow("corrupt ZIP") << "corrupt.zip"
                                 << QList<ZipEntry>{{"FLOWAPP-1.exe", appScript(kOwn), 0100755, true}}
                                 << QStringList() << AppFlow::Failure::BadPackage << "CRC error";
    QTest::newRow("writes another model's executable")
        << "FLOWAPP-1.zip" << QList<ZipEntry>{good.first(), {"flowapp-2.EXE", appScript(kOther), 0100755}}
        << QStringList() << AppFlow::Failure::BadPackage << "not its own";
    QTest::newRow("no executable of the model")
        << "FLOWAPP-1.zip" << QList<ZipEntry>{{"readme.txt", "no program", 0100644}} << QStringList()
        << AppFlow::Failure::BadPackage << "holds no file FLOWAPP-1.exe";
}

void TestAppFlow::failures() {
    QFETCH(QString, file);
    QFETCH(QList<ZipEntry>, package);
    QFETCH(QStringList, faults);
    QFETCH(AppFlow::Failure, failure);
    QFETCH(QString, reason);
    const QString other = m_folder + QStringLiteral("FLOWAPP-2.exe");
    QVERIFY(writeFile(other, "#!/bin/sh\nexit 0\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    start(file, package, faults);
    if (file == QLatin1String("corrupt.zip")) {
        const QString path = m_catalogue->filePath(QStringLiteral("files/apps/corrupt.zip"));
        QByteArray bytes = readAll(path);
        const int at = bytes.indexOf("FLOW_APP_LOG");
        QVERIFY(at > 0);
        bytes[at] = 'X';
        QVERIFY(writeFile(path, bytes));
    }
    QVERIFY(m_flow->launch(m_models.first(), false));
    QTRY_COMPARE_WITH_TIMEOUT(m_finished, 1, kWait);
    QCOMPARE(m_result, FlowResult::Failed);
    QCOMPARE(m_flow->failure(), failure);
    QVERIFY2(m_reason.contains(reason), qPrintable(m_reason));
    QCOMPARE(m_flow->state(), AppFlow::State::Idle);
    QVERIFY(!m_flow->installing());
    QVERIFY(!QFile::exists(m_folder + QStringLiteral("FLOWAPP-1.exe")));
    QCOMPARE(readAll(other), QByteArray("#!/bin/sh\nexit 0\n"));
    QCOMPARE(leftovers(), QStringList());
    QVERIFY(QSettings(productWord, jsonDataGroup).value(kOwn).toString().isEmpty());
    QVERIFY(launchLog().isEmpty());
}

// Everything in the folder with its bytes: what a cancelled download must leave exactly as it was.
static QMap<QString, QByteArray> folderContents(const QString& folder) {
    QMap<QString, QByteArray> contents;
    for (const QString& path : tree(folder))
        contents.insert(path, QFileInfo(folder + path).isFile() ? readAll(folder + path) : QByteArray("dir"));
    return contents;
}

// An accepted update cancelled while its package comes in: the run ends Cancelled at once, nothing
// of the package stays, and the installed application and its record are as they were. A new
// launch then downloads and installs the package.
void TestAppFlow::cancelledDownloadLeavesInstalledApplication() {
    QByteArray filler(256 * 1024, 0);
    for (char& byte : filler)
        byte = char(QRandomGenerator::global()->generate());
    const QString package = QStringLiteral("FLOWAPP-1.zip");
    start(package, {{"FLOWAPP-1.exe", appScript(kOwn), 0100755}, {"FLOWAPP-1-res/data.bin", filler, 0100644}},
          {QStringLiteral("slow /files/apps/FLOWAPP-1.zip 200 4096")});
    const QString exe = m_folder + QStringLiteral("FLOWAPP-1.exe");
    QVERIFY(writeFile(exe, appScript(QStringLiteral("FLOWAPP-1-OLD")),
                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QSettings(productWord, jsonDataGroup).setValue(kOwn, QStringLiteral("{\"uuid\":\"old\"}"));
    int questions = 0;
    m_flow->setUpdateQuestion([&questions](const ModelInfo&) { return ++questions > 0; });
    const QMap<QString, QByteArray> before = folderContents(m_folder);

    QSignalSpy transferred(m_flow.get(), &AppFlow::transferred);
    QVERIFY(m_flow->launch(m_models.first(), true));
    // Cancelled mid-body, the server sending a piece at a time.
    QTRY_VERIFY_WITH_TIMEOUT(!transferred.isEmpty() || m_finished, kWait);
    const QString served = m_catalogue->filePath(QStringLiteral("files/apps/") + package);
    QCOMPARE(transferred.last().at(1).toLongLong(), QFileInfo(served).size());
    QVERIFY(transferred.last().at(0).toLongLong() < QFileInfo(served).size());
    QCOMPARE(m_flow->state(), AppFlow::State::Downloading);
    QVERIFY(m_flow->cancelDownload());
    QCOMPARE(m_finished, 1);
    QCOMPARE(m_result, FlowResult::Cancelled);
    QVERIFY(m_flow->downloadCancelled());
    QCOMPARE(m_flow->failure(), AppFlow::Failure::None);
    QCOMPARE(m_flow->state(), AppFlow::State::Idle);
    QVERIFY(!m_flow->installing());
    QVERIFY(!m_flow->cancelDownload());
    QVERIFY(!m_flow->retryDownload()); // a cancel is no failure to retry
    QCOMPARE(folderContents(m_folder), before);
    QCOMPARE(QSettings(productWord, jsonDataGroup).value(kOwn).toString(),
             QStringLiteral("{\"uuid\":\"old\"}"));

    QVERIFY(m_server->clearFaults());
    QVERIFY(m_flow->launch(m_models.first(), true));
    // The cancelled download sends nothing more: this run's end is the only one.
    QTRY_COMPARE_WITH_TIMEOUT(m_finished, 2, kWait);
    QCOMPARE(m_result, FlowResult::Done);
    QCOMPARE(questions, 2);
    QCOMPARE(readAll(m_folder + QStringLiteral("FLOWAPP-1-res/data.bin")), filler);
    QTRY_COMPARE_WITH_TIMEOUT(launchLog().value(0), kOwn, kWait);
}

// A package the server answers with an error fails the run as the server's; the retry then asks
// for the same package again, without a question, and installs it.
void TestAppFlow::retryAfterServerError() {
    start(QStringLiteral("FLOWAPP-1.zip"), {{"FLOWAPP-1.exe", appScript(kOwn), 0100755}},
          {QStringLiteral("status /files/apps/FLOWAPP-1.zip 500")});
    QVERIFY(!m_flow->retryDownload()); // nothing failed yet
    QVERIFY(m_flow->launch(m_models.first(), false));
    QTRY_COMPARE_WITH_TIMEOUT(m_finished, 1, kWait);
    QCOMPARE(m_result, FlowResult::Failed);
    QCOMPARE(m_flow->failure(), AppFlow::Failure::DownloadFailed);
    QCOMPARE(leftovers(), QStringList());

    QVERIFY(m_server->clearFaults());
    QVERIFY(m_flow->retryDownload());
    QTRY_COMPARE_WITH_TIMEOUT(m_finished, 2, kWait);
    QCOMPARE(m_result, FlowResult::Done);
    QTRY_COMPARE_WITH_TIMEOUT(launchLog().mid(0, 3), QStringList({kOwn, appTitle, QStringLiteral("demo")}),
                              kWait);
}

// The time left follows the rate once a second of transfer has been measured, and changes at
// most once a second; nothing arriving leaves it unknown. Samples are "ms:bytes".
void TestAppFlow::transferEstimate_data() {
    QTest::addColumn<QStringList>("samples");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("secondsLeft");
    QTest::newRow("too early") << QStringList{"200:1000", "900:5000"} << qint64(100000) << qint64(-1);
    QTest::newRow("steady 1000 B/s") << QStringList{"500:500", "1000:1000"} << qint64(10000) << qint64(9);
    QTest::newRow("rounded up") << QStringList{"1000:1000"} << qint64(10500) << qint64(10);
    // Half a second at twenty times the pace: the smoothed rate moves towards it, not to it (the
    // burst's own pace would say 3 s, the steady one 48 s).
    QTest::newRow("burst") << QStringList{"1000:1000", "2000:2000", "2500:12000", "3000:12500"}
                           << qint64(60000) << qint64(10);
    // Shown at 2000 ms; the burst at 2500 ms comes before a second has passed: still the old value.
    QTest::newRow("held for a second")
        << QStringList{"1000:1000", "2000:2000", "2500:12000"} << qint64(60000) << qint64(58);
    QTest::newRow("nothing arrives") << QStringList{"1000:0", "2000:0"} << qint64(10000) << qint64(-1);
}

void TestAppFlow::transferEstimate() {
    QFETCH(QStringList, samples);
    QFETCH(qint64, total);
    QFETCH(qint64, secondsLeft);
    TransferEstimate estimate;
    estimate.start(0);
    for (const QString& sample : samples) {
        const QStringList parts = sample.split(QLatin1Char(':'));
        estimate.update(parts.at(1).toLongLong(), total, parts.at(0).toLongLong());
    }
    QCOMPARE(estimate.secondsLeft(), secondsLeft);
}

QTEST_GUILESS_MAIN(TestAppFlow)
#include "tst_appflow.moc"
