// The main window's device flows on the Windows build under Wine, through the real Windows backend
// (SetupAPI, the overlapped handle, WM_DEVICECHANGE) against simulated devices on an emulated USB bus,
// with the reference server over HTTPS: detection and model match, the firmware offer and a whole
// flash through the device's restart, a device pulled out mid-transfer, two devices of which only the
// offered one is flashed, and repeated hot-plugging with the process's resources flat.
#include "DevsimClient.h"
#include "core/AppContext.h"
#include "device/link/HID_UsbTool.h"
#include "device/link/LinkTimings.h"
#include "flows/WindowTimings.h"
#include "net/CheckUpgrade.h"
#include "net/ServerSettings.h"
#include "tests/support/Owners.h"
#include "tests/support/RefServer.h"
#include "ui/MainWindow.h"
#include "widgets/SetLanguage.h"
#include "widgets/myPushButton.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <psapi.h>
#include <tlhelp32.h>

namespace {
const int kWait = 30000;
const int kTransfer = 180000;

// What the process holds: handles, threads, committed private memory and working set (KiB).
struct Resources {
    int handles = 0;
    int threads = 0;
    qint64 privateKiB = 0;
    qint64 workingSetKiB = 0;
};

// The process's handles as the system's handle table lists them. Wine 8 answers
// GetProcessHandleCount with 0, but its table is the object server's own.
int tabledHandles() {
    // The layout both systems fill for this class; the owner's id fits in its first field.
    struct Entry {
        ULONG owner;
        BYTE type;
        BYTE flags;
        USHORT value;
        PVOID object;
        ULONG access;
    };
    using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (!query)
        return 0;
    const ULONG systemHandleInformation = 16;
    const LONG infoLengthMismatch = LONG(0xC0000004);
    std::vector<char> buffer(1 << 20);
    LONG status;
    for (;;) {
        ULONG needed = 0;
        status = query(systemHandleInformation, buffer.data(), ULONG(buffer.size()), &needed);
        if (status != infoLengthMismatch)
            break;
        buffer.resize(std::max<size_t>(buffer.size() * 2, needed));
    }
    if (status != 0)
        return 0;
    ULONG count = 0;
    std::memcpy(&count, buffer.data(), sizeof count);
    const auto* entries = reinterpret_cast<const Entry*>(buffer.data() + sizeof(void*));
    const ULONG self = ::GetCurrentProcessId();
    int mine = 0;
    for (ULONG i = 0; i < count; ++i)
        mine += (entries[i].owner & 0xFFFF) == (self & 0xFFFF);
    return mine;
}

Resources resources() {
    Resources r;
    DWORD handles = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &handles);
    r.handles = handles > 0 ? int(handles) : tabledHandles();
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
        r.threads += entry.th32OwnerProcessID == ::GetCurrentProcessId();
    ::CloseHandle(snapshot);
    // The commit charge: Wine leaves PrivateUsage at 0 but fills PagefileUsage, which Windows
    // gives the same value.
    PROCESS_MEMORY_COUNTERS_EX memory{};
    ::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                           sizeof memory);
    r.privateKiB = qint64(std::max(memory.PrivateUsage, memory.PagefileUsage) / 1024);
    r.workingSetKiB = qint64(memory.WorkingSetSize / 1024);
    return r;
}

// The Unix path of a file in the prefix, for programs Wine runs as Linux processes (the sample
// model applications are shell scripts); empty where the system is not Wine.
QString unixPath(const QString& windowsPath) {
    using ToUnix = char*(CDECL*)(LPCWSTR);
    const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix)
        return QString();
    const std::wstring native = QDir::toNativeSeparators(windowsPath).toStdWString();
    char* unix = toUnix(native.c_str());
    if (!unix)
        return QString();
    const QString path = QString::fromLocal8Bit(unix);
    ::HeapFree(::GetProcessHeap(), 0, unix);
    return path;
}

// A restarted simulated device stays away for 2 s (the responder's DOWNMS below). The link re-opens it after
// 6 s instead of 13.5 s; the restart's length has suites of its own.
void useQuickRestarts() {
    LinkTimings fast;
    fast.reOpenWaitMs = 6000;
    setLinkTimings(fast);
}
} // namespace

class TestWinWindowDevices : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void detectionAndModelMatch_data();
    void detectionAndModelMatch();
    void firmwareThroughTheRestart();
    void pulledOutMidTransfer();
    void onlyTheOfferedDeviceIsFlashed();
    void anotherDeviceDuringTheRestartWaitGetsNothing();
    void hotPlugCyclesKeepResourcesFlat();

