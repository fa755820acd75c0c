// The model-application flow of the main window against the real parts: the reference server's
// packages over HTTPS, the device simulator, the real extraction and the packaged sample
// applications started as real processes. The sample application writes its launch arguments to
// KORVANE_MODEL_APP_LOG and stays until a line arrives on the FIFO named by KORVANE_MODEL_APP_HOLD.
#include "core/AppContext.h"
#include "device/hid/HidDevice.h"
#include "device/link/BufDataProce.h"
#include "device/link/HID_UsbTool.h"
#include "flows/WindowTimings.h"
#include "net/NetLimits.h"
#include "net/ServerSettings.h"
#include "platform/AppMessageChannel.h"
#include "platform/FolderLock.h"
#include "platform/ProcessTable.h"
#include "platform/ZipExtractor.h"
#include "tests/support/Owners.h"
#include "tests/support/RefServer.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WaitBound.h"
#include "tests/support/ZipBuilder.h"
#include "tests/ui/WindowTestWorld.h"
#include "tools/devsim/DeviceSimulator.h"
#include "ui/MainWindow.h"
#include "widgets/SetLanguage.h"
#include "widgets/myPushButton.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLocalSocket>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {
const int kWait = waitBound(30000);
const QStringList sampleApps{QStringLiteral("AUREL-200"), QStringLiteral("BORIN-410"),
                             QStringLiteral("CASSIA-8")};

QString translated(const char* source) {
    return QCoreApplication::translate("MainWindow", source);
}

QString md5Hex(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString appFolderPath() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
           QStringLiteral("/VEX_DSP_APP/");
}

// A port on 127.0.0.1 that was free a moment ago and has nobody listening now.
quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QString samplePackage(const QString& model) {
    return RefServer::sampleCatalogue() + QStringLiteral("/files/apps/") + model + QStringLiteral(".zip");
}

bool anySampleAppRunning() {
    const QString table = ProcessTable::snapshot();
    for (const QString& name : sampleApps)
        if (table.contains(name))
            return true;
    return false;
}

// Writes to a FIFO whose last reader may close it between our open and our write: an
// application that already took its line ends meanwhile. That gives EPIPE and a SIGPIPE, which
// the test runner would take for a crash; the signal is held back on this thread and dropped.
void writeIgnoringGoneReader(int fd, const char* text) {
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const ssize_t n = ::write(fd, text, std::strlen(text));
    if (n < 0 && errno == EPIPE) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &none) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// One start of a sample application, as it logged itself.
struct Launch {
    QString app;
    QStringList arguments;
};
} // namespace

class TestMainWindowApps : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void autolinkInstallsLaunchesAndComesBack();
    void messages_data();
    void messages();
    void updateQuestion_data();
    void updateQuestion();
    void otherApplicationRunning();
    void packageWhileOldCopyRuns();
    void refusedAndBrokenPackages_data();
    void refusedAndBrokenPackages();
    void packageWithoutUnixModes();
    void acceptedUpdateStaysOfferedUntilInstalled();
    void devicePluggedDuringDownload();
    void packagesKeepToTheirOwnFiles_data();
    void packagesKeepToTheirOwnFiles();
    void fullDisk_data();
    void fullDisk();
    void leftoversCleared_data();
    void leftoversCleared();
    void packageDigestMismatch();
    void cancelledDownload();
    void downloadSizeTimeLeftAndUnpacking();
    void packageFailuresSayWhatFailed_data();
    void packageFailuresSayWhatFailed();

private:
    bool startServer(const RefServer::Options& options = RefServer::Options());
    void startWindow();
    QString details() const;
    QString title() const {
        return m_window->findChild<QLabel*>(QStringLiteral("label_check_nodevice"))->text();
    }
    myPushButton* button(int i) const { return m_window->modelButtonList().at(i); }
    QList<Launch> launches() const;
    bool releaseApps();
    void preinstall(const QString& model, const QString& recordUuid);
    bool startOwnCopy(const QString& model);
    // The server offers one model with this package URL; extra packages are placed in its files.
    bool startWithOneModel(QTemporaryDir& catalogue, const QString& macName, const QString& pcUrl);
    // The server offers these models; the sample packages are among its files.
    bool startWithModels(QTemporaryDir& catalogue, const QJsonArray& macList);
    // Files of ours (packages, staged files) left in the application folder.
    QStringList leftovers() const;
    bool sendMessage(const QByteArray& text);

    QTemporaryDir m_run;
    QString m_log;
    QString m_hold;
    std::unique_ptr<devsim::DeviceSimulator> m_sim;
    std::unique_ptr<RefServer> m_server;
    std::unique_ptr<Owners> m_owners; // outlives the window
    std::unique_ptr<MainWindow> m_window;
    QList<QPair<QString, QString>> m_questions;
    bool m_answer = false;
    int m_notices = 0;
};

void TestMainWindowApps::initTestCase() {
    setWindowTimeScale(0.2);
    m_sim = std::make_unique<devsim::DeviceSimulator>();
    QVERIFY2(m_sim->isReady(), qPrintable(m_sim->errorText()));
    m_log = m_run.filePath(QStringLiteral("launches.log"));
    m_hold = m_run.filePath(QStringLiteral("hold"));
    QCOMPARE(::mkfifo(QFile::encodeName(m_hold).constData(), 0600), 0);
    // Inherited by every application the window starts.
    qputenv("KORVANE_MODEL_APP_LOG", QFile::encodeName(m_log));
    qputenv("KORVANE_MODEL_APP_HOLD", QFile::encodeName(m_hold));
    QVERIFY2(!anySampleAppRunning(), "a sample application of another run is still running");
}

void TestMainWindowApps::init() {
    m_owners = std::make_unique<Owners>();
    SetLanguage::instance()->setLanguage(2);
    m_owners->app.languageCode = LanguageChinese;
    QSettings(productWord, jsonDataGroup).clear();
    QDir(appFolderPath()).removeRecursively();
    QFile::remove(m_log);
    m_questions.clear();
    m_answer = false;
    m_notices = 0;
}

void TestMainWindowApps::cleanup() {
    QVERIFY(releaseApps());
    m_window.reset();
    m_server.reset();
    setNetLimits(NetLimits());
    m_owners.reset();
    QVERIFY(unplugAllDevices(*m_sim, kWait));
}

