// The main window's flows against the real parts: the device simulator on an emulated USB bus and
// the reference server over HTTPS on 127.0.0.1.
#include "core/AppContext.h"
#include "device/link/BufDataProce.h"
#include "device/link/HID_UsbTool.h"
#include "device/link/LinkTimings.h"
#include "flows/WindowTimings.h"
#include "net/CheckUpgrade.h"
#include "net/ServerSettings.h"
#include "tests/support/Owners.h"
#include "tests/support/RefServer.h"
#include "tests/support/WaitBound.h"
#include "tests/ui/WindowTestWorld.h"
#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/UpdateResponder.h"
#include "ui/MainWindow.h"
#include "widgets/SetLanguage.h"
#include "widgets/myPushButton.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
const int kWait = waitBound(20000);

QString translated(const char* source) {
    return QCoreApplication::translate("MainWindow", source);
}

// A catalogue folder written by the test, with the sample's cover pictures.
class Catalogue {
public:
    explicit Catalogue(const QJsonArray& macList) {
        QDir().mkpath(m_dir.filePath(QStringLiteral("files/covers")));
        const QDir covers(RefServer::sampleCatalogue() + QStringLiteral("/files/covers"));
        for (const QString& name : covers.entryList(QDir::Files))
            QFile::copy(covers.filePath(name), m_dir.filePath(QStringLiteral("files/covers/") + name));
        const QJsonObject collection{
            {QStringLiteral("product"), QStringLiteral("KORVANE")},
            {QStringLiteral("appList"),
             QJsonArray{QJsonObject{{QStringLiteral("version"), QStringLiteral("V1.0.0")}}}},
            {QStringLiteral("macList"), macList}};
        write(QStringLiteral("collection.json"), QJsonDocument(collection).toJson());
        write(QStringLiteral("firmware.json"), "[]");
    }
    QString path() const { return m_dir.path(); }

private:
    void write(const QString& name, const QByteArray& bytes) {
        QFile file(m_dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }
    QTemporaryDir m_dir;
};

// Warnings of the program's own categories, kept while an instance lives.
class WarningLog {
public:
    WarningLog() {
        s_current = this;
        m_previous = qInstallMessageHandler(&WarningLog::handle);
    }
    ~WarningLog() {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QStringList lines() const { return m_lines; }
    bool contains(const QString& part) const {
        return std::any_of(m_lines.begin(), m_lines.end(),
                           [&](const QString& l) { return l.contains(part); });
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (s_current && type == QtWarningMsg && QByteArray(context.category).startsWith("korvane."))
            s_current->m_lines << text;
        if (s_current && s_current->m_previous)
            s_current->m_previous(type, context, text);
    }
    static WarningLog* s_current;
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};
WarningLog* WarningLog::s_current = nullptr;

// Drops (or gives back) this thread's power to open files whatever their modes, when it has it:
// a root test run then meets a node it may not open as any user would. Only this thread's set
// changes; the simulator's thread keeps its own.
void setFileOverride(bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return;
    const quint32 bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    if (on)
        data[0].effective |= data[0].permitted & bits;
    else
        data[0].effective &= ~bits;
    syscall(SYS_capset, &header, data);
}

// A mouse click that waits in the event queue, as a click made during a blocking call does.
void postClick(QWidget* widget) {
    const QPoint at = widget->rect().center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        QCoreApplication::postEvent(
            widget, new QMouseEvent(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                    Qt::NoModifier));
}

// Update frames each simulated device has received.
QMap<int, int> updateFramesByDevice(const devsim::DeviceSimulator& sim) {
    QMap<int, int> counts;
    for (const devsim::ReceivedFrame& f : sim.receivedFrames())
        if (f.frame.valid && devsim::UpdateResponder::isUpdateCommand(f.frame.command))
            ++counts[f.device];
    return counts;
}

QJsonObject model(const QString& name, const QString& mcu, const QJsonArray& covers = QJsonArray()) {
    QJsonObject object{{QStringLiteral("macName"), name},
                       {QStringLiteral("mcuVersion"), mcu},
                       {QStringLiteral("pcUrl"),
                        QString(QStringLiteral("@ORIGIN@/files/apps/") + name + QStringLiteral(".zip"))}};
    if (!covers.isEmpty())
        object.insert(QStringLiteral("pcCoverUrl"), covers);
    return object;
}

// An emulated device is back from its reset within a few hundred milliseconds: the link re-opens it
// after 800 ms instead of the design's 13.5 s. For cases that do not check the restart's length.
void useQuickRestarts(devsim::UpdateResponder& responder) {
    LinkTimings fast;
    fast.reOpenWaitMs = 800;
    setLinkTimings(fast);
    responder.setRestartDownMs(200);
}
} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void states_data();
    void states();
    void noDeviceThenRetry();
    void identifiesDeviceAndAsksForFirmware_data();
    void identifiesDeviceAndAsksForFirmware();
    void hotPlug();
    void hotPlugWhileTheListBuilds();
    void replugDuringIdentification_data();
    void replugDuringIdentification();
    void ownUpdateQuestionHoldsDetection();
    void nextDeviceAfterUnsupported_data();
    void nextDeviceAfterUnsupported();
    void cacheRoundTrip();
    void secondCollectionReplyReplacesButtons();
    void coverPictures();
    void modelButtonClick();
    void firmwareUpdateFailures_data();
    void firmwareUpdateFailures();
    void firmwareOfferDeclined();
    void firmwareUpdateThroughTheWindow_data();
    void firmwareUpdateThroughTheWindow();
    void firmwareGoesToTheOfferedDevice_data();
    void firmwareGoesToTheOfferedDevice();
    void anotherDeviceOnTheNodeDuringTheRestart_data();
    void anotherDeviceOnTheNodeDuringTheRestart();
    void flashedDeviceIdentifiedAfterTheUpdate();
    void restartWaitsAreSaid_data();
    void restartWaitsAreSaid();
    void clicksDuringTheFirmwareDownload();
    void deviceThatCannotBeOpened_data();
    void deviceThatCannotBeOpened();
    void updaterThatCannotStart();

private:
    bool startServer(const RefServer::Options& options = RefServer::Options());
    void startWindow();
    QString title() const { return label("label_check_nodevice")->text(); }
    QString details() const { return label("label_nodevice_ties")->text(); }
    QLabel* label(const char* name) const { return m_window->findChild<QLabel*>(QLatin1String(name)); }
    QWidget* widget(const char* name) const { return m_window->findChild<QWidget*>(QLatin1String(name)); }
    bool shown(const char* name) const { return widget(name)->isVisibleTo(m_window.get()); }

    std::unique_ptr<devsim::DeviceSimulator> m_sim;
    std::unique_ptr<RefServer> m_server;
    std::unique_ptr<Owners> m_owners; // outlives the window
    std::unique_ptr<MainWindow> m_window;
};

void TestMainWindow::initTestCase() {
    setWindowTimeScale(0.2);
    // The application launch that follows the detection-successful state has its own suite
    // (tst_mainwindow_apps); here the window stays in the state it reached.
    WindowTimings timings = windowTimings();
    timings.launchDelayMs = 3600 * 1000;
    timings.updatedShownMs = 3600 * 1000;
    setWindowTimings(timings);
    m_sim = std::make_unique<devsim::DeviceSimulator>();
    QVERIFY2(m_sim->isReady(), qPrintable(m_sim->errorText()));
}

