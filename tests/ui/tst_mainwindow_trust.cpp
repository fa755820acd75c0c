// The window against a server it cannot trust to answer well: replies that are not the expected
// JSON, stalls, packages that cannot be installed. The window runs on a private X server, so a
// click made while it waits on the network goes the way a user's does: through the X server into
// the event queue that a blocking download holds back.
#include "core/AppContext.h"
#include "device/link/BufDataProce.h"
#include "device/link/HID_UsbTool.h"
#include "device/link/LinkTimings.h"
#include "flows/WindowTimings.h"
#include "net/NetLimits.h"
#include "tests/support/Owners.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/support/RefServer.h"
#include "tests/support/WaitBound.h"
#include "tests/support/ZipBuilder.h"
#include "tests/ui/WindowTestWorld.h"
#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/UpdateResponder.h"
#include "ui/MainWindow.h"
#include "widgets/SetLanguage.h"
#include "widgets/myPushButton.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {
const int kWait = waitBound(30000);

QString appFolderPath() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
           QStringLiteral("/VEX_DSP_APP/");
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every path below folder with its contents, for before/after comparisons.
QMap<QString, QByteArray> snapshot(const QString& folder) {
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path),
                     QFileInfo(path).isFile() ? readAll(path) : "<folder>");
    }
    return files;
}

// Xvfb on a free display, started before the application object exists.
class PrivateXServer {
public:
    ~PrivateXServer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    bool start() {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            // The X server needs none of the emulated devices.
            ::unsetenv("LD_PRELOAD");
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", "1280x800x24",
                     "-nolisten", "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        pollfd waiting{fds[0], POLLIN, 0};
        char c = 0;
        while (::poll(&waiting, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.empty())
            return false;
        m_display = ":" + number;
        return true;
    }

    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};
} // namespace

class TestMainWindowTrust : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void stalledPictureLeavesTitleBarUsable();
    void collectionNotUsable_data();
    void collectionNotUsable();
    void packageThatCannotBeInstalled_data();
    void packageThatCannotBeInstalled();
    void stalledDownloadRecord();
    void closeDuringTheFirmwareUpdate_data();
    void closeDuringTheFirmwareUpdate();

private:
    void startWindow();
    QString title() const {
        return m_window->findChild<QLabel*>(QStringLiteral("label_check_nodevice"))->text();
    }
    QString details() const {
        return m_window->findChild<QLabel*>(QStringLiteral("label_nodevice_ties"))->text();
    }
    bool serveModels(const QJsonArray& models);

    QTemporaryDir m_catalogue;
    QTemporaryDir m_run;
    std::unique_ptr<RefServer> m_server;
    std::unique_ptr<Owners> m_owners; // outlives the window
    std::unique_ptr<MainWindow> m_window;
    // The system bus the window holds off the end of the session on, with a stand-in for logind.
    PrivateSystemBus m_bus;
    std::unique_ptr<devsim::DeviceSimulator> m_sim; // made by the cases that need a device
};

void TestMainWindowTrust::initTestCase() {
    setWindowTimeScale(0.2);
    // The sample catalogue, with room for packages of our own below files/.
    const QString sample = RefServer::sampleCatalogue();
    for (const QString& file : {QStringLiteral("collection.json"), QStringLiteral("firmware.json")})
        QVERIFY(QFile::copy(sample + QLatin1Char('/') + file, m_catalogue.filePath(file)));
    for (const QString& folder :
         {QStringLiteral("covers"), QStringLiteral("apps"), QStringLiteral("firmware")}) {
        QVERIFY(QDir().mkpath(m_catalogue.filePath(QStringLiteral("files/") + folder)));
        for (const QString& name : QDir(sample + QStringLiteral("/files/") + folder).entryList(QDir::Files))
            QVERIFY(QFile::copy(
                sample + QStringLiteral("/files/") + folder + QLatin1Char('/') + name,
                m_catalogue.filePath(QStringLiteral("files/") + folder + QLatin1Char('/') + name)));
    }
    RefServer::Options options;
    options.catalogue = m_catalogue.path();
    m_server = startProgramServer(options);
    QVERIFY(m_server);
    qputenv("KORVANE_MODEL_APP_LOG", QFile::encodeName(m_run.filePath(QStringLiteral("launches.log"))));
    QVERIFY2(m_bus.start(), qPrintable(m_bus.errorText()));
    // Before the window first uses the system bus, which the toolkit keeps for the process's life.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus.address().toLocal8Bit());
    QVERIFY2(m_bus.startLogind(), qPrintable(m_bus.errorText()));
}