private:
    int addDevice(const QString& version) {
        const int device = m_sim.number(QStringLiteral("add"));
        if (device < 0 || !m_sim.ok(QStringLiteral("version %1 %2").arg(device).arg(version)))
            return -1;
        m_devices = qMax(m_devices, device + 1);
        return device;
    }
    void startWindow() {
        m_window = std::make_unique<MainWindow>(m_owners->app, m_owners->link, m_owners->firmware);
        m_window->setNoticeBox([](const QString&, const QString&) {});
        m_window->setQuestionBox([](const QString&, const QString&) { return false; });
        m_window->upgradeClient()->setNoticeBox([](const QString&, const QString&) {});
        m_window->upgradeClient()->setQuestionBox([](const QString&, const QString&) { return false; });
        m_window->show();
    }
    // The device answers the update commands, restarting for 2 s after each reset. It comes back under
    // another hidraw node (initTestCase) and the same Windows path, made from its USB identity.
    bool respond(int device) {
        m_responder = device;
        return m_sim.ok(QStringLiteral("responder %1 2000").arg(device));
    }
    // Plugs an unplugged device back once the system has let it go, as a real device comes back, and
    // again when Wine dropped its arrival all the same, twice at most; false when it is not listed.
    bool plugBack(int device) {
        if (!noDeviceListed() || !m_sim.ok(QStringLiteral("plug %1").arg(device)))
            return false;
        // Long enough for a loaded machine: a re-plug that is only late would itself come too soon
        // after a removal.
        return !m_sim.waitPlugged(device, deviceVendorId, deviceProductId, deviceVersionNumber, 2, 20000)
                    .path.isEmpty();
    }
    QString title() const { return label("label_check_nodevice")->text(); }
    QString details() const { return label("label_nodevice_ties")->text(); }
    QLabel* label(const char* name) const { return m_window->findChild<QLabel*>(QLatin1String(name)); }
    QPushButton* button(const char* name) const {
        return m_window->findChild<QPushButton*>(QLatin1String(name));
    }
    // The transfer has ended, either way: the device acknowledged the final frame, or the window says
    // it failed.
    bool transferEnded() {
        return m_sim.call(QStringLiteral("responder-status")).section(QLatin1Char(' '), 3, 3) ==
                   QLatin1String("1") ||
               title() == QString::fromUtf8(u8"固件更新失败");
    }
    // The last firmware query the window made: the model and version it identified.
    QString askedVersion() const {
        const QString query = m_server->apiPath(QStringLiteral("api/v2/machine/pcFirmwareInfo"));
        const QList<RefServer::Post> posts = m_server->posts();
        for (auto post = posts.crbegin(); post != posts.crend(); ++post)
            if (post->path == query)
                return QString::fromUtf8(post->body);
        return QString();
    }
    int listedDevices() const {
        int n = 0;
        for (const hid::HidDeviceInfo& info : hid::enumerateHidDevices())
            n += info.vendorId == deviceVendorId;
        return n;
    }
    int pluggedDevices() {
        int n = 0;
        for (int i = 0; i < m_devices; ++i)
            n += m_sim.call(QStringLiteral("plugged %1").arg(i)) == QLatin1String("ok 1");
        return n;
    }
    bool noDeviceListed() {
        return QTest::qWaitFor([this] { return listedDevices() == 0; }, kWait);
    }

    DevsimClient m_sim;
    int m_devices = 0;       // simulated devices made so far, plugged or not
    int m_responder = -1;    // the device answering update commands, if any
    int m_launchDelayMs = 0; // the window's own, at the suite's time scale
    std::unique_ptr<RefServer> m_server;
    std::unique_ptr<Owners> m_owners; // outlives the window
    std::unique_ptr<MainWindow> m_window;
};

void TestWinWindowDevices::initTestCase() {
    const QString error = m_sim.connectToSimulator();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Wine takes a removal for the first device it still holds under the removed hidraw node: a
    // device that left while Wine had not finished adding or removing another under its node stayed
    // listed for good, writes to it failing, and the next case's window found it unsupported. Every
    // plug gets a node of its own.
    QVERIFY(m_sim.ok(QStringLiteral("fresh-nodes 1")));
    setWindowTimeScale(0.2);
    // The application launch after detection has suites of its own; here the window stays.
    m_launchDelayMs = windowTimings().launchDelayMs;
    // Wine's HID bus is up once a first device is listed: within the bound, or the suite fails here.
    const int probe = addDevice(QStringLiteral("BOR4101V200"));
    QCOMPARE(probe, 0);
    QVERIFY2(
        !DevsimClient::waitListed(deviceVendorId, deviceProductId, deviceVersionNumber, kWait).path.isEmpty(),
        "the simulated device was not listed within 30 s");
    QVERIFY(m_sim.ok(QStringLiteral("unplug 0")));
    QVERIFY(noDeviceListed());
}