bool TestMainWindowApps::startServer(const RefServer::Options& options) {
    m_server = startProgramServer(options);
    return m_server != nullptr;
}

void TestMainWindowApps::startWindow() {
    m_window = std::make_unique<MainWindow>(m_owners->app, m_owners->link, m_owners->firmware);
    m_window->setQuestionBox([this](const QString& title, const QString& text) {
        m_questions << qMakePair(title, text);
        return m_answer;
    });
    m_window->setNoticeBox([this](const QString& title, const QString& text) {
        QCOMPARE(title, translated(u8"提示"));
        QCOMPARE(text, translated(u8"应用%1运行中，请关闭").arg(QStringLiteral("AUREL-200")));
        ++m_notices;
    });
    m_window->show();
}

QList<Launch> TestMainWindowApps::launches() const {
    QFile file(m_log);
    QList<Launch> result;
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (int i = 0; i + 3 < lines.size(); i += 4)
        result << Launch{lines.at(i), lines.mid(i + 1, 3)};
    return result;
}

// Ends every sample application waiting on the FIFO: they all see the line or its end.
bool TestMainWindowApps::releaseApps() {
    QDeadlineTimer deadline(kWait);
    while (anySampleAppRunning()) {
        const int fd = ::open(QFile::encodeName(m_hold).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            writeIgnoringGoneReader(fd, "go\n");
            ::close(fd);
        }
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

void TestMainWindowApps::preinstall(const QString& model, const QString& recordUuid) {
    QVERIFY(QDir().mkpath(appFolderPath() + QStringLiteral("image")));
    QVERIFY(ZipExtractor::extractAll(samplePackage(model), appFolderPath()).ok);
    QFile version(appFolderPath() + model + QStringLiteral("-res/version.txt"));
    QVERIFY(version.open(QIODevice::WriteOnly));
    version.write("installed before");
    if (!recordUuid.isEmpty()) {
        const QJsonObject record{{QStringLiteral("macName"), model}, {QStringLiteral("uuid"), recordUuid}};
        QSettings(productWord, jsonDataGroup)
            .setValue(model, QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)));
    }
}

// A copy of an installed application started by someone else than the window.
bool TestMainWindowApps::startOwnCopy(const QString& model) {
    const int before = launches().size();
    // Three arguments, like the window's starts, so the log keeps its four lines per start.
    if (!QProcess::startDetached(appFolderPath() + model + QStringLiteral(".exe"),
                                 {appTitle, QStringLiteral("own"), QStringLiteral("copy")}))
        return false;
    QDeadlineTimer deadline(kWait);
    while (launches().size() == before || !ProcessTable::snapshot().contains(model)) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

bool TestMainWindowApps::sendMessage(const QByteArray& text) {
    QLocalSocket socket;
    socket.connectToServer(AppMessageChannel::socketPath(appTitle));
    if (!socket.waitForConnected(kWait))
        return false;
    socket.write(text + '\0');
    const bool written = socket.waitForBytesWritten(kWait);
    socket.disconnectFromServer();
    return written;
}

void TestMainWindowApps::autolinkInstallsLaunchesAndComesBack() {
    QVERIFY(startServer());
    devsim::DeviceOptions options;
    options.versionText = QStringLiteral("BOR4101V200"); // current firmware: no offer
    QVERIFY(m_sim->addDevice(options) >= 0);
    startWindow();
    QSignalSpy progress(m_window.get(), &MainWindow::sigProgress);
    // Minimised with its own button: it must still come back where the user sees it.
    QTest::mouseClick(m_window->findChild<QPushButton*>(QStringLiteral("QBtn_mini")), Qt::LeftButton);
    QVERIFY(m_window->isMinimized());

    // Detected, downloaded, recorded, unpacked and started with the three arguments.
    QTRY_COMPARE_WITH_TIMEOUT(launches().size(), 1, kWait);
    const Launch launch = launches().first();
    QCOMPARE(launch.app, QStringLiteral("BORIN-410"));
    QCOMPARE(launch.arguments,
             QStringList({QString::fromUtf8(u8"KORVANE（V1.0.0）"), QStringLiteral("autolink"),
                          md5Hex(QStringLiteral("BORIN-410BOR4101"))}));
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isHidden(), kWait);

    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().at(0).toReal(), 1.0);
    QTRY_VERIFY_WITH_TIMEOUT(m_server->posts().size() >= 2, kWait);
    const RefServer::Post record = m_server->posts().last();
    QCOMPARE(record.path, m_server->apiPath(QStringLiteral("api/v1/machine/saveDownloadLog")));
    QVERIFY2(record.body.startsWith("type=2&macName=BORIN-410&originVersion=V1.3.2&equipmentId="),
             record.body);

    const QString folder = m_window->applicationFolder();
    QVERIFY(QFileInfo(folder + QStringLiteral("BORIN-410.exe")).isExecutable());
    QVERIFY(QFile::exists(folder + QStringLiteral("BORIN-410-res/version.txt")));
    QTRY_COMPARE_WITH_TIMEOUT(leftovers(), QStringList(), kWait);
    const QJsonObject stored =
        QJsonDocument::fromJson(
            QSettings(productWord, jsonDataGroup).value(QStringLiteral("BORIN-410")).toString().toUtf8())
            .object();
    QCOMPARE(stored.value(QStringLiteral("uuid")).toString(),
             QStringLiteral("b27d9e10-4c6a-4e2f-8d15-7a9c3e6f0b42"));

    // The application ends without a word: the window comes back showing the model.
    QVERIFY(releaseApps());
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isVisible(), kWait);
    QVERIFY(!m_window->isMinimized());
    // (Activation itself cannot be seen on the offscreen platform: it keeps its focus window while
    // the widget is hidden, and takes the request for the same window as no change.)
    QCOMPARE(title(), QString::fromUtf8(u8"当前设备型号为BORIN-410"));
    QVERIFY(m_window->findChild<QPushButton*>(QStringLiteral("QBtn_RetryLink"))->isVisibleTo(m_window.get()));
    for (myPushButton* b : m_window->modelButtonList())
        QVERIFY(b->isEnabled());
    QCOMPARE(launches().size(), 1);
}