void TestMainWindow::init() {
    m_owners = std::make_unique<Owners>();
    SetLanguage::instance()->setLanguage(2);
    m_owners->app.languageCode = LanguageChinese;
    QSettings(productWord, jsonDataGroup).clear();
    QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/VEX_DSP_APP"))
        .removeRecursively();
}

void TestMainWindow::cleanup() {
    m_window.reset();
    m_server.reset();
    // Waits for the closed window's link thread, which ends on its own.
    m_owners.reset();
    const bool unplugged = unplugAllDevices(*m_sim, kWait);
    // A case that failed early may have left its own; changed only once no link thread reads them.
    setLinkTimings(LinkTimings());
    QVERIFY(unplugged);
}

bool TestMainWindow::startServer(const RefServer::Options& options) {
    m_server = startProgramServer(options);
    return m_server != nullptr;
}

void TestMainWindow::startWindow() {
    m_window = std::make_unique<MainWindow>(m_owners->app, m_owners->link, m_owners->firmware);
    m_window->show();
}

void TestMainWindow::states_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("details"); // empty: the line is hidden
    QTest::addColumn<QString>("retry");   // empty: the button is hidden
    QTest::addColumn<bool>("bar");
    QTest::addColumn<bool>("firmwareButtons");

    struct Row {
        int state;
        const char* title;
        const char* details;
        const char* retry;
        bool bar;
        bool firmware;
    };
    // "%1" is the current model, "DSP-9"; the notes are the firmware notes set below.
    const Row rows[] = {
        {0, u8"未检测到设备！", u8"请确保设备已经使用USB线连接到电脑", u8"重试", false, false},
        {1, u8"正在检测设备", nullptr, nullptr, true, false},
        {2, u8"检测成功", "*detected", nullptr, false, false},
        {12, u8"应用启动失败", nullptr, nullptr, false, false},
        {13, u8"当前设备型号为%1", nullptr, u8"重新检测", false, false},
        {15, u8"设备不支持", nullptr, u8"重新检测", false, false},
        {16, "", u8"应用启动中，请稍后", nullptr, false, false},
        {17, u8"应用下载失败", u8"网络不可用，请检查你的网络设置", nullptr, false, false},
        {18, u8"应用下载中", u8"应用%1正在下载，请勿关闭窗口", nullptr, true, false},
        {19, u8"应用下载完成", nullptr, nullptr, false, false},
        {20, u8"无应用", u8"请检查网络或者联系服务商", nullptr, false, false},
        {21, u8"发现%1设备固件", "*notes", nullptr, false, true},
        {22, u8"固件更新失败", u8"正在退出固件更新，进入%1应用", nullptr, false, false},
        {23, u8"%1固件更新", u8"设备固件更新中，请勿关闭", nullptr, true, false},
        {24, u8"无法打开设备", u8"没有读写设备的权限，请按提示安装设备规则", u8"重试", false, false},
        {25, u8"设备被占用", u8"另一个程序正在使用设备，请关闭该程序后重试", u8"重试", false, false},
        {26, u8"固件更新失败", u8"固件更新未完成，请重新连接设备后重试", u8"重试", false, false},
        // A restart wait whose deadline has passed counts down to 0.
        {27, u8"%1固件更新", "*countdown", nullptr, true, false},
        {28, u8"设备固件更新完成，请稍后", "*countdown", nullptr, true, false},
        {29, u8"设备未重新连接", u8"请检查设备的USB连接后重试", u8"重试", false, false},
    };
    for (int language : {1, 2, 3}) {
        SetLanguage::instance()->setLanguage(language);
        auto text = [](const char* source) {
            if (!source || !*source)
                return QString();
            const QString shown = translated(source);
            return shown.contains(QLatin1String("%1")) ? shown.arg(QStringLiteral("DSP-9")) : shown;
        };
        for (const Row& row : rows) {
            QString details = text(row.details);
            if (row.details && QLatin1String(row.details) == QLatin1String("*detected"))
                details =
                    translated(u8"设备型号") + QStringLiteral("DSP-9") + translated(u8"应用启动中，请稍后");
            else if (row.details && QLatin1String(row.details) == QLatin1String("*countdown"))
                details = translated(u8"设备正在重启，最多还需%1秒").arg(0);
            else if (row.details && QLatin1String(row.details) == QLatin1String("*notes"))
                details = QStringLiteral("notes of the offer");
            QTest::addRow("lang %d state %d", language, row.state)
                << language << row.state << text(row.title) << details << text(row.retry) << row.bar
                << row.firmware;
        }
    }
    SetLanguage::instance()->setLanguage(2);
}

void TestMainWindow::states() {
    QFETCH(int, language);
    QFETCH(int, state);
    QFETCH(QString, title);
    QFETCH(QString, details);
    QFETCH(QString, retry);
    QFETCH(bool, bar);
    QFETCH(bool, firmwareButtons);

    // No server: the window stays where the test puts it.
    qputenv("KORVANE_SERVER_URL", "https://127.0.0.1:9/");
    loadServerSettings();
    SetLanguage::instance()->setLanguage(language);
    ModelInfo info;
    info.macName = QStringLiteral("DSP-9");
    m_owners->app.modelList = {ModelInfo(), info};
    m_owners->app.modelIndex = 1;
    startWindow();
    m_window->setFirmwareNotes(QStringLiteral("notes of the offer"));

    // Hidden parts from an earlier state must not linger.
    m_window->SetUIState(0);
    m_window->SetUIState(21);
    m_window->SetUIState(state);
    QCOMPARE(title, this->title());
    QCOMPARE(shown("label_nodevice_ties"), !details.isEmpty());
    if (!details.isEmpty())
        QCOMPARE(this->details(), details);
    QCOMPARE(shown("QBtn_RetryLink"), !retry.isEmpty());
    if (!retry.isEmpty())
        QCOMPARE(m_window->findChild<QPushButton*>(QStringLiteral("QBtn_RetryLink"))->text(), retry);
    QCOMPARE(shown("QCheck_Bar"), bar);
    QCOMPARE(shown("widget_fireware"), firmwareButtons);
}

void TestMainWindow::noDeviceThenRetry() {
    QVERIFY(startServer());
    startWindow();
    QCOMPARE(title(), QString::fromUtf8(u8"正在检测设备"));
    QVERIFY(shown("QCheck_Bar"));

    QTRY_COMPARE_WITH_TIMEOUT(m_window->modelButtonList().size(), 3, kWait);
    QCOMPARE(m_owners->app.modelList.size(), 3);
    QVERIFY(!shown("label_nodata"));
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"未检测到设备！"), kWait);
    QVERIFY(shown("QBtn_RetryLink"));
    QCOMPARE(m_window->findChild<QPushButton*>(QStringLiteral("QBtn_RetryLink"))->text(),
             QString::fromUtf8(u8"重试"));

    // Retry: detecting at once, then the attempt after the connection delay.
    QTest::mouseClick(m_window->findChild<QPushButton*>(QStringLiteral("QBtn_RetryLink")), Qt::LeftButton);
    QCOMPARE(title(), QString::fromUtf8(u8"正在检测设备"));
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"未检测到设备！"), kWait);
}