void TestMainWindowTrust::init() {
    m_owners = std::make_unique<Owners>();
    SetLanguage::instance()->setLanguage(2);
    m_owners->app.languageCode = LanguageChinese;
    QSettings(productWord, jsonDataGroup).clear();
    QDir(appFolderPath()).removeRecursively();
    QFile::remove(m_run.filePath(QStringLiteral("launches.log")));
    QVERIFY(m_server->clearFaults());
    QVERIFY(m_server->setCollection(readAll(m_catalogue.filePath(QStringLiteral("collection.json")))));
}

void TestMainWindowTrust::cleanup() {
    m_window.reset();
    QVERIFY(m_server->clearFaults());
    setNetLimits(NetLimits());
    m_owners.reset();
}

void TestMainWindowTrust::startWindow() {
    m_window = std::make_unique<MainWindow>(m_owners->app, m_owners->link, m_owners->firmware);
    m_window->setQuestionBox([](const QString&, const QString&) { return false; });
    m_window->setNoticeBox([](const QString&, const QString&) {});
    m_window->show();
}

bool TestMainWindowTrust::serveModels(const QJsonArray& models) {
    const QJsonObject collection{
        {QStringLiteral("product"), QStringLiteral("KORVANE")},
        {QStringLiteral("appList"),
         QJsonArray{QJsonObject{{QStringLiteral("version"), QStringLiteral("V1.0.0")}}}},
        {QStringLiteral("macList"), models}};
    return m_server->setCollection(QJsonDocument(collection).toJson());
}

// A picture that stalls holds the window's clicks back for the stall time-out at most, and once
// for the whole list however many pictures the stalled server was to send.
void TestMainWindowTrust::stalledPictureLeavesTitleBarUsable() {
    setNetTimeScale(0.2);
    QVERIFY(m_server->setFault(QStringLiteral("stall /files/covers/* 100")));

    // The minimise button is clicked as soon as the window waits on the first picture.
    bool clicked = false;
    bool tookEffectWhileWaiting = false;
    QElapsedTimer sinceClick;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (clicked && m_window->isMinimized() && QThread::currentThread()->loopLevel() > 0)
            tookEffectWhileWaiting = true;
        if (clicked || !m_window || QThread::currentThread()->loopLevel() == 0 || !m_window->windowHandle() ||
            !m_window->windowHandle()->isExposed())
            return;
        auto* minimise = m_window->findChild<QWidget*>(QStringLiteral("QBtn_mini"));
        const QPoint centre = minimise->mapTo(m_window.get(), minimise->rect().center());
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"),
                           QString::number(m_window->winId()), QString::number(centre.x()),
                           QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1")});
        sinceClick.start();
        clicked = true;
    });
    watch.start(20);
    startWindow();
    QTRY_VERIFY_WITH_TIMEOUT(clicked, kWait);
    // Within the time-out (with room for a busy machine), not once per stalled picture.
    const int bound = netLimits().stallTimeoutMs * 3 / 2;
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isMinimized(), bound);
    const qint64 unresponsive = sinceClick.elapsed();
    watch.stop();
    qInfo() << "the click took effect after" << unresponsive << "ms (stall time-out"
            << netLimits().stallTimeoutMs << "ms, five pictures stalled)";
    // Clicks still wait while a picture is fetched, as they always did.
    QVERIFY(!tookEffectWhileWaiting);
    // The list is whole, on built-in pictures, while the server still stalls.
    QCOMPARE(m_window->modelButtonList().size(), 3);
    QVERIFY(QDir(appFolderPath() + QStringLiteral("image")).entryList(QDir::Files).isEmpty());
}