void TestMainWindowApps::messages_data() {
    QTest::addColumn<QByteArray>("message"); // "TOKEN" stands for the launch token
    QTest::addColumn<bool>("plugWhileHidden");
    QTest::addColumn<QString>("title");
    QTest::newRow("close with the token")
        << QByteArray("TOKEN__MR__close") << false << QString::fromUtf8(u8"当前设备型号为CASSIA-8");
    QTest::newRow("close with a wrong token")
        << QByteArray("0123__MR__close") << false << QString::fromUtf8(u8"未检测到设备！");
    QTest::newRow("close, device plugged meanwhile")
        << QByteArray("TOKEN__MR__close") << true << QString::fromUtf8(u8"当前设备型号为CASSIA-8");
    // Detection again: the plugged BORIN-410 is found and its application is due, but CASSIA-8
    // still runs, so nothing more is started.
    QTest::newRow("not_support_model")
        << QByteArray("not_support_model") << true << QString::fromUtf8(u8"应用CASSIA-8运行中");
    QTest::newRow("new_model_recheck_sn")
        << QByteArray("TOKEN__MR__new_model_recheck_sn") << true << QString::fromUtf8(u8"应用CASSIA-8运行中");
}

void TestMainWindowApps::messages() {
    QFETCH(QByteArray, message);
    QFETCH(bool, plugWhileHidden);
    QFETCH(QString, title);
    QVERIFY(startServer());
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(m_window->modelButtonList().size(), 3, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(this->title(), QString::fromUtf8(u8"未检测到设备！"), kWait);

    // A demo start from the model's button, with no device.
    QTest::mouseClick(button(2), Qt::LeftButton);
    QVERIFY(!button(2)->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(launches().size(), 1, kWait);
    const QString token = md5Hex(QStringLiteral("CASSIA-8CAS0801"));
    QCOMPARE(launches().first().arguments.mid(1), QStringList({QStringLiteral("demo"), token}));
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isHidden(), kWait);

    if (plugWhileHidden) {
        devsim::DeviceOptions options;
        options.versionText = QStringLiteral("BOR4101V200");
        QVERIFY(m_sim->addDevice(options) >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(!hid::enumerateHidDevices().isEmpty(), kWait);
    }
    QVERIFY(sendMessage(message.replace("TOKEN", token.toLatin1())));
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isVisible(), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(this->title(), title, kWait);
    // Only the demo start: the application that still runs blocks any other.
    QCOMPARE(launches().size(), 1);
    QVERIFY(ProcessTable::snapshot().contains(QStringLiteral("CASSIA-8")));
    // The running state is watched: once the application has ended the window says so.
    if (title.startsWith(QString::fromUtf8(u8"应用"))) {
        QVERIFY(releaseApps());
        QTRY_COMPARE_WITH_TIMEOUT(this->title(), QString::fromUtf8(u8"当前设备型号为BORIN-410"), kWait);
        QVERIFY(m_window->isVisible());
    }
}

void TestMainWindowApps::updateQuestion_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("notes"); // empty: the catalogue's generic question
    QTest::newRow("zh, declined") << 2 << false
                                  << QString::fromUtf8(u8"AUREL-200 应用 V2.1.0：新增均衡器预设。");
    QTest::newRow("en, accepted") << 1 << true
                                  << QStringLiteral("AUREL-200 app V2.1.0: new equaliser presets.");
    // Spanish notes exist on the server, but the question shows the generic text.
    QTest::newRow("es, declined") << 3 << false << QString();
}

void TestMainWindowApps::updateQuestion() {
    QFETCH(int, language);
    QFETCH(bool, accept);
    QFETCH(QString, notes);
    SetLanguage::instance()->setLanguage(language);
    m_owners->app.languageCode = language;
    preinstall(QStringLiteral("AUREL-200"), QStringLiteral("uuid-of-an-older-package"));
    m_answer = accept;
    QVERIFY(startServer());
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(m_window->modelButtonList().size(), 3, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(title(), translated(u8"未检测到设备！"), kWait);

    QTest::mouseClick(button(0), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_questions.size(), 1, kWait);
    QCOMPARE(m_questions.first().first, translated(u8"软件更新：") + QStringLiteral("AUREL-200"));
    QCOMPARE(m_questions.first().second,
             notes.isEmpty() ? translated(u8"检测到有新版本软件，是否更新？") : notes);

    QTRY_COMPARE_WITH_TIMEOUT(launches().size(), 1, kWait);
    QCOMPARE(launches().first().arguments.at(1), QStringLiteral("demo"));
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isHidden(), kWait);
    QFile version(m_window->applicationFolder() + QStringLiteral("AUREL-200-res/version.txt"));
    QVERIFY(version.open(QIODevice::ReadOnly));
    QCOMPARE(version.readAll().trimmed(),
             accept ? QByteArray("AUREL-200 V2.1.0") : QByteArray("installed before"));
    // The record changes only when the new package was accepted; a download is always reported.
    const QString stored =
        QSettings(productWord, jsonDataGroup).value(QStringLiteral("AUREL-200")).toString();
    QCOMPARE(stored.contains(QStringLiteral("6f1c2a4e-8b3d-4f5a-9c71-2d0e5b8a1f30")), accept);
    QCOMPARE(m_server->posts().size(), accept ? 1 : 0);

    // Next start in this run: no question, whatever the answer was.
    QVERIFY(releaseApps());
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isVisible(), kWait);
    QTest::mouseClick(button(0), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(launches().size(), 2, kWait);
    QCOMPARE(m_questions.size(), 1);
}

void TestMainWindowApps::otherApplicationRunning() {
    preinstall(QStringLiteral("AUREL-200"), QString());
    preinstall(QStringLiteral("BORIN-410"), QString());
    QVERIFY(startOwnCopy(QStringLiteral("BORIN-410")));
    QVERIFY(startServer());
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"未检测到设备！"), kWait);
    QTest::mouseClick(button(0), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"应用BORIN-410运行中"), kWait);
    QVERIFY(m_window->isVisible());
    QCOMPARE(launches().size(), 1); // only the copy the test started
    // With no record yet, the installed application's one was written without a question.
    QVERIFY(QSettings(productWord, jsonDataGroup)
                .value(QStringLiteral("AUREL-200"))
                .toString()
                .contains(QStringLiteral("6f1c2a4e")));
    QVERIFY(m_questions.isEmpty());
}