void TestMainWindow::identifiesDeviceAndAsksForFirmware_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("offer");
    QTest::addColumn<QString>("versions"); // the offer's first detail line
    QTest::newRow("no offer") << "BOR4101V200"
                              << "BORIN-410" << false << QString();
    QTest::newRow("offer") << "AUR2001V100"
                           << "AUREL-200" << true
                           << QString::fromUtf8(u8"当前版本AUR2001V100 → 新版本AUR2001V110");
    // The server's offer need not name its version: the device's own is still said.
    QTest::newRow("offer naming no version")
        << "AUR2001V100"
        << "AUREL-200" << true << QString::fromUtf8(u8"当前版本AUR2001V100");
}

void TestMainWindow::identifiesDeviceAndAsksForFirmware() {
    QFETCH(QString, version);
    QFETCH(QString, model);
    QFETCH(bool, offer);
    QFETCH(QString, versions);
    QVERIFY(startServer());
    if (QByteArray(QTest::currentDataTag()) == "offer naming no version")
        QVERIFY(m_server->setFirmwareOffers(R"([{"macName":"AUREL-200","fromVersions":"*",
            "firmwareUrl":"@ORIGIN@/files/firmware/AUREL-200_V110.bin",
            "updateLog":[{"lang":"zh","log":"固件 AUR2001V110：改善音量控制。"}]}])"));
    devsim::DeviceOptions options;
    options.versionText = version;
    QVERIFY(m_sim->addDevice(options) >= 0);
    startWindow();

    QTRY_VERIFY_WITH_TIMEOUT(!m_server->posts().isEmpty(), kWait);
    const RefServer::Post post = m_server->posts().first();
    QCOMPARE(post.path, m_server->apiPath(QStringLiteral("api/v2/machine/pcFirmwareInfo")));
    QCOMPARE(post.body, QStringLiteral("macName=%1&firmwareVersion=%2&type=1").arg(model, version).toUtf8());
    QCOMPARE(m_owners->app.modelList.at(m_owners->app.modelIndex).macName, model);

    if (offer) {
        QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"发现%1设备固件").arg(model), kWait);
        QCOMPARE(details(), versions + QString::fromUtf8(u8"\n固件 AUR2001V110：改善音量控制。"));
        QVERIFY(shown("widget_fireware"));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"检测成功"), kWait);
        QCOMPARE(details(),
                 QString::fromUtf8(u8"设备型号") + model + QString::fromUtf8(u8"应用启动中，请稍后"));
    }
    // The link is dropped once the device is identified.
    QTRY_VERIFY_WITH_TIMEOUT(!m_owners->link.linkActive, kWait);
    QVERIFY(!m_owners->link.deviceOpen);
}

void TestMainWindow::hotPlug() {
    QVERIFY(startServer());
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"未检测到设备！"), kWait);

    // Plugged in while the no-device state shows: detected without a click.
    devsim::DeviceOptions options;
    options.versionText = QStringLiteral("BOR4101V200");
    const int device = m_sim->addDevice(options);
    QVERIFY(device >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"检测成功"), kWait);

    // The detected device leaves: the no-device state.
    QVERIFY(m_sim->unplug(device));
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"未检测到设备！"), kWait);
    QVERIFY(shown("QBtn_RetryLink"));
}

// Cover pictures download in nested event loops while the list is built; a device plugged in then
// must not be asked for its version before the list is complete, since the link reads the list.
void TestMainWindow::hotPlugWhileTheListBuilds() {
    QVERIFY(startServer());
    QVERIFY(m_server->setFault(QStringLiteral("slow /files/covers/aurel-200-normal.png 300 256")));
    devsim::DeviceOptions options;
    options.versionText = QStringLiteral("CAS0801V100"); // the last model of the list
    const int device = m_sim->addDevice(options);
    QVERIFY(device >= 0);
    m_sim->clearReceivedFrames();

    // Runs inside the list's nested download loop as well as outside it.
    bool replugged = false;
    bool askedEarly = false;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        if (m_owners->app.modelList.size() < 3 && !m_sim->receivedFrames().isEmpty())
            askedEarly = true;
        if (!replugged && m_owners->app.modelList.size() == 1) {
            replugged = true;
            m_sim->unplug(device);
            m_sim->plug(device);
        }
    });
    watcher.start(5);
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"检测成功"), kWait);
    QVERIFY(replugged);
    QVERIFY(!askedEarly);
    QCOMPARE(m_owners->app.modelList.at(m_owners->app.modelIndex).macName, QStringLiteral("CASSIA-8"));
}

// The device being identified leaves while its version is read, and comes back at once or another
// takes its place: the window ends with the device that is there, not at "no device" or "not supported".
void TestMainWindow::replugDuringIdentification_data() {
    QTest::addColumn<int>("downMs"); // the same device back after this long; -1: another one instead
    QTest::addColumn<QString>("model");
    QTest::newRow("back at once") << 0 << "BORIN-410";
    QTest::newRow("back after 300 ms") << 300 << "BORIN-410";
    QTest::newRow("another device instead") << -1 << "CASSIA-8";
}

void TestMainWindow::replugDuringIdentification() {
    QFETCH(int, downMs);
    QFETCH(QString, model);
    devsim::DeviceOptions options;
    options.versionText = QStringLiteral("BOR4101V200"); // no firmware offered: detection-successful
    const int device = m_sim->addDevice(options);
    QVERIFY(device >= 0);
    // The first reply comes late, well within the link's wait: the device leaves while it is awaited.
    m_sim->setLateReplyMs(device, 3000);
    m_sim->setFault(device, devsim::Fault::LateReply, 1);
    m_sim->clearReceivedFrames();
    QVERIFY(startServer());
    startWindow();
    QTRY_VERIFY_WITH_TIMEOUT(!m_sim->receivedFrames().isEmpty(), kWait);
    QVERIFY(m_owners->link.linkActive);
    const int postsBefore = m_server->posts().size();

    if (downMs >= 0) {
        QVERIFY(m_sim->restart(device, downMs));
    } else {
        QVERIFY(m_sim->unplug(device));
        devsim::DeviceOptions other;
        other.versionText = QStringLiteral("CAS0801V100");
        QVERIFY(m_sim->addDevice(other) >= 0);
    }
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"检测成功"), kWait);
    QCOMPARE(m_owners->app.modelList.at(m_owners->app.modelIndex).macName, model);
    // And it stays so, detected once: the departure's delayed detection does not follow the one its
    // return started (it would read the device and ask the server once more, and say so again).
    QTest::qWait(2 * windowTimings().connectDelayMs);
    QCOMPARE(title(), QString::fromUtf8(u8"检测成功"));
    QStringList queries;
    for (const RefServer::Post& post : m_server->posts().mid(postsBefore))
        if (post.path.endsWith(QStringLiteral("pcFirmwareInfo")))
            queries << QString::fromUtf8(post.body);
    QVERIFY2(queries.size() == 1, qPrintable(queries.join(QLatin1Char('\n'))));
}

// While the program's own update is being asked about, the detection that follows the list waits;
// No lets it go on.
void TestMainWindow::ownUpdateQuestionHoldsDetection() {
    devsim::DeviceOptions options;
    options.versionText = QStringLiteral("BOR4101V200");
    QVERIFY(m_sim->addDevice(options) >= 0);
    QVERIFY(startServer());
    QVERIFY(m_server->setAppVersion(QStringLiteral("V2.0.0")));
    m_window = std::make_unique<MainWindow>(m_owners->app, m_owners->link, m_owners->firmware);
    int asked = 0;
    int framesWhileAsked = -1;
    m_window->upgradeClient()->setQuestionBox([&](const QString&, const QString&) {
        ++asked;
        m_sim->clearReceivedFrames();
        // Well past the moment the finished list would start a detection.
        QTest::qWait(5 * windowTimings().listBuiltDelayMs);
        framesWhileAsked = m_sim->receivedFrames().size();
        return false;
    });
    m_window->show();
    QTRY_COMPARE_WITH_TIMEOUT(asked, 1, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"检测成功"), kWait);
    QCOMPARE(framesWhileAsked, 0);
}