// A collection reply that is not the expected JSON is a failed request: the cached list, or the
// no-data label and the state that says what failed when there is none.
void TestMainWindowTrust::collectionNotUsable_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("cached");
    for (const char* fault : {"html", "deep-json PATH 100000", "no-data", "endless", "stall"}) {
        const QString command = QString::fromLatin1(fault).contains(QLatin1String("PATH"))
                                    ? QString::fromLatin1(fault)
                                    : QString::fromLatin1(fault) + QStringLiteral(" PATH");
        QTest::newRow(qPrintable(QStringLiteral("%1, cached list").arg(QLatin1String(fault))))
            << command << true;
        QTest::newRow(qPrintable(QStringLiteral("%1, no cache").arg(QLatin1String(fault))))
            << command << false;
    }
}

void TestMainWindowTrust::collectionNotUsable() {
    QFETCH(QString, fault);
    QFETCH(bool, cached);
    setNetTimeScale(0.05);
    if (cached) {
        const QByteArray list =
            R"([{"macName":"CACHED-1","mcuVersion":"C1"},{"macName":"CACHED-2","mcuVersion":"C2"}])";
        QSettings cache(productWord, jsonDataGroup);
        cache.setValue(QStringLiteral("datalist"), QString::fromUtf8(list));
        cache.setValue(QStringLiteral("md5sum"),
                       QString::fromLatin1(QCryptographicHash::hash(list, QCryptographicHash::Md5).toHex()));
    }
    QVERIFY(m_server->setFault(fault.replace(
        QStringLiteral("PATH"), m_server->apiPath(QStringLiteral("api/v1/machine/collectionInfo")))));
    startWindow();
    if (cached) {
        QTRY_COMPARE_WITH_TIMEOUT(m_window->modelButtonList().size(), 2, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"未检测到设备！"), kWait);
        QVERIFY(!m_window->findChild<QLabel*>(QStringLiteral("label_nodata"))->isVisible());
    } else {
        // A server that never answers is out of reach; one that answers nonsense is in error.
        const QString failed = fault.startsWith(QLatin1String("stall"))
                                   ? QString::fromUtf8(u8"无法连接服务器")
                                   : QString::fromUtf8(u8"服务器出错");
        QTRY_COMPARE_WITH_TIMEOUT(title(), failed, kWait);
        QVERIFY(m_window->findChild<QLabel*>(QStringLiteral("label_nodata"))->isVisible());
        QVERIFY(m_window->modelButtonList().isEmpty());
    }
}

// A package that arrives but cannot be installed says so, in the interface language, without
// blaming the network, and leaves the application folder as it was.
void TestMainWindowTrust::packageThatCannotBeInstalled_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("details");
    QTest::newRow("Chinese") << 2 << QString::fromUtf8(u8"应用安装失败")
                             << QString::fromUtf8(u8"应用安装包无法安装，请联系服务商");
    QTest::newRow("English")
        << 1 << "App installation failed"
        << "The application package cannot be installed. Please contact the service provider.";
    QTest::newRow("Spanish") << 3 << QString::fromUtf8(u8"Error al instalar la aplicación")
                             << QString::fromUtf8(
                                    u8"El paquete de la aplicación no se puede instalar. Póngase en "
                                    u8"contacto con el proveedor del servicio.");
}