void TestWinWindowDevices::init() {
    m_server = std::make_unique<RefServer>();
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    m_server->exportEnvironment();
    loadServerSettings();
    m_owners = std::make_unique<Owners>();
    SetLanguage::instance()->setLanguage(2);
    m_owners->app.languageCode = LanguageChinese;
    QSettings(productWord, jsonDataGroup).clear();
    QSettings(QStringLiteral("KORVANE"), QStringLiteral("USB")).clear();
    QVERIFY(m_sim.ok(QStringLiteral("clear")));
    QVERIFY(m_sim.ok(QStringLiteral("responder-fault no-return 0")));
    QVERIFY(m_sim.ok(QStringLiteral("responder-fault unplug-at-frame 0")));
    // The application launch after detection is seen in one case; elsewhere the window stays.
    WindowTimings timings = windowTimings();
    timings.launchDelayMs = 3600 * 1000;
    setWindowTimings(timings);
    qunsetenv("KORVANE_MODEL_APP_LOG");
}

void TestWinWindowDevices::cleanup() {
    m_window.reset();
    m_server.reset();
    m_owners.reset(); // waits for the closed window's link thread
    // A restart under way would bring its device back after the unplugging below.
    if (m_responder >= 0) {
        const int resets =
            m_sim.call(QStringLiteral("responder-status")).section(QLatin1Char(' '), 2, 2).toInt();
        QTRY_VERIFY_WITH_TIMEOUT(m_sim.number(QStringLiteral("restarts %1").arg(m_responder)) >= resets,
                                 kWait);
        m_responder = -1;
    }
    // Wine lost the removal of a device pulled out just after another device's arrival or removal
    // (the device back from its restart here): it stayed listed until the next arrival, whose reports
    // Wine then did not deliver, so the next case's device did not answer. The devices go once the
    // system lists every plugged one (or after the bound, when Wine dropped an arrival), one at a time,
    // each once the one before has gone.
    if (!QTest::qWaitFor([this] { return listedDevices() >= pluggedDevices(); }, kWait))
        qInfo("a plugged device is not listed: Wine dropped its arrival");
    for (int i = 0; i < m_devices; ++i) {
        if (m_sim.call(QStringLiteral("plugged %1").arg(i)) != QLatin1String("ok 1"))
            continue;
        const int listed = listedDevices();
        m_sim.call(QStringLiteral("unplug %1").arg(i));
        if (!QTest::qWaitFor([this, listed] { return listedDevices() < listed; }, kWait))
            qInfo("device %d still listed after its removal", i);
    }
    setLinkTimings(LinkTimings());
    QVERIFY(noDeviceListed());
}

void TestWinWindowDevices::cleanupTestCase() {
    qInfo("%d arrivals dropped by Wine and plugged again", m_sim.dropped());
}

void TestWinWindowDevices::detectionAndModelMatch_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("state");
    QTest::newRow("current firmware") << "BOR4101V200"
                                      << "BORIN-410" << QString::fromUtf8(u8"检测成功");
    QTest::newRow("firmware offered") << "AUR2001V100"
                                      << "AUREL-200" << QString::fromUtf8(u8"发现AUREL-200设备固件");
}

void TestWinWindowDevices::detectionAndModelMatch() {
    QFETCH(QString, version);
    QFETCH(QString, model);
    QFETCH(QString, state);
    QVERIFY(addDevice(version) >= 0);
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(title(), state, kWait);
    QCOMPARE(askedVersion(), QStringLiteral("macName=%1&firmwareVersion=%2&type=1").arg(model, version));
    QCOMPARE(m_owners->app.modelList.at(m_owners->app.modelIndex).macName, model);
    // The link lets the device go once it is identified.
    QTRY_VERIFY_WITH_TIMEOUT(!m_owners->link.linkActive, kWait);
    QVERIFY(!m_owners->link.deviceOpen);
}