void TestMainWindow::nextDeviceAfterUnsupported_data() {
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("title");
    QTest::newRow("second supported") << "BOR4101V200" << QString::fromUtf8(u8"检测成功");
    QTest::newRow("both unsupported") << "ZZZ9999V100" << QString::fromUtf8(u8"设备不支持");
}

void TestMainWindow::nextDeviceAfterUnsupported() {
    QFETCH(QString, second);
    QFETCH(QString, title);
    devsim::DeviceOptions unsupported;
    unsupported.versionText = QStringLiteral("XYZ0000V100");
    devsim::DeviceOptions other;
    other.versionText = second;
    const int first = m_sim->addDevice(unsupported);
    const int next = m_sim->addDevice(other);
    QVERIFY(first >= 0 && next >= 0);
    QVERIFY(startServer());
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(this->title(), title, kWait);
    // Both devices were asked for their version.
    int asked[2] = {0, 0};
    for (const devsim::ReceivedFrame& f : m_sim->receivedFrames())
        if (f.device == first || f.device == next)
            ++asked[f.device == first ? 0 : 1];
    QVERIFY(asked[0] > 0);
    QVERIFY(asked[1] > 0);
    m_sim->clearReceivedFrames();
}

void TestMainWindow::cacheRoundTrip() {
    QVERIFY(startServer());
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(m_window->modelButtonList().size(), 3, kWait);
    QSettings cache(productWord, jsonDataGroup);
    const QString list = cache.value(QStringLiteral("datalist")).toString();
    const QString digest = cache.value(QStringLiteral("md5sum")).toString();
    QVERIFY(list.contains(QStringLiteral("AUREL-200")));
    QCOMPARE(digest,
             QString::fromLatin1(QCryptographicHash::hash(list.toUtf8(), QCryptographicHash::Md5).toHex()));
    QVERIFY(!list.contains(QLatin1Char('\n')));
    m_window.reset();

    // Unchanged list: not rewritten (a marker in the stored text would be replaced otherwise).
    cache.setValue(QStringLiteral("datalist"), QString(list + QStringLiteral(" ")));
    cache.sync();
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(m_window->modelButtonList().size(), 3, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->upgradeClient()->macList().isEmpty(), kWait);
    cache.sync();
    QCOMPARE(cache.value(QStringLiteral("datalist")).toString(), list + QStringLiteral(" "));
    m_window.reset();
    cache.setValue(QStringLiteral("datalist"), list);
    cache.sync();

    // Without the server: the same column from the cache, and the cache stays as it was.
    m_server.reset();
    qputenv("KORVANE_SERVER_URL", "https://127.0.0.1:9/");
    loadServerSettings();
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(m_window->modelButtonList().size(), 3, kWait);
    QStringList names;
    for (const ModelInfo& m : qAsConst(m_owners->app.modelList))
        names << m.macName;
    QCOMPARE(names, QStringList({QStringLiteral("AUREL-200"), QStringLiteral("BORIN-410"),
                                 QStringLiteral("CASSIA-8")}));
    cache.sync();
    QCOMPARE(cache.value(QStringLiteral("md5sum")).toString(), digest);
}

void TestMainWindow::secondCollectionReplyReplacesButtons() {
    QVERIFY(startServer());
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(m_window->modelButtonList().size(), 3, kWait);
    const int buttonsBefore = m_window->findChildren<myPushButton*>().size();
    QSignalSpy built(m_window->upgradeClient(), &CheckUpgrade::loadOver);
    m_window->upgradeClient()->queryCollectionInfo();
    QTRY_COMPARE_WITH_TIMEOUT(built.count(), 1, kWait);
    // One set, all of it in the column (a second set used to be added, loose on the window).
    QCOMPARE(m_window->modelButtonList().size(), 3);
    QWidget* column = m_window->findChild<QWidget*>(QStringLiteral("scrollAreaWidgetContents"));
    QVERIFY(column && column->layout());
    QCOMPARE(column->layout()->count(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->findChildren<myPushButton*>().size(), buttonsBefore, kWait);
    for (myPushButton* button : m_window->modelButtonList())
        QCOMPARE(button->parentWidget(), column);
}

void TestMainWindow::coverPictures() {
    Catalogue catalogue(QJsonArray{
        model(QStringLiteral("PLAIN-1"), QStringLiteral("PLN0001")),
        model(QStringLiteral("ONE-2"), QStringLiteral("ONE0002"),
              QJsonArray{QStringLiteral("@ORIGIN@/files/covers/cassia-8.png")}),
    });
    RefServer::Options options;
    options.catalogue = catalogue.path();
    QVERIFY(startServer(options));
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(m_window->modelButtonList().size(), 2, kWait);
    myPushButton* plain = m_window->modelButtonList().at(0);
    myPushButton* one = m_window->modelButtonList().at(1);

    // No cover: the built-in pictures, with the name drawn white and black on hover. The pixels
    // where the button differs from a text-less one with the same pictures are the name.
    QCOMPARE(plain->size(), QImage(QStringLiteral(":/Images/BTN_Normal")).size());
    // The button takes its transparent style sheet a moment after construction, and the sheet
    // changes how the flat button is drawn; compare both once they carry it.
    QTRY_VERIFY_WITH_TIMEOUT(!plain->styleSheet().isEmpty(), kWait);
    myPushButton bare;
    bare.setStatePixmaps(QStringLiteral(":/Images/BTN_Normal"), QStringLiteral(":/Images/BTN_Focus"));
    bare.setStyleSheet(plain->styleSheet());
    auto textPixels = [&bare](myPushButton* button, QRgb colour) {
        const QImage shown = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage reference = bare.grab().toImage().convertToFormat(QImage::Format_RGB32);
        int matching = 0, differing = 0;
        for (int y = 0; y < reference.height(); ++y)
            for (int x = 0; x < reference.width(); ++x)
                if (shown.pixel(x, y) != reference.pixel(x, y)) {
                    ++differing;
                    matching += qAbs(qRed(shown.pixel(x, y)) - qRed(colour)) < 60 &&
                                qAbs(qGreen(shown.pixel(x, y)) - qGreen(colour)) < 60 &&
                                qAbs(qBlue(shown.pixel(x, y)) - qBlue(colour)) < 60;
                }
        return qMakePair(matching, differing);
    };
    const auto white = textPixels(plain, qRgb(255, 255, 255));
    QVERIFY2(white.second > 30 && white.first > white.second / 3, "the name is drawn in white");

    // One cover URL: its picture for both states, no text, and it is cached once.
    const QImage cover = QImage(QStringLiteral("%1/files/covers/cassia-8.png").arg(catalogue.path()));
    QCOMPARE(one->size(), cover.size());
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    const QImage before = one->grab().toImage();
    QCoreApplication::sendEvent(one, &enter);
    QVERIFY(one->isHovered());
    QCOMPARE(one->grab().toImage(), before);
    QVERIFY(QFile::exists(m_window->applicationFolder() + QStringLiteral("image/cassia-8.png")));

    QCoreApplication::sendEvent(plain, &enter);
    QCoreApplication::sendEvent(&bare, &enter);
    const auto black = textPixels(plain, qRgb(0, 0, 0));
    QVERIFY2(black.second > 30 && black.first > black.second / 3, "the name is drawn in black on hover");
}
void TestMainWindow::modelButtonClick() {
    Catalogue catalogue(QJsonArray{model(QStringLiteral("FIRST-1"), QStringLiteral("FST0001")),
                                   QStringLiteral("not a model"), 42,
                                   model(QStringLiteral("SECOND-2"), QStringLiteral("SND0002"))});
    RefServer::Options options;
    options.catalogue = catalogue.path();
    QVERIFY(startServer(options));
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(m_window->modelButtonList().size(), 2, kWait);
    QCOMPARE(m_owners->app.modelList.size(), 2);
    QCOMPARE(m_owners->app.modelList.at(1).macName, QStringLiteral("SECOND-2"));
    for (int i : {1, 0}) {
        myPushButton* button = m_window->modelButtonList().at(i);
        QCOMPARE(button->itemData.toInt(), i);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!button->isEnabled());
        QCOMPARE(m_owners->app.modelIndex, i);
    }
}