void TestMainWindowApps::packageWhileOldCopyRuns() {
    preinstall(QStringLiteral("AUREL-200"), QStringLiteral("uuid-of-an-older-package"));
    QVERIFY(startOwnCopy(QStringLiteral("AUREL-200")));
    m_answer = true;
    QVERIFY(startServer());
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"未检测到设备！"), kWait);
    QTest::mouseClick(button(0), Qt::LeftButton);

    // Downloaded, then the notice after each OK while the old copy runs; nothing unpacked yet.
    QTRY_VERIFY_WITH_TIMEOUT(m_notices >= 3, kWait);
    QCOMPARE(title(), QString::fromUtf8(u8"应用下载完成"));
    QCOMPARE(leftovers().size(), 1);
    QCOMPARE(launches().size(), 1);

    // The old copy closes: the package is unpacked and the new copy starts.
    QVERIFY(releaseApps());
    QTRY_COMPARE_WITH_TIMEOUT(launches().size(), 2, kWait);
    QCOMPARE(launches().last().arguments.at(1), QStringLiteral("demo"));
    QFile version(m_window->applicationFolder() + QStringLiteral("AUREL-200-res/version.txt"));
    QVERIFY(version.open(QIODevice::ReadOnly));
    QCOMPARE(version.readAll().trimmed(), QByteArray("AUREL-200 V2.1.0"));
    QTRY_COMPARE_WITH_TIMEOUT(leftovers(), QStringList(), kWait);
}

bool TestMainWindowApps::startWithOneModel(QTemporaryDir& catalogue, const QString& macName,
                                           const QString& pcUrl) {
    return startWithModels(catalogue,
                           QJsonArray{QJsonObject{{QStringLiteral("macName"), macName},
                                                  {QStringLiteral("mcuVersion"), QStringLiteral("ZZZ0001")},
                                                  {QStringLiteral("pcUrl"), pcUrl}}});
}

QStringList TestMainWindowApps::leftovers() const {
    return QDir(appFolderPath()).entryList({QStringLiteral(".korvane-*")}, QDir::AllEntries | QDir::Hidden);
}

bool TestMainWindowApps::startWithModels(QTemporaryDir& catalogue, const QJsonArray& macList) {
    if (!QDir().mkpath(catalogue.filePath(QStringLiteral("files/apps"))))
        return false;
    for (const QString& model : sampleApps) {
        const QString copy = catalogue.filePath(QStringLiteral("files/apps/%1.zip").arg(model));
        if (!QFile::exists(copy) && !QFile::copy(samplePackage(model), copy))
            return false;
    }
    const QJsonObject collection{
        {QStringLiteral("product"), QStringLiteral("KORVANE")},
        {QStringLiteral("appList"),
         QJsonArray{QJsonObject{{QStringLiteral("version"), QStringLiteral("V1.0.0")}}}},
        {QStringLiteral("macList"), macList}};
    QFile file(catalogue.filePath(QStringLiteral("collection.json")));
    QFile firmware(catalogue.filePath(QStringLiteral("firmware.json")));
    if (!file.open(QIODevice::WriteOnly) || !firmware.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(collection).toJson());
    file.close();
    firmware.write("[]");
    firmware.close();
    RefServer::Options options;
    options.catalogue = catalogue.path();
    if (!startServer(options))
        return false;
    startWindow();
    return true;
}

void TestMainWindowApps::refusedAndBrokenPackages_data() {
    QTest::addColumn<QString>("macName");
    QTest::addColumn<QString>("pcUrl");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("leftBehind"); // a file below the documents folder that must not exist
    QTest::newRow("model name with a parent step")
        << "../ESCAPE-1"
        << "@ORIGIN@/files/apps/AUREL-200.zip" << QString::fromUtf8(u8"应用启动失败") << "ESCAPE-1.exe";
    QTest::newRow("package name that is a parent step")
        << "DOTS-1"
        << "@ORIGIN@/files/apps/%2E%2E" << QString::fromUtf8(u8"应用下载失败") << "DOTS-1.exe";
    QTest::newRow("package without the executable")
        << "NOEXE-1"
        << "@ORIGIN@/files/apps/CASSIA-8.zip" << QString::fromUtf8(u8"应用安装失败") << "NOEXE-1.exe";
    QTest::newRow("package missing on the server")
        << "GONE-1"
        << "@ORIGIN@/files/apps/GONE-1.zip" << QString::fromUtf8(u8"应用下载失败") << "GONE-1.zip";
}