void TestMainWindowTrust::packageThatCannotBeInstalled() {
    QFETCH(int, language);
    QFETCH(QString, title);
    QFETCH(QString, details);
    SetLanguage::instance()->setLanguage(language);
    m_owners->app.languageCode = language;
    // A whole package but for its last entry, whose data holds more than its header announces.
    const QString package = m_catalogue.filePath(QStringLiteral("files/apps/LIAR-1.zip"));
    QVERIFY(makeZip(package, {{"LIAR-1.exe", "#!/bin/sh\nexit 0\n", S_IFREG | 0755},
                              {"LIAR-1-res/data.bin", QByteArray(4 * 1024 * 1024, '\0'), S_IFREG | 0644}}));
    QByteArray bytes = readAll(package);
    const QByteArray name = "LIAR-1-res/data.bin";
    for (const auto& header :
         {std::make_pair(QByteArray("PK\x03\x04", 4), 22), std::make_pair(QByteArray("PK\x01\x02", 4), 24)}) {
        for (int at = bytes.indexOf(header.first); at >= 0; at = bytes.indexOf(header.first, at + 4)) {
            const int nameAt = at + (header.second == 22 ? 30 : 46);
            if (bytes.mid(nameAt, name.size()) == name)
                bytes.replace(at + header.second, 4, QByteArray("\x10\x00\x00\x00", 4));
        }
    }
    QFile rewrite(package);
    QVERIFY(rewrite.open(QIODevice::WriteOnly));
    rewrite.write(bytes);
    rewrite.close();
    QVERIFY(serveModels(
        QJsonArray{QJsonObject{{QStringLiteral("macName"), QStringLiteral("LIAR-1")},
                               {QStringLiteral("mcuVersion"), QStringLiteral("LIA0001")},
                               {QStringLiteral("pcUrl"), QStringLiteral("@ORIGIN@/files/apps/LIAR-1.zip")},
                               {QStringLiteral("version"), QStringLiteral("V1.0.0")}}}));
    // What the user had installed before.
    QVERIFY(QDir().mkpath(appFolderPath() + QStringLiteral("image")));
    QVERIFY(QDir().mkpath(appFolderPath() + QStringLiteral("LIAR-1-res")));
    QFile previous(appFolderPath() + QStringLiteral("LIAR-1-res/data.bin"));
    QVERIFY(previous.open(QIODevice::WriteOnly));
    previous.write("previous data");
    previous.close();
    const QMap<QString, QByteArray> before = snapshot(appFolderPath());

    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(m_window->modelButtonList().size(), 1, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(this->title(), QCoreApplication::translate("MainWindow", u8"未检测到设备！"),
                              kWait);
    QTest::mouseClick(m_window->modelButtonList().first(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(this->title(), title, kWait);
    QCOMPARE(this->details(), details);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->modelButtonList().first()->isEnabled(), kWait);
    // Nothing of the package stays either: another try downloads it anew.
    QCOMPARE(snapshot(appFolderPath()), before);
    QFile::remove(package);
}

// A download record the server never answers holds the installation back for the stall time-out
// only: the package is unpacked and the application starts.
void TestMainWindowTrust::stalledDownloadRecord() {
    setNetTimeScale(0.05);
    QVERIFY(m_server->setFault(QStringLiteral("stall ") +
                               m_server->apiPath(QStringLiteral("api/v1/machine/saveDownloadLog"))));
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(m_window->modelButtonList().size(), 3, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"未检测到设备！"), kWait);
    QTest::mouseClick(m_window->modelButtonList().at(2), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(readAll(m_run.filePath(QStringLiteral("launches.log"))).startsWith("CASSIA-8\n"),
                             kWait);
    QVERIFY(QFileInfo(appFolderPath() + QStringLiteral("CASSIA-8.exe")).isExecutable());
}

// Quitting while the firmware is written asks first, in the interface language; the answer No keeps
// the transfer running to its end, Yes quits. The end of the session is held off while it runs.
void TestMainWindowTrust::closeDuringTheFirmwareUpdate_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("how"); // "button", "window" (Alt+F4, the window manager's close), "both"
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("why");
    QTest::newRow("Chinese, declined twice, the transfer completes")
        << 2 << "both" << false
        << QString::fromUtf8(u8"设备固件正在更新，现在退出会中断更新，设备可能因此无法正常工作。仍要退出吗？")
        << QString::fromUtf8(u8"正在更新设备固件，请勿关机或注销");
    QTest::newRow("English, close button confirmed")
        << 1 << "button" << true
        << "The device firmware is being updated. Quitting now interrupts the update, and the device may "
           "then no longer work. Quit anyway?"
        << "Updating the device firmware: please do not shut down or log off";
    QTest::newRow("Spanish, Alt+F4 confirmed")
        << 3 << "window" << true
        << QString::fromUtf8(u8"Se está actualizando el firmware del dispositivo. Si sale ahora, la "
                             u8"actualización se interrumpirá y es posible que el dispositivo deje de "
                             u8"funcionar. ¿Desea salir de todos modos?")
        << QString::fromUtf8(
               u8"Actualizando el firmware del dispositivo: no apague el equipo ni cierre la sesión");
}

void TestMainWindowTrust::closeDuringTheFirmwareUpdate() {
    QFETCH(int, language);
    QFETCH(QString, how);
    QFETCH(bool, confirmed);
    QFETCH(QString, question);
    QFETCH(QString, why);
    if (!m_sim)
        m_sim = std::make_unique<devsim::DeviceSimulator>();
    QVERIFY2(m_sim->isReady(), qPrintable(m_sim->errorText()));
    auto unplug = qScopeGuard([this] {
        m_window.reset();
        m_owners.reset(); // waits for the link thread
        unplugAllDevices(*m_sim, kWait);
        setLinkTimings(LinkTimings());
    });
    SetLanguage::instance()->setLanguage(language);
    m_owners->app.languageCode = language;
    devsim::DeviceOptions options;
    options.versionText = QStringLiteral("BOR4101V100");
    devsim::UpdateResponder responder(*m_sim, m_sim->addDevice(options));
    // The emulated device is back from its reset at once: the link re-opens it after 800 ms.
    LinkTimings quick;
    quick.reOpenWaitMs = 800;
    setLinkTimings(quick);
    responder.setRestartDownMs(200);

    startWindow();
    QStringList asked;
    m_window->setQuestionBox([&asked, confirmed](const QString& title, const QString& text) {
        asked << title + QLatin1Char('\n') + text;
        return confirmed;
    });
    QTRY_COMPARE_WITH_TIMEOUT(
        title(), QCoreApplication::translate("MainWindow", u8"发现%1设备固件").arg("BORIN-410"), kWait);
    const int before = m_bus.inhibitRequests().size();
    QTest::mouseClick(m_window->findChild<QPushButton*>(QStringLiteral("QBtn_upgrade")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(responder.acknowledged() > 2, kWait);
    const QString request = QStringLiteral("shutdown:sleep|KORVANE|") + why + QStringLiteral("|block");
    QTRY_COMPARE_WITH_TIMEOUT(m_bus.inhibitRequests().mid(before),
                              QStringList{request + QStringLiteral("|held")}, kWait);

    // Run as the program runs, in the application's event loop, which the window ends when it quits;
    // otherwise the case ends it once the transfer has completed.
    QTimer::singleShot(0, this, [this, how] {
        if (how != QLatin1String("window"))
            QTest::mouseClick(m_window->findChild<QPushButton*>(QStringLiteral("QBtn_Close")),
                              Qt::LeftButton);
        if (how != QLatin1String("button"))
            m_window->close();
    });
    QTimer completed;
    connect(&completed, &QTimer::timeout, this, [&responder] {
        if (responder.finished())
            QCoreApplication::exit(1);
    });
    completed.start(50);
    QTimer::singleShot(120000, this, [] { QCoreApplication::exit(2); });
    const int code = QApplication::exec();
    completed.stop();

    const QString prompt = QCoreApplication::translate("MainWindow", u8"提示");
    const QString expected = prompt + QLatin1Char('\n') + question;
    const QStringList expectedAsked =
        how == QLatin1String("both") ? QStringList{expected, expected} : QStringList{expected};
    QCOMPARE(asked, expectedAsked);
    if (confirmed) {
        QCOMPARE(code, 0); // the program's own quit
        QVERIFY(!responder.finished());
        // The program ends with the window: so does the hold.
        m_window.reset();
    } else {
        QCOMPARE(code, 1);
        QVERIFY(m_window->isVisible());
        QVERIFY(responder.rebuild().errors.isEmpty());
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_bus.inhibitRequests().mid(before),
                              QStringList{request + QStringLiteral("|released")}, kWait);
}

int main(int argc, char** argv) {
    // The window goes on a private X server of its own, started before the application.
    PrivateXServer x;
    if (!x.start()) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    ::setenv("DISPLAY", x.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    TestMainWindowTrust test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow_trust.moc"