void TestMainWindow::firmwareOfferDeclined() {
    devsim::DeviceOptions options;
    options.versionText = QStringLiteral("AUR2001V100");
    const int device = m_sim->addDevice(options);
    QVERIFY(startServer());
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"发现AUREL-200设备固件"), kWait);
    QTest::mouseClick(m_window->findChild<QPushButton*>(QStringLiteral("QBtn_Cancel")), Qt::LeftButton);
    QCOMPARE(title(), QString::fromUtf8(u8"检测成功"));
    QVERIFY(m_owners->app.modelList.at(0).firmwareDeclined);
    const int posts = m_server->posts().size();

    // The same model again in this run: identified, but not asked about.
    QVERIFY(m_sim->unplug(device));
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"未检测到设备！"), kWait);
    QVERIFY(m_sim->plug(device));
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"检测成功"), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!m_owners->link.linkActive, kWait);
    QCOMPARE(m_server->posts().size(), posts);
}

// A failure before the transfer gives the firmware-failed state (the application would follow); a
// transfer that started and broke off gives the failed state with a retry, and the device is
// detected again when it comes back.
void TestMainWindow::firmwareUpdateFailures_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("transferStarted");
    QTest::newRow("download fails") << "download" << false;
    QTest::newRow("not a firmware file") << "file" << false;
    QTest::newRow("device gone before Update") << "device" << false;
    QTest::newRow("device not back after its restart") << "link" << true;
    QTest::newRow("device unplugged mid-transfer") << "unplug" << true;
    QTest::newRow("device unplugged when back from a restart") << "unplug back" << true;
}

void TestMainWindow::firmwareUpdateFailures() {
    QFETCH(QString, failure);
    QFETCH(bool, transferStarted);
    devsim::DeviceOptions options;
    options.versionText = QStringLiteral("BOR4101V100");
    const int device = m_sim->addDevice(options);
    devsim::UpdateResponder responder(*m_sim, device);
    devsim::UpdateFaults faults;
    if (failure == "link") {
        faults.noReturnAfterReset = true;
        setLinkTimeScale(0.1); // shortens the wait for the restarted device
    }
    if (failure.startsWith("unplug")) {
        // Reply time-outs far longer than the case may take, and so the restart wait when the device is
        // pulled out during it: the failure can only come from the device's removal itself.
        LinkTimings slow;
        slow.replySliceMs = 10 * 60 * 1000;
        slow.reOpenWaitMs = failure == "unplug" ? 800 : 10 * 60 * 1000;
        setLinkTimings(slow);
        responder.setRestartDownMs(200);
        if (failure == "unplug")
            faults.unplugAtFrame = 5; // the frames before it include a restart
    }
    responder.setFaults(faults);
    QVERIFY(startServer());
    if (failure == "download")
        QVERIFY(m_server->setFault(QStringLiteral("status /files/firmware/BORIN-410_V200.bin 404")));
    if (failure == "file")
        QVERIFY(
            m_server->setFirmwareOffers(R"([{"macName":"BORIN-410","fromVersions":"*","version":"BOR4101V200",
            "firmwareUrl":"@ORIGIN@/files/covers/cassia-8.png"}])"));
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"发现BORIN-410设备固件"), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!m_owners->link.linkActive, kWait);
    if (failure == "device") {
        QVERIFY(m_sim->unplug(device));
        QTRY_VERIFY_WITH_TIMEOUT(hid::enumerateHidDevices().isEmpty(), kWait);
    }

    WarningLog warnings;
    QTest::mouseClick(m_window->findChild<QPushButton*>(QStringLiteral("QBtn_upgrade")), Qt::LeftButton);
    if (!transferStarted) {
        QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"固件更新失败"), kWait);
        QCOMPARE(details(), QString::fromUtf8(u8"正在退出固件更新，进入BORIN-410应用"));
        QVERIFY(!m_owners->link.updateMode);
        QCOMPARE(responder.acknowledged(), 0);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(responder.acknowledged() >= 1, 120000);
    if (failure == "unplug back") {
        QTRY_VERIFY_WITH_TIMEOUT(m_sim->restartsEnded(device) >= 1, kWait);
        QVERIFY(m_sim->unplug(device));
    }
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"固件更新失败"), kWait);
    QCOMPARE(details(), QString::fromUtf8(u8"固件更新未完成，请重新连接设备后重试"));
    QVERIFY(shown("QBtn_RetryLink"));
    QVERIFY(!m_owners->link.updateMode);
    QVERIFY(!m_owners->link.linkActive);
    QVERIFY(warnings.contains(QStringLiteral("firmware update failed")));
    // No application is started for a device that may hold half a firmware; when it is back it is
    // detected again and offered the firmware anew.
    QVERIFY(m_window->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!m_sim->isPlugged(device), kWait);
    QVERIFY(m_sim->plug(device));
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"发现BORIN-410设备固件"), kWait);
}

void TestMainWindow::firmwareUpdateThroughTheWindow_data() {
    QTest::addColumn<bool>("newNode"); // the device returns from the reset under another node
    QTest::newRow("same node") << false;
    QTest::newRow("another node") << true;
}