void TestMainWindowApps::refusedAndBrokenPackages() {
    QFETCH(QString, macName);
    QFETCH(QString, pcUrl);
    QFETCH(QString, title);
    QFETCH(QString, leftBehind);
    QTemporaryDir catalogue;
    QVERIFY(startWithOneModel(catalogue, macName, pcUrl));
    QTRY_COMPARE_WITH_TIMEOUT(m_window->modelButtonList().size(), 1, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(this->title(), QString::fromUtf8(u8"未检测到设备！"), kWait);
    QTest::mouseClick(button(0), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(this->title(), title, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(button(0)->isEnabled(), kWait);
    QVERIFY(m_window->isVisible());
    QVERIFY(launches().isEmpty());
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QVERIFY(!QFile::exists(documents + QStringLiteral("/") + leftBehind));
    QVERIFY(!QFile::exists(documents + QStringLiteral("/VEX_DSP_APP/") + leftBehind));
}

// A package made where files carry no Unix modes still starts: its executable is made runnable.
void TestMainWindowApps::packageWithoutUnixModes() {
    const QByteArray script = "#!/bin/sh\nprintf '%s\\n' PLAIN-1 \"$@\" >>\"$KORVANE_MODEL_APP_LOG\"\n";
    QTemporaryDir catalogue;
    QVERIFY(QDir().mkpath(catalogue.filePath(QStringLiteral("files/apps"))));
    QVERIFY(makeZip(catalogue.filePath(QStringLiteral("files/apps/PLAIN-1.zip")),
                    {{"PLAIN-1.exe", script}, {"PLAIN-1-res/readme.txt", "resources"}}));
    QVERIFY(startWithOneModel(catalogue, QStringLiteral("PLAIN-1"),
                              QStringLiteral("@ORIGIN@/files/apps/PLAIN-1.zip")));
    QTRY_COMPARE_WITH_TIMEOUT(m_window->modelButtonList().size(), 1, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(this->title(), QString::fromUtf8(u8"未检测到设备！"), kWait);
    QTest::mouseClick(button(0), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(launches().size(), 1, kWait);
    QCOMPARE(launches().first().app, QStringLiteral("PLAIN-1"));
    QCOMPARE(launches().first().arguments.at(1), QStringLiteral("demo"));
}

// Yes to an application update whose download then fails: the installed version stays recorded,
// so the update is offered again, and only the installed package changes the record.
void TestMainWindowApps::acceptedUpdateStaysOfferedUntilInstalled() {
    preinstall(QStringLiteral("AUREL-200"), QStringLiteral("uuid-of-an-older-package"));
    m_answer = true;
    QVERIFY(startServer());
    QVERIFY(m_server->setFault(QStringLiteral("status /files/apps/AUREL-200.zip 404")));
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"未检测到设备！"), kWait);
    auto storedRecord = [] {
        return QSettings(productWord, jsonDataGroup).value(QStringLiteral("AUREL-200")).toString();
    };

    QTest::mouseClick(button(0), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"应用下载失败"), kWait);
    QVERIFY(storedRecord().contains(QStringLiteral("uuid-of-an-older-package")));
    QVERIFY(launches().isEmpty());

    QVERIFY(m_server->clearFaults());
    QTRY_VERIFY_WITH_TIMEOUT(button(0)->isEnabled(), kWait);
    QTest::mouseClick(button(0), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(launches().size(), 1, kWait);
    QCOMPARE(m_questions.size(), 2);
    QVERIFY(storedRecord().contains(QStringLiteral("6f1c2a4e-8b3d-4f5a-9c71-2d0e5b8a1f30")));
    QFile version(m_window->applicationFolder() + QStringLiteral("AUREL-200-res/version.txt"));
    QVERIFY(version.open(QIODevice::ReadOnly));
    QCOMPARE(version.readAll().trimmed(), QByteArray("AUREL-200 V2.1.0"));
}

// A device plugged in while a package downloads waits for the install to end: the package is
// recorded under its own model, unpacked and started, and nothing fails on the way.
void TestMainWindowApps::devicePluggedDuringDownload() {
    QVERIFY(startServer());
    QVERIFY(m_server->setFault(QStringLiteral("slow /files/apps/AUREL-200.zip 300 64")));
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"未检测到设备！"), kWait);
    QStringList titles;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (titles.isEmpty() || titles.last() != title())
            titles << title();
    });
    watch.start(5);

    QTest::mouseClick(button(0), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(title().startsWith(QString::fromUtf8(u8"应用下载进度")), kWait);
    devsim::DeviceOptions options;
    options.versionText = QStringLiteral("BOR4101V200");
    QVERIFY(m_sim->addDevice(options) >= 0);

    QTRY_COMPARE_WITH_TIMEOUT(launches().size(), 1, kWait);
    QCOMPARE(launches().first().app, QStringLiteral("AUREL-200"));
    QCOMPARE(launches().first().arguments.at(1), QStringLiteral("demo"));
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isHidden(), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(leftovers(), QStringList(), kWait);
    watch.stop();
    QVERIFY2(!titles.contains(QString::fromUtf8(u8"应用下载失败")), qPrintable(titles.join(" | ")));
    QStringList records;
    for (const RefServer::Post& post : m_server->posts())
        if (post.path.endsWith(QStringLiteral("saveDownloadLog")))
            records << QString::fromUtf8(post.body);
    QCOMPARE(records.size(), 1);
    QVERIFY2(records.first().startsWith(QStringLiteral("type=2&macName=AUREL-200&")),
             qPrintable(records.first()));
    QVERIFY(!QFile::exists(m_window->applicationFolder() + QStringLiteral("BORIN-410.exe")));
}

// Every model shares the folder: a package never removes, overwrites or is named as another
// model's executable, nor its own model's, and a model whose executable is missing is not
// recorded as installed.
void TestMainWindowApps::packagesKeepToTheirOwnFiles_data() {
    QTest::addColumn<QString>("served"); // the catalogue file AUREL-200's package URL names
    QTest::addColumn<bool>("withBorin"); // the package also holds BORIN-410.exe
    QTest::addColumn<bool>("installs");
    QTest::newRow("URL ends in another model's executable") << "BORIN-410.exe" << false << true;
    QTest::newRow("URL ends in the model's own executable") << "AUREL-200.exe" << false << true;
    QTest::newRow("package holds another model's executable") << "AUREL-200.zip" << true << false;
}