// The offer, the whole transfer with the device's restart and the re-open of the device that came
// back, then detection again with the new firmware, no offer, and the model's application started to
// link with it.
void TestWinWindowDevices::firmwareThroughTheRestart() {
    const int device = addDevice(QStringLiteral("BOR4101V100"));
    QVERIFY(device >= 0);
    QVERIFY(respond(device));
    useQuickRestarts();
    // The sample application notes how it was started, in a file the Linux side can write.
    QTemporaryDir run;
    const QString launches = run.filePath(QStringLiteral("launches.log"));
    const QString unixLaunches = unixPath(launches);
    QVERIFY2(!unixLaunches.isEmpty(), "no Unix path for the launch log");
    qputenv("KORVANE_MODEL_APP_LOG", unixLaunches.toUtf8());
    WindowTimings timings = windowTimings();
    timings.launchDelayMs = m_launchDelayMs;
    setWindowTimings(timings);
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"发现BORIN-410设备固件"), kWait);
    const QString offeredPath = m_owners->link.currentDevicePath;

    auto* bar = m_window->findChild<QProgressBar*>(QStringLiteral("QCheck_Bar"));
    QList<int> progress;
    connect(bar, &QProgressBar::valueChanged, this, [&progress](int v) { progress << v; });
    QTest::mouseClick(button("QBtn_upgrade"), Qt::LeftButton);
    QCOMPARE(title(), QString::fromUtf8(u8"BORIN-410固件更新"));
    // The device has answered the check with the old firmware; what it flashes answers from now on.
    QTRY_VERIFY_WITH_TIMEOUT(m_owners->link.updateMode, kWait);
    QVERIFY(m_sim.ok(QStringLiteral("version %1 BOR4101V200").arg(device)));
    QTRY_VERIFY_WITH_TIMEOUT(transferEnded(), kTransfer);
    const QStringList status = m_sim.call(QStringLiteral("responder-status")).split(QLatin1Char(' '));
    QCOMPARE(status.value(3), QStringLiteral("1"));
    QVERIFY2(status.value(2).toInt() >= 1, "the device was never restarted");
    // The last steps may still be on their way from the link thread.
    QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last() == m_owners->firmware.totalSteps.load(),
                             kWait);
    QVERIFY(std::is_sorted(progress.begin(), progress.end()));

    // Detected again with its new firmware, so offered nothing, and its application started.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(launches).size() > 0, kWait);
    QVERIFY(!m_owners->link.updateMode);
    QCOMPARE(askedVersion(), QStringLiteral("macName=BORIN-410&firmwareVersion=BOR4101V200&type=1"));
    // Back on the same port: the same device to the program.
    QCOMPARE(m_owners->link.currentDevicePath, offeredPath);
    QFile log(launches);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.value(0), QStringLiteral("BORIN-410"));
    QCOMPARE(lines.value(2), QStringLiteral("autolink"));
}

// Pulled out in the middle of the transfer: the interrupted state, no application for a device that
// may hold half a firmware; plugged back, it is offered the firmware again.
void TestWinWindowDevices::pulledOutMidTransfer() {
    const int device = addDevice(QStringLiteral("BOR4101V100"));
    QVERIFY(device >= 0);
    QVERIFY(m_sim.ok(QStringLiteral("responder-fault unplug-at-frame 6")));
    QVERIFY(respond(device));
    useQuickRestarts();
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"发现BORIN-410设备固件"), kWait);

    QTest::mouseClick(button("QBtn_upgrade"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"固件更新失败"), kTransfer);
    QCOMPARE(details(), QString::fromUtf8(u8"固件更新未完成，请重新连接设备后重试"));
    QVERIFY(button("QBtn_RetryLink")->isVisibleTo(m_window.get()));
    QVERIFY(!m_owners->link.updateMode);
    QVERIFY(m_window->isVisible());
    QCOMPARE(m_sim.call(QStringLiteral("plugged %1").arg(device)), QStringLiteral("ok 0"));

    QVERIFY(m_sim.ok(QStringLiteral("responder-fault unplug-at-frame 0")));
    QVERIFY(respond(device)); // forgets it left for good
    QVERIFY(plugBack(device));
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"发现BORIN-410设备固件"), kWait);
}