void TestMainWindow::firmwareUpdateThroughTheWindow() {
    QFETCH(bool, newNode);
    devsim::DeviceOptions options;
    options.versionText = QStringLiteral("BOR4101V100");
    options.newNodeAfterRestart = newNode;
    const int device = m_sim->addDevice(options);
    const QString firstNode = m_sim->nodePath(device);
    devsim::UpdateResponder responder(*m_sim, device);
    useQuickRestarts(responder);
    // Back from the update with the version its new firmware carries, as a real device is.
    responder.setNewVersionAfterUpdate();
    QVERIFY(startServer());
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"发现BORIN-410设备固件"), kWait);
    // The offer says which version the device runs and which one it is offered, above the notes.
    QCOMPARE(details(), QString::fromUtf8(u8"当前版本BOR4101V100 → 新版本BOR4101V200\n"
                                          u8"固件 BOR4101V200：新的 DSP 算法。"));

    QList<int> progress;
    QProgressBar* bar = m_window->findChild<QProgressBar*>(QStringLiteral("QCheck_Bar"));
    connect(bar, &QProgressBar::valueChanged, this, [&progress](int v) { progress << v; });
    QTest::mouseClick(m_window->findChild<QPushButton*>(QStringLiteral("QBtn_upgrade")), Qt::LeftButton);
    QCOMPARE(title(), QString::fromUtf8(u8"BORIN-410固件更新"));
    // The device is asked for its version first; then the transfer runs.
    QTRY_VERIFY_WITH_TIMEOUT(m_owners->link.updateMode, kWait);
    // A model click cannot start an application and hide the window in the middle of the transfer.
    QTest::mouseClick(m_window->modelButtonList().at(0), Qt::LeftButton);
    QVERIFY(m_window->modelButtonList().at(0)->isEnabled());

    QTRY_VERIFY_WITH_TIMEOUT(responder.finished(), 120000);
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"设备固件更新完成，请稍后"), kWait);
    QCOMPARE(bar->maximum(), m_owners->firmware.totalSteps.load());
    QCOMPARE(progress.last(), m_owners->firmware.totalSteps.load());
    QVERIFY(std::is_sorted(progress.begin(), progress.end()));
    QVERIFY(responder.rebuild().errors.isEmpty());
    QVERIFY(responder.resets() >= 1);
    // The window followed the device to wherever it came back.
    QCOMPARE(m_owners->link.currentDevicePath, m_sim->nodePath(device));
    QCOMPARE(m_owners->link.currentDevicePath != firstNode, newNode && responder.resets() % 2 == 1);

    // The firmware download was reported, as a form body naming the model.
    bool recorded = false;
    for (const RefServer::Post& post : m_server->posts())
        recorded |= post.path.endsWith(QStringLiteral("saveDownloadLog")) && post.body.contains("BORIN-410");
    QVERIFY(recorded);

    // The device came back during the pause after the transfer, when arrivals are not acted on; after
    // the pause it is detected without a replug, now with the new firmware and so without an offer,
    // and the panel says which firmware it now runs.
    QTRY_VERIFY_WITH_TIMEOUT(!m_owners->link.updateMode, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"固件更新成功"), kWait);
    QCOMPARE(details(), QString::fromUtf8(u8"设备现在的固件版本为BOR4101V200，应用启动中，请稍后"));
    QString lastQuery;
    for (const RefServer::Post& post : m_server->posts())
        if (post.path.endsWith(QStringLiteral("pcFirmwareInfo")))
            lastQuery = QString::fromUtf8(post.body);
    QVERIFY2(lastQuery.contains(QStringLiteral("firmwareVersion=BOR4101V200")), qPrintable(lastQuery));
}

// Update goes to the device the offer was made for, checked just before the first update frame:
// another device, the offered one under another node, or the offered port with another device.
void TestMainWindow::firmwareGoesToTheOfferedDevice_data() {
    QTest::addColumn<QStringList>("versions");   // the devices plugged at the start
    QTest::addColumn<QString>("duringDownload"); // what happens while the firmware downloads
    QTest::addColumn<int>("flashed");            // the device that gets update frames, -1 none
    QTest::newRow("first unsupported, second offered")
        << QStringList{"XYZ0000V100", "BOR4101V100"} << "" << 1;
    QTest::newRow("offered device unplugged, another on its node")
        << QStringList{"BOR4101V100"} << "swap" << -1;
    QTest::newRow("offered device back under another node") << QStringList{"BOR4101V100"} << "renode" << 0;
    QTest::newRow("same node and port, other firmware") << QStringList{"BOR4101V100"} << "reversion" << -1;
}

void TestMainWindow::firmwareGoesToTheOfferedDevice() {
    QFETCH(QStringList, versions);
    QFETCH(QString, duringDownload);
    QFETCH(int, flashed);
    QList<int> devices;
    for (const QString& version : versions) {
        devsim::DeviceOptions options;
        options.versionText = version;
        devices << m_sim->addDevice(options);
        QVERIFY(devices.last() >= 0);
    }
    const int offered = devices.last();
    devsim::UpdateResponder responder(*m_sim, offered);
    useQuickRestarts(responder); // which device gets the frames is decided before the first reset
    QVERIFY(startServer());
    // Slow enough for the plugging below to happen while it runs.
    QVERIFY(m_server->setFault(QStringLiteral("slow /files/firmware/BORIN-410_V200.bin 150 16384")));
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"发现BORIN-410设备固件"), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!m_owners->link.linkActive, kWait);
    m_sim->clearReceivedFrames();

    bool acted = false;
    QTimer::singleShot(300, this, [&] {
        if (duringDownload == "swap") {
            m_sim->unplug(offered);
            devsim::DeviceOptions options;
            options.versionText = QStringLiteral("BOR4101V100");
            m_sim->addDevice(options); // the lowest free node: the offered one's
        } else if (duringDownload == "renode") {
            m_sim->setNewNodeAfterRestart(offered, true);
            m_sim->restart(offered, 100);
        } else if (duringDownload == "reversion") {
            m_sim->setVersionText(offered, QStringLiteral("BOR4101V150"));
        }
        acted = true;
    });
    QTest::mouseClick(m_window->findChild<QPushButton*>(QStringLiteral("QBtn_upgrade")), Qt::LeftButton);
    QVERIFY2(acted, "the download ended before the devices were changed");

    if (flashed < 0) {
        QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"固件更新失败"), kWait);
        QTest::qWait(500);
        QVERIFY(updateFramesByDevice(*m_sim).isEmpty());
        QVERIFY(!m_owners->link.updateMode);
        QCOMPARE(m_owners->app.modelList.at(m_owners->app.modelIndex).macName, QStringLiteral("BORIN-410"));
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(responder.acknowledged() >= 3, 120000);
    const QMap<int, int> frames = updateFramesByDevice(*m_sim);
    QCOMPARE(frames.keys(), QList<int>{devices.at(flashed)});
    QCOMPARE(m_owners->link.currentDevicePath, m_sim->nodePath(devices.at(flashed)));
}

// While the flashed device is away in its restart, another device is plugged in and the system gives
// it the freed node: the rest of the image goes to the offered device if it comes back (under another
// node), and to nobody otherwise.
void TestMainWindow::anotherDeviceOnTheNodeDuringTheRestart_data() {
    QTest::addColumn<bool>("offeredBack");
    QTest::newRow("offered device stays away") << false;
    QTest::newRow("offered device back under another node") << true;
}