void TestMainWindowApps::packagesKeepToTheirOwnFiles() {
    QFETCH(QString, served);
    QFETCH(bool, withBorin);
    QFETCH(bool, installs);
    preinstall(QStringLiteral("BORIN-410"), QStringLiteral("b27d9e10-4c6a-4e2f-8d15-7a9c3e6f0b42"));
    const QString borin = appFolderPath() + QStringLiteral("BORIN-410.exe");
    const QByteArray borinBytes = readAll(borin);
    // Recorded as installed, but its executable is gone.
    QSettings(productWord, jsonDataGroup)
        .setValue(QStringLiteral("AUREL-200"), QStringLiteral("{\"uuid\":\"old\"}"));

    QTemporaryDir catalogue;
    QVERIFY(QDir().mkpath(catalogue.filePath(QStringLiteral("files/apps"))));
    const QString package = catalogue.filePath(QStringLiteral("files/apps/") + served);
    const QByteArray script = "#!/bin/sh\nprintf '%s\\n' AUREL-200 \"$@\" >>\"$KORVANE_MODEL_APP_LOG\"\n";
    QList<ZipEntry> entries{{"AUREL-200.exe", script, 0100755}};
    if (withBorin)
        entries << ZipEntry{"BORIN-410.exe", "#!/bin/sh\necho not BORIN-410\n", 0100755};
    QVERIFY(makeZip(package, entries));
    const QJsonArray models{
        QJsonObject{{QStringLiteral("macName"), QStringLiteral("AUREL-200")},
                    {QStringLiteral("mcuVersion"), QStringLiteral("AUR2001")},
                    {QStringLiteral("pcUrl"), QString(QStringLiteral("@ORIGIN@/files/apps/") + served)},
                    {QStringLiteral("uuid"), QStringLiteral("new")}},
        QJsonObject{{QStringLiteral("macName"), QStringLiteral("BORIN-410")},
                    {QStringLiteral("mcuVersion"), QStringLiteral("BOR4101")},
                    {QStringLiteral("pcUrl"), QStringLiteral("@ORIGIN@/files/apps/BORIN-410.zip")},
                    {QStringLiteral("uuid"), QStringLiteral("b27d9e10-4c6a-4e2f-8d15-7a9c3e6f0b42")}}};
    QVERIFY(startWithModels(catalogue, models));
    QTRY_COMPARE_WITH_TIMEOUT(m_window->modelButtonList().size(), 2, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"未检测到设备！"), kWait);

    QTest::mouseClick(button(0), Qt::LeftButton);
    const QString aurel = appFolderPath() + QStringLiteral("AUREL-200.exe");
    const auto record = [](const QString& model) {
        return QSettings(productWord, jsonDataGroup).value(model).toString();
    };
    if (installs) {
        QTRY_COMPARE_WITH_TIMEOUT(launches().size(), 1, kWait);
        QCOMPARE(launches().first().app, QStringLiteral("AUREL-200"));
        QVERIFY(releaseApps());
        QTRY_VERIFY_WITH_TIMEOUT(m_window->isVisible(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(leftovers(), QStringList(), kWait);
        QVERIFY(QFileInfo(aurel).isExecutable());
        QVERIFY(record(QStringLiteral("AUREL-200")).contains(QStringLiteral("\"new\"")));
        // Installed for good: the next start needs no download.
        QTest::mouseClick(button(0), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(launches().size(), 2, kWait);
        QCOMPARE(m_server->posts().size(), 1);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"应用安装失败"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(button(0)->isEnabled(), kWait);
        QVERIFY(launches().isEmpty());
        QVERIFY(!QFile::exists(aurel));
        QVERIFY(record(QStringLiteral("AUREL-200")).isEmpty());
        QCOMPARE(leftovers(), QStringList());
    }
    QCOMPARE(readAll(borin), borinBytes);
    QVERIFY(!record(QStringLiteral("BORIN-410")).isEmpty());
}

QString TestMainWindowApps::details() const {
    return m_window->findChild<QLabel*>(QStringLiteral("label_nodevice_ties"))->text();
}

// Every file below the application folder but the cover pictures, the folders themselves left out.
static QStringList filesBelow(const QString& folder) {
    QStringList files;
    for (const QString& path : tree(folder))
        if (QFileInfo(folder + QLatin1Char('/') + path).isFile() && !path.startsWith(QLatin1String("image/")))
            files << path;
    return files;
}

// A full disk is told as such, while the package downloads as while it is unpacked, and nothing
// of the package stays.
void TestMainWindowApps::fullDisk_data() {
    QTest::addColumn<bool>("fitsCompressed"); // the package fits the disk, its contents do not
    QTest::addColumn<QString>("title");
    QTest::newRow("while downloading") << false << QString::fromUtf8(u8"应用下载失败");
    QTest::newRow("while unpacking") << true << QString::fromUtf8(u8"应用安装失败");
}

void TestMainWindowApps::fullDisk() {
    QFETCH(bool, fitsCompressed);
    QFETCH(QString, title);
    QTemporaryDir catalogue;
    QVERIFY(QDir().mkpath(catalogue.filePath(QStringLiteral("files/apps"))));
    QByteArray filler(2 * 1024 * 1024, 'k');
    if (!fitsCompressed)
        for (char& byte : filler)
            byte = char(QRandomGenerator::global()->generate());
    QVERIFY(makeZip(catalogue.filePath(QStringLiteral("files/apps/FULL-1.zip")),
                    {{"FULL-1.exe", "#!/bin/sh\nexit 0\n", 0100755},
                     {"FULL-1-res/data.bin", filler, 0100644, !fitsCompressed}}));
    QVERIFY(QDir().mkpath(appFolderPath()));
    const SmallDisk disk(appFolderPath(), 512 * 1024);
    if (!disk.available())
        QSKIP(qPrintable(disk.error()));
    QVERIFY(startWithOneModel(catalogue, QStringLiteral("FULL-1"),
                              QStringLiteral("@ORIGIN@/files/apps/FULL-1.zip")));
    QTRY_COMPARE_WITH_TIMEOUT(this->title(), QString::fromUtf8(u8"未检测到设备！"), kWait);
    QTest::mouseClick(button(0), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(this->title(), title, kWait);
    QCOMPARE(details(), QString::fromUtf8(u8"磁盘空间不足，请清理磁盘后重试"));
    QTRY_VERIFY_WITH_TIMEOUT(button(0)->isEnabled(), kWait);
    QVERIFY(launches().isEmpty());
    QCOMPARE(filesBelow(appFolderPath()), QStringList());
}

// What an install cut short left (our temporary files, known by their names) goes with the next
// install into the folder, unless another copy of the program is at work there; the user's own
// files and another user's stay.
void TestMainWindowApps::leftoversCleared_data() {
    QTest::addColumn<bool>("otherCopyAtWork");
    QTest::newRow("no other copy") << false;
    QTest::newRow("another copy installing") << true;
}

void TestMainWindowApps::leftoversCleared() {
    QFETCH(bool, otherCopyAtWork);
    QVERIFY(QDir().mkpath(appFolderPath() + QStringLiteral("BORIN-410-res")));
    const QStringList ours{QStringLiteral(".korvane-1a2b3c.part"),
                           QStringLiteral("BORIN-410-res/.korvane-3c.old"), QStringLiteral(".korvane-9z.zip"),
                           QStringLiteral(".korvane-9z.zip.Ab12Cd")};
    QStringList kept{QStringLiteral("notes.txt"), QStringLiteral(".korvane-settings"),
                     QStringLiteral("BORIN-410-res/.korvane-3c.part.bak")};
    for (const QString& name : ours + kept)
        QVERIFY(writeFile(appFolderPath() + name, QByteArray(100 * 1024, 'p')));
    const QString foreign = appFolderPath() + QStringLiteral(".korvane-77.part");
    QVERIFY(writeFile(foreign, "another user's"));
    if (::chown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0)
        kept << QStringLiteral(".korvane-77.part");
    else
        QFile::remove(foreign);
    FolderLock otherCopy(appFolderPath());
    if (otherCopyAtWork)
        QVERIFY(otherCopy.holdShared());

    QVERIFY(startServer());
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"未检测到设备！"), kWait);
    QTest::mouseClick(button(0), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(launches().size(), 1, kWait);
    for (const QString& name : ours)
        QVERIFY2(QFile::exists(appFolderPath() + name) == otherCopyAtWork, qPrintable(name));
    for (const QString& name : kept)
        QVERIFY2(QFile::exists(appFolderPath() + name), qPrintable(name));
}

// A package whose digest is not the one the server vouched for is a failed download: nothing is
// unpacked or started, and nothing of it stays.
void TestMainWindowApps::packageDigestMismatch() {
    QVERIFY(startServer());
    QVERIFY(m_server->setFault(QStringLiteral("wrong-sha256 /files/apps/AUREL-200.zip")));
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"未检测到设备！"), kWait);
    QTest::mouseClick(button(0), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"应用下载失败"), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(button(0)->isEnabled(), kWait);
    QVERIFY(launches().isEmpty());
    QCOMPARE(filesBelow(appFolderPath()), QStringList());
    QVERIFY(m_server->posts().isEmpty());
    QVERIFY(QSettings(productWord, jsonDataGroup).value(QStringLiteral("AUREL-200")).toString().isEmpty());
}