// Two devices attached, the second one offered the firmware: only it gets update frames.
void TestWinWindowDevices::onlyTheOfferedDeviceIsFlashed() {
    const int other = addDevice(QStringLiteral("XYZ0000V100"));
    const int offered = addDevice(QStringLiteral("BOR4101V100"));
    QVERIFY(other >= 0 && offered >= 0);
    QVERIFY(respond(offered));
    useQuickRestarts();
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"发现BORIN-410设备固件"), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!m_owners->link.linkActive, kWait);
    QVERIFY(m_sim.ok(QStringLiteral("clear")));

    QTest::mouseClick(button("QBtn_upgrade"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(m_sim.number(QStringLiteral("responder-status")) >= 3, kTransfer);
    QCOMPARE(m_sim.number(QStringLiteral("update-frames %1").arg(other)), 0);
    QVERIFY(m_sim.number(QStringLiteral("update-frames %1").arg(offered)) >= 3);
}

// The offered device resets and stays away; another device of the same model arrives while the link
// waits to re-open the restarted one. The re-open takes only the device from the offered USB
// location, so the newcomer gets no update frame and the transfer ends as failed.
void TestWinWindowDevices::anotherDeviceDuringTheRestartWaitGetsNothing() {
    const int offered = addDevice(QStringLiteral("BOR4101V100"));
    QVERIFY(offered >= 0);
    QVERIFY(m_sim.ok(QStringLiteral("responder-fault no-return 1")));
    QVERIFY(respond(offered));
    LinkTimings timings;
    timings.reOpenWaitMs = 6000; // room for the newcomer to be listed before the re-open
    setLinkTimings(timings);
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"发现BORIN-410设备固件"), kWait);
    const QString offeredPath = m_owners->link.currentDevicePath;

    QTest::mouseClick(button("QBtn_upgrade"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(
        m_sim.call(QStringLiteral("responder-status")).section(QLatin1Char(' '), 2, 2).toInt() >= 1,
        kTransfer);
    const int newcomer = addDevice(QStringLiteral("BOR4101V100"));
    QVERIFY(newcomer >= 0);
    const hid::HidDeviceInfo listed =
        DevsimClient::waitListed(deviceVendorId, deviceProductId, deviceVersionNumber, kWait, {offeredPath});
    QVERIFY(!listed.path.isEmpty());
    QVERIFY2(m_owners->link.updateMode, "the re-open came before the newcomer was listed");

    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"固件更新失败"), kTransfer);
    QCOMPARE(m_sim.number(QStringLiteral("update-frames %1").arg(newcomer)), 0);
    QVERIFY(m_owners->link.currentDevicePath != listed.path);
}

// Fifty unplug and re-plug cycles with the window following each: handles, threads and memory
// level off instead of growing with the cycles.
void TestWinWindowDevices::hotPlugCyclesKeepResourcesFlat() {
    const int device = addDevice(QStringLiteral("BOR4101V200"));
    QVERIFY(device >= 0);
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"检测成功"), kWait);
    const QString gone = QString::fromUtf8(u8"未检测到设备！");
    const QString found = QString::fromUtf8(u8"检测成功");
    Resources settled;
    const int cycles = 50;
    const int warmUp = 10;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        QVERIFY(m_sim.ok(QStringLiteral("unplug %1").arg(device)));
        QTRY_COMPARE_WITH_TIMEOUT(title(), gone, kWait);
        QVERIFY2(plugBack(device),
                 qPrintable(QStringLiteral("cycle %1: the system did not list the device again").arg(cycle)));
        QTRY_COMPARE_WITH_TIMEOUT(title(), found, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!m_owners->link.linkActive, kWait);
        if (cycle == warmUp)
            settled = resources();
    }
    const Resources last = resources();
    qInfo("after %d cycles: %d handles, %d threads, %lld KiB committed, %lld KiB working set; "
          "after %d: %d, %d, %lld KiB, %lld KiB",
          warmUp, settled.handles, settled.threads, settled.privateKiB, settled.workingSetKiB, cycles,
          last.handles, last.threads, last.privateKiB, last.workingSetKiB);
    // Every figure is read for real, or the bounds below would hold for nothing.
    QVERIFY(settled.handles > 0 && settled.threads > 0 && settled.privateKiB > 0 &&
            settled.workingSetKiB > 0);
    // Forty more cycles: a handle or a thread lost per cycle would show as forty, a report buffer
    // or a device record kept per cycle as megabytes.
    QVERIFY2(last.handles <= settled.handles + 20, "handles grow with the cycles");
    QVERIFY2(last.threads <= settled.threads + 4, "threads grow with the cycles");
    QVERIFY2(last.privateKiB <= settled.privateKiB + 8 * 1024, "committed memory grows with the cycles");
    QVERIFY2(last.workingSetKiB <= settled.workingSetKiB + 16 * 1024,
             "the working set grows with the cycles");
}

QTEST_MAIN(TestWinWindowDevices)
#include "tst_win_window_devices.moc"