void TestMainWindow::anotherDeviceOnTheNodeDuringTheRestart() {
    QFETCH(bool, offeredBack);
    devsim::DeviceOptions options;
    options.versionText = QStringLiteral("BOR4101V100");
    options.takeFreedNode = true; // numbered as the kernel would, whatever earlier cases left
    const int offered = m_sim->addDevice(options);
    const QString offeredNode = m_sim->nodePath(offered);
    devsim::UpdateResponder responder(*m_sim, offered);
    devsim::UpdateFaults faults;
    faults.noReturnAfterReset = !offeredBack;
    responder.setFaults(faults);
    // Away long enough for the other device to arrive first; re-opened well after both.
    responder.setRestartDownMs(600);
    LinkTimings timings;
    timings.reOpenWaitMs = 1500;
    setLinkTimings(timings);
    QVERIFY(startServer());
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"发现BORIN-410设备固件"), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!m_owners->link.linkActive, kWait);
    m_sim->clearReceivedFrames();

    QTest::mouseClick(m_window->findChild<QPushButton*>(QStringLiteral("QBtn_upgrade")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(responder.resets(), 1, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!m_sim->isPlugged(offered), kWait);
    devsim::DeviceOptions intruderOptions;
    intruderOptions.versionText = QStringLiteral("CAS0801V100");
    intruderOptions.takeFreedNode = true;
    const int intruder = m_sim->addDevice(intruderOptions);
    QCOMPARE(m_sim->nodePath(intruder), offeredNode);

    if (offeredBack) {
        QTRY_VERIFY_WITH_TIMEOUT(responder.finished(), 120000);
        QVERIFY(responder.rebuild().errors.isEmpty());
        QVERIFY(m_sim->nodePath(offered) != offeredNode);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"固件更新失败"), kWait);
        QCOMPARE(details(), QString::fromUtf8(u8"固件更新未完成，请重新连接设备后重试"));
        QVERIFY(!m_owners->link.updateMode);
    }
    QCOMPARE(updateFramesByDevice(*m_sim).keys(), QList<int>{offered});
    QCOMPARE(m_owners->app.modelList.at(m_owners->app.modelIndex).macName, QStringLiteral("BORIN-410"));
}

// While the flashed device restarts into its new firmware, another one is plugged in and the system
// gives it the flashed one's node: the device identified afterwards, and the version the window says it
// runs, are the flashed one's (the other, with its old firmware, would be offered an update).
void TestMainWindow::flashedDeviceIdentifiedAfterTheUpdate() {
    devsim::DeviceOptions options;
    options.versionText = QStringLiteral("AUR2001V100");
    options.takeFreedNode = true; // numbered as the kernel would, whatever earlier cases left
    const int flashed = m_sim->addDevice(options);
    const QString flashedNode = m_sim->nodePath(flashed);
    devsim::UpdateResponder responder(*m_sim, flashed);
    useQuickRestarts(responder);
    responder.setNewVersionAfterUpdate();
    // Away after the last acknowledgement for longer than the window's pause, so that the other
    // device is there first.
    responder.setRestartAfterFinish(windowTimings().firmwareEndPauseMs * 3 / 2);
    QVERIFY(startServer());
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"发现AUREL-200设备固件"), kWait);
    QTest::mouseClick(m_window->findChild<QPushButton*>(QStringLiteral("QBtn_upgrade")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(responder.finished(), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_sim->isPlugged(flashed), kWait);
    devsim::DeviceOptions otherOptions;
    otherOptions.versionText = QStringLiteral("BOR4101V100");
    otherOptions.takeFreedNode = true;
    const int other = m_sim->addDevice(otherOptions);
    QCOMPARE(m_sim->nodePath(other), flashedNode);

    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"固件更新成功"), kWait);
    QCOMPARE(details(), QString::fromUtf8(u8"设备现在的固件版本为AUR2001V110，应用启动中，请稍后"));
    QVERIFY(m_sim->nodePath(flashed) != flashedNode);
    QCOMPARE(m_owners->app.modelList.at(m_owners->app.modelIndex).macName, QStringLiteral("AUREL-200"));
    // The firmware query after the update was the flashed device's, and the other one's was never made.
    QStringList queries;
    for (const RefServer::Post& post : m_server->posts())
        if (post.path.endsWith(QStringLiteral("pcFirmwareInfo")))
            queries << QString::fromUtf8(post.body);
    QVERIFY2(queries.last().contains(QStringLiteral("firmwareVersion=AUR2001V110")),
             qPrintable(queries.last()));
    QVERIFY2(queries.filter(QStringLiteral("BOR4101V100")).isEmpty(), qPrintable(queries.join('\n')));
}

// The device leaves after each reset command and after the last acknowledgement. While it is awaited
// the window says it restarts, with a countdown, and never that there is no device; only once the wait
// has run out does it say the device did not come back, with a way forward.
void TestMainWindow::restartWaitsAreSaid_data() {
    QTest::addColumn<bool>("back");
    QTest::newRow("back 9 s after the end") << true;
    QTest::newRow("never back") << false;
}

void TestMainWindow::restartWaitsAreSaid() {
    QFETCH(bool, back);
    devsim::DeviceOptions options;
    options.versionText = QStringLiteral("BOR4101V100");
    const int device = m_sim->addDevice(options);
    devsim::UpdateResponder responder(*m_sim, device);
    useQuickRestarts(responder);
    // Back 9 s after the end, scaled as the window's delays are; the window waits for it as long as
    // the design does, so that a busy machine cannot make it late.
    const WindowTimings scaled = windowTimings();
    auto restoreTimings = qScopeGuard([scaled] { setWindowTimings(scaled); });
    WindowTimings timings = scaled;
    const int backAfterMs = timings.firmwareEndPauseMs * 9 / 5;
    if (back)
        timings.firmwareReturnWaitMs = WindowTimings().firmwareReturnWaitMs;
    setWindowTimings(timings);
    const int returnWaitMs = timings.firmwareReturnWaitMs;
    responder.setRestartAfterFinish(back ? backAfterMs : -1);
    QVERIFY(startServer());
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"发现BORIN-410设备固件"), kWait);

    // Every panel shown from now on, and the countdown after the end in the order it was shown.
    const QStringList countdownParts = translated(u8"设备正在重启，最多还需%1秒").split(QStringLiteral("%1"));
    const QRegularExpression countdown(QRegularExpression::escape(countdownParts.first()) +
                                       QStringLiteral("(\\d+)") +
                                       QRegularExpression::escape(countdownParts.last()));
    QStringList panels;
    QList<int> secondsAfterEnd;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        const QString panel =
            title() + QLatin1Char('|') + (shown("label_nodevice_ties") ? details() : QString());
        if (!panels.isEmpty() && panels.last() == panel)
            return;
        panels << panel;
        const QRegularExpressionMatch match = countdown.match(details());
        if (title() == QString::fromUtf8(u8"设备固件更新完成，请稍后") && match.hasMatch())
            secondsAfterEnd << match.captured(1).toInt();
    });
    watcher.start(5);
    QTest::mouseClick(m_window->findChild<QPushButton*>(QStringLiteral("QBtn_upgrade")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(responder.finished(), 120000);
    if (back) {
        // Back with the new firmware, for which nothing newer is offered.
        m_sim->setVersionText(device, QStringLiteral("BOR4101V200"));
        QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"固件更新成功"), kWait);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"设备未重新连接"), kWait);
        QCOMPARE(details(), QString::fromUtf8(u8"请检查设备的USB连接后重试"));
        QVERIFY(shown("QBtn_RetryLink"));
        QVERIFY(!m_owners->link.updateMode);
    }
    watcher.stop();

    // The restart within the transfer was said, with its wait.
    QVERIFY2(panels.contains(QString::fromUtf8(u8"BORIN-410固件更新|") +
                             translated(u8"设备正在重启，最多还需%1秒").arg(1)),
             qPrintable(panels.join(QLatin1Char('\n'))));
    // After the end the countdown runs down from the whole wait.
    QVERIFY2(secondsAfterEnd.size() >= 2, qPrintable(panels.join(QLatin1Char('\n'))));
    QCOMPARE(secondsAfterEnd.first(), (returnWaitMs + 999) / 1000);
    for (int i = 1; i < secondsAfterEnd.size(); ++i)
        QVERIFY(secondsAfterEnd.at(i) < secondsAfterEnd.at(i - 1));
    for (const QString& panel : qAsConst(panels))
        QVERIFY2(!panel.startsWith(QString::fromUtf8(u8"未检测到设备！")),
                 qPrintable(panels.join(QLatin1Char('\n'))));

    if (!back) {
        // The way forward: plugged in again, the device is detected.
        m_sim->setVersionText(device, QStringLiteral("BOR4101V200"));
        QVERIFY(m_sim->plug(device));
        QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"检测成功"), kWait);
    }
}