// Cancel while an accepted update downloads: the window is back where it was, nothing of the
// package stays, and the installed application is as it was and starts from the next click.
void TestMainWindowApps::cancelledDownload() {
    preinstall(QStringLiteral("AUREL-200"), QStringLiteral("uuid-of-an-older-package"));
    const QMap<QString, QByteArray> before = [] {
        QMap<QString, QByteArray> files;
        for (const QString& path : filesBelow(appFolderPath()))
            files.insert(path, readAll(appFolderPath() + path));
        return files;
    }();
    m_answer = true;
    QVERIFY(startServer());
    // A few bytes at a time: the download is still under way when Cancel is clicked.
    QVERIFY(m_server->setFault(QStringLiteral("slow /files/apps/AUREL-200.zip 200 16")));
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"未检测到设备！"), kWait);
    auto* cancel = m_window->findChild<QPushButton*>(QStringLiteral("QBtn_CancelDownload"));
    auto* size = m_window->findChild<QLabel*>(QStringLiteral("label_download_size"));
    QVERIFY(!cancel->isVisibleTo(m_window.get()));

    QTest::mouseClick(button(0), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(title().startsWith(QString::fromUtf8(u8"应用下载进度")), kWait);
    QVERIFY(cancel->isVisibleTo(m_window.get()));
    QCOMPARE(cancel->text(), translated(u8"取消"));
    QVERIFY(!button(0)->isEnabled());
    const qint64 packageSize = QFileInfo(samplePackage(QStringLiteral("AUREL-200"))).size();
    const QRegularExpression sizeText(QStringLiteral("^\\d+ B / %1 B$").arg(packageSize));
    QTRY_VERIFY_WITH_TIMEOUT(size->text().contains(sizeText), kWait);

    QTest::mouseClick(cancel, Qt::LeftButton);
    QCOMPARE(title(), QString::fromUtf8(u8"未检测到设备！"));
    QCOMPARE(details(), QString::fromUtf8(u8"请确保设备已经使用USB线连接到电脑"));
    QVERIFY(!cancel->isVisibleTo(m_window.get()));
    QVERIFY(!size->isVisibleTo(m_window.get()));
    QVERIFY(button(0)->isEnabled());
    QCOMPARE(leftovers(), QStringList());
    QMap<QString, QByteArray> after;
    for (const QString& path : filesBelow(appFolderPath()))
        after.insert(path, readAll(appFolderPath() + path));
    QCOMPARE(after, before);
    QVERIFY(QSettings(productWord, jsonDataGroup)
                .value(QStringLiteral("AUREL-200"))
                .toString()
                .contains(QStringLiteral("uuid-of-an-older-package")));
    QVERIFY(m_server->clearFaults());

    // Asked again; declined this time, the installed application starts as it was.
    m_answer = false;
    QTest::mouseClick(button(0), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(launches().size(), 1, kWait);
    QCOMPARE(m_questions.size(), 2);
    QCOMPARE(launches().first().app, QStringLiteral("AUREL-200"));
    QCOMPARE(readAll(appFolderPath() + QStringLiteral("AUREL-200-res/version.txt")),
             QByteArray("installed before"));
    QVERIFY(m_server->posts().isEmpty()); // no download was recorded
}

// A package large enough to take a while: beside the percentage, the size and, once the rate is
// known, the time left; after the last byte the panel says the package is being unpacked, with a
// busy bar that keeps moving (the window's thread stays free), and then the application starts.
void TestMainWindowApps::downloadSizeTimeLeftAndUnpacking() {
    QTemporaryDir catalogue;
    QVERIFY(QDir().mkpath(catalogue.filePath(QStringLiteral("files/apps"))));
    QByteArray noise(192 * 1024, 0);
    for (char& byte : noise)
        byte = char(QRandomGenerator::global()->generate());
    const QByteArray script = "#!/bin/sh\nprintf '%s\\n' BIG-1 \"$@\" >>\"$KORVANE_MODEL_APP_LOG\"\n";
    // Many zeros: little to download, much to write.
    QVERIFY(makeZip(catalogue.filePath(QStringLiteral("files/apps/BIG-1.zip")),
                    {{"BIG-1.exe", script, 0100755},
                     {"BIG-1-res/noise.bin", noise, 0100644},
                     {"BIG-1-res/zeros.bin", QByteArray(96 * 1024 * 1024, 0), 0100644}}));
    QVERIFY(startWithOneModel(catalogue, QStringLiteral("BIG-1"),
                              QStringLiteral("@ORIGIN@/files/apps/BIG-1.zip")));
    QVERIFY(m_server->setFault(QStringLiteral("slow /files/apps/BIG-1.zip 60 8192")));
    QTRY_COMPARE_WITH_TIMEOUT(m_window->modelButtonList().size(), 1, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"未检测到设备！"), kWait);
    auto* size = m_window->findChild<QLabel*>(QStringLiteral("label_download_size"));
    auto* bar = m_window->findChild<QProgressBar*>(QStringLiteral("QCheck_Bar"));
    QStringList sizes;
    QStringList titles;
    int busyTicks = 0;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (size->isVisible() && !size->text().isEmpty() && (sizes.isEmpty() || sizes.last() != size->text()))
            sizes << size->text();
        if (titles.isEmpty() || titles.last() != title())
            titles << title();
        if (title() == translated(u8"应用安装中") && bar->isVisible() && bar->maximum() == 0)
            ++busyTicks;
    });
    watch.start(5);

    QTest::mouseClick(button(0), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(launches().size(), 1, kWait);
    watch.stop();
    const QString total = QString::number(
        qRound(QFileInfo(catalogue.filePath(QStringLiteral("files/apps/BIG-1.zip"))).size() / 1024.0));
    // "12 KB / 196 KB" at first, then with the time left: "80 KB / 196 KB，剩余 0:01".
    const QRegularExpression sizeOnly(QStringLiteral("^\\d+ KB / %1 KB$").arg(total));
    const QRegularExpression withTime(QString::fromUtf8(u8"^\\d+ KB / %1 KB，剩余 \\d+:\\d\\d$").arg(total));
    QVERIFY2(!sizes.isEmpty() && sizes.first().contains(sizeOnly), qPrintable(sizes.join(" | ")));
    QVERIFY2(std::any_of(sizes.begin(), sizes.end(), [&](const QString& t) { return t.contains(withTime); }),
             qPrintable(sizes.join(" | ")));
    QVERIFY2(titles.contains(translated(u8"应用安装中")), qPrintable(titles.join(" | ")));
    QVERIFY2(busyTicks >= 2, qPrintable(QString::number(busyTicks)));
    const int unpacking = titles.indexOf(translated(u8"应用安装中"));
    QVERIFY(titles.indexOf(QString::fromUtf8(u8"应用下载完成")) < unpacking);
    QCOMPARE(launches().first().app, QStringLiteral("BIG-1"));
    QCOMPARE(QFileInfo(appFolderPath() + QStringLiteral("BIG-1-res/zeros.bin")).size(),
             qint64(96 * 1024 * 1024));
}