// Clicks that wait while the firmware downloads (the window takes no input then) must not act on
// a flow that has moved on: one download, one record, one transfer, and the window stays.
void TestMainWindow::clicksDuringTheFirmwareDownload() {
    devsim::DeviceOptions options;
    options.versionText = QStringLiteral("BOR4101V100");
    const int device = m_sim->addDevice(options);
    devsim::UpdateResponder responder(*m_sim, device);
    useQuickRestarts(responder);
    QVERIFY(startServer());
    QVERIFY(m_server->setFault(QStringLiteral("slow /files/firmware/BORIN-410_V200.bin 100 16384")));
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"发现BORIN-410设备固件"), kWait);
    const int postsBefore = m_server->posts().size();

    auto* update = m_window->findChild<QPushButton*>(QStringLiteral("QBtn_upgrade"));
    auto* cancel = m_window->findChild<QPushButton*>(QStringLiteral("QBtn_Cancel"));
    myPushButton* modelButton = m_window->modelButtonList().at(2);
    bool clicked = false;
    QTimer::singleShot(300, this, [&] {
        postClick(cancel);
        postClick(update);
        postClick(modelButton);
        clicked = true;
    });
    QTest::mouseClick(update, Qt::LeftButton);
    QVERIFY(clicked);
    // Whatever is still queued is delivered now.
    QTRY_VERIFY_WITH_TIMEOUT(m_owners->link.updateMode, kWait);
    QTest::qWait(200);

    QVERIFY(m_window->isVisible());
    QCOMPARE(title(), QString::fromUtf8(u8"BORIN-410固件更新"));
    QVERIFY(!m_owners->app.modelList.at(m_owners->app.modelIndex).firmwareDeclined);
    QVERIFY(modelButton->isEnabled());
    QCOMPARE(m_owners->app.modelList.at(m_owners->app.modelIndex).macName, QStringLiteral("BORIN-410"));

    QTRY_VERIFY_WITH_TIMEOUT(responder.finished(), 120000);
    // One transfer: every image arrived once and in order.
    QVERIFY2(responder.rebuild().errors.isEmpty(), qPrintable(responder.rebuild().errors.join("; ")));
    int records = 0;
    for (const RefServer::Post& post : m_server->posts().mid(postsBefore))
        records += post.path.endsWith(QStringLiteral("saveDownloadLog"));
    QCOMPARE(records, 1);
    QVERIFY(m_window->isVisible());
}

// A device that is there but cannot be opened is not a cable problem: the window says what it is
// (with the fix for a missing permission), the reason is logged as a warning, and Retry works once
// the cause is gone.
void TestMainWindow::deviceThatCannotBeOpened_data() {
    QTest::addColumn<bool>("permission"); // else: held by another process
    QTest::newRow("no permission") << true;
    QTest::newRow("held by another process") << false;
}

void TestMainWindow::deviceThatCannotBeOpened() {
    QFETCH(bool, permission);
    devsim::DeviceOptions options;
    options.versionText = QStringLiteral("BOR4101V200");
    const int device = m_sim->addDevice(options);
    QVERIFY(device >= 0);
    const QByteArray node = QFile::encodeName(m_sim->nodeTarget(device));
    struct stat before {};
    QCOMPARE(::stat(node.constData(), &before), 0);
    if (permission) {
        QCOMPARE(::chmod(node.constData(), 0), 0);
        setFileOverride(false);
    } else {
        QVERIFY(m_sim->holdByOtherProcess(device));
    }
    auto restore = qScopeGuard([&] {
        setFileOverride(true);
        ::chmod(node.constData(), before.st_mode & 07777);
        m_sim->releaseHold(device);
    });

    QVERIFY(startServer());
    WarningLog warnings;
    QStringList notices;
    m_window = std::make_unique<MainWindow>(m_owners->app, m_owners->link, m_owners->firmware);
    m_window->setNoticeBox([&notices](const QString&, const QString& text) { notices << text; });
    m_window->show();

    const QString expectedTitle = QString::fromUtf8(permission ? u8"无法打开设备" : u8"设备被占用");
    QTRY_COMPARE_WITH_TIMEOUT(title(), expectedTitle, kWait);
    QVERIFY(shown("QBtn_RetryLink"));
    QVERIFY(!details().contains(QString::fromUtf8(u8"USB线")));
    QVERIFY(
        warnings.contains(permission ? QStringLiteral("no permission") : QStringLiteral("another program")));
    QVERIFY(warnings.contains(m_sim->nodePath(device)));
    if (permission) {
        QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 1, kWait);
        for (const char* part :
             {"packaging/69-korvane.rules", "/etc/udev/rules.d/", "udevadm control --reload", "README"})
            QVERIFY2(notices.first().contains(QLatin1String(part)), part);
        // Asked again while the same state shows: no second box.
        QTest::mouseClick(m_window->findChild<QPushButton*>(QStringLiteral("QBtn_RetryLink")),
                          Qt::LeftButton);
        QTest::qWait(3 * windowTimings().connectDelayMs);
        QCOMPARE(title(), expectedTitle);
        QCOMPARE(notices.size(), 1);
    } else {
        QVERIFY(notices.isEmpty());
    }

    restore.dismiss();
    setFileOverride(true);
    QCOMPARE(::chmod(node.constData(), before.st_mode & 07777), 0);
    m_sim->releaseHold(device);
    QTest::mouseClick(m_window->findChild<QPushButton*>(QStringLiteral("QBtn_RetryLink")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"检测成功"), kWait);
}

// The program's own update was accepted but its updater cannot be started: after the notice the
// program goes on, and the detection it held back starts.
void TestMainWindow::updaterThatCannotStart() {
    devsim::DeviceOptions options;
    options.versionText = QStringLiteral("BOR4101V200");
    QVERIFY(m_sim->addDevice(options) >= 0);
    // Where the updater would be written stands a folder that is neither removable nor runnable.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const QString blocker = runtime + QStringLiteral("/UpgradeSoftware.exe");
    QVERIFY(QDir().mkpath(blocker + QStringLiteral("/keep")));
    auto removeBlocker = qScopeGuard([&] { QDir(blocker).removeRecursively(); });
    QVERIFY(startServer());
    QVERIFY(m_server->setAppVersion(QStringLiteral("V2.0.0")));
    m_window = std::make_unique<MainWindow>(m_owners->app, m_owners->link, m_owners->firmware);
    int notices = 0;
    m_window->upgradeClient()->setQuestionBox([](const QString&, const QString&) { return true; });
    m_window->upgradeClient()->setNoticeBox([&notices](const QString&, const QString&) { ++notices; });
    m_window->show();
    QTRY_COMPARE_WITH_TIMEOUT(notices, 1, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"检测成功"), kWait);
    QVERIFY(m_window->isVisible());
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