// A failed package download says what failed: the server's error, a server that does not answer
// or is not there, or no network. Each keeps its retry, which asks for the package again and, once
// the server serves it, installs and starts the application.
void TestMainWindowApps::packageFailuresSayWhatFailed_data() {
    QTest::addColumn<QString>("pcUrl");
    QTest::addColumn<QString>("fault"); // set on the reference server once the list is there
    QTest::addColumn<QString>("details");
    QTest::addColumn<bool>("mended"); // the fault is cleared before the retry
    const QString package = QStringLiteral("@ORIGIN@/files/apps/AUREL-200.zip");
    const QString serverError = QString::fromUtf8(u8"服务器返回错误，请稍后重试");
    const QString unreachable = QString::fromUtf8(u8"服务器无响应或拒绝连接，请稍后重试");
    QTest::newRow("HTTP 500") << package << "status /files/apps/AUREL-200.zip 500" << serverError << true;
    QTest::newRow("server does not answer")
        << package << "stall /files/apps/AUREL-200.zip" << unreachable << true;
    QTest::newRow("server down: nobody on the port")
        << QStringLiteral("https://127.0.0.1:%1/files/apps/AUREL-200.zip").arg(closedPort()) << QString()
        << unreachable << false;
    QTest::newRow("no network: the name does not resolve")
        << QStringLiteral("https://korvane-server.invalid/files/apps/AUREL-200.zip") << QString()
        << QString::fromUtf8(u8"网络不可用，请检查你的网络设置") << false;
}

void TestMainWindowApps::packageFailuresSayWhatFailed() {
    QFETCH(QString, pcUrl);
    QFETCH(QString, fault);
    QFETCH(QString, details);
    QFETCH(bool, mended);
    // A package the server never answers fails after the stall time-out.
    setNetTimeScale(0.05);
    QTemporaryDir catalogue;
    QVERIFY(startWithOneModel(catalogue, QStringLiteral("AUREL-200"), pcUrl));
    if (!fault.isEmpty())
        QVERIFY(m_server->setFault(fault));
    QTRY_COMPARE_WITH_TIMEOUT(m_window->modelButtonList().size(), 1, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"未检测到设备！"), kWait);
    auto* retry = m_window->findChild<QPushButton*>(QStringLiteral("QBtn_RetryLink"));

    QTest::mouseClick(button(0), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"应用下载失败"), kWait);
    QCOMPARE(this->details(), details);
    QVERIFY(retry->isVisibleTo(m_window.get()));
    QCOMPARE(retry->text(), QString::fromUtf8(u8"重试"));
    QVERIFY(button(0)->isEnabled());
    QVERIFY(launches().isEmpty());
    QCOMPARE(leftovers(), QStringList());

    if (mended)
        QVERIFY(m_server->clearFaults());
    QTest::mouseClick(retry, Qt::LeftButton);
    // Asked for again at once, without the model's button.
    QCOMPARE(title(), QString::fromUtf8(u8"应用下载中"));
    if (mended) {
        QTRY_COMPARE_WITH_TIMEOUT(launches().size(), 1, kWait);
        QCOMPARE(launches().first().app, QStringLiteral("AUREL-200"));
        QCOMPARE(launches().first().arguments.at(1), QStringLiteral("demo"));
        QTRY_COMPARE_WITH_TIMEOUT(leftovers(), QStringList(), kWait);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"应用下载失败"), kWait);
        QCOMPARE(this->details(), details);
        QVERIFY(retry->isVisibleTo(m_window.get()));
        QVERIFY(launches().isEmpty());
    }
}

QTEST_MAIN(TestMainWindowApps)
#include "tst_mainwindow_apps.moc"
