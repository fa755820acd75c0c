// What the window says when the model list cannot be had, and the way out it offers: the real
// window against the reference server (or nothing at all where the network should be), and the
// device simulator for a device that is no supported model.
#include "core/AppContext.h"
#include "flows/WindowTimings.h"
#include "net/CheckUpgrade.h"
#include "net/NetLimits.h"
#include "net/ServerSettings.h"
#include "tests/support/Owners.h"
#include "tests/support/RefServer.h"
#include "tests/ui/WindowTestWorld.h"
#include "tools/devsim/DeviceSimulator.h"
#include "ui/MainWindow.h"
#include "widgets/SetLanguage.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {
const int kWait = 20000;
const QString collectionPath = QStringLiteral("api/v1/machine/collectionInfo");

// A port on 127.0.0.1 that was free a moment ago and has nobody listening now.
quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

void useServerUrl(const QString& url) {
    qputenv("KORVANE_SERVER_URL", url.toUtf8());
    loadServerSettings();
}
} // namespace

class TestMainWindowErrors : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void failuresSaySoAndRetry_data();
    void failuresSaySoAndRetry();
    void serverBackAnswersTheRetries_data();
    void serverBackAnswersTheRetries();
    void oneQueryForTwoRetries();
    void unsupportedDeviceShowsItsVersion_data();
    void unsupportedDeviceShowsItsVersion();
    void deviceWaitsForTheList_data();
    void deviceWaitsForTheList();

private:
    void startWindow();
    QString title() const { return label("label_check_nodevice")->text(); }
    QString details() const { return label("label_nodevice_ties")->text(); }
    QLabel* label(const char* name) const { return m_window->findChild<QLabel*>(QLatin1String(name)); }
    QPushButton* retryButton() const {
        return m_window->findChild<QPushButton*>(QStringLiteral("QBtn_RetryLink"));
    }
    bool shown(const char* name) const {
        return m_window->findChild<QWidget*>(QLatin1String(name))->isVisibleTo(m_window.get());
    }
    // The collection queries answered (or failed) so far.
    std::unique_ptr<QSignalSpy> m_answers;

    std::unique_ptr<devsim::DeviceSimulator> m_sim;
    std::unique_ptr<RefServer> m_server;
    std::unique_ptr<Owners> m_owners; // outlives the window
    std::unique_ptr<MainWindow> m_window;
};

void TestMainWindowErrors::initTestCase() {
    m_sim = std::make_unique<devsim::DeviceSimulator>();
    QVERIFY2(m_sim->isReady(), qPrintable(m_sim->errorText()));
}

void TestMainWindowErrors::init() {
    // The first automatic retry 1 s after a failure, the longest back-off 12 s.
    setWindowTimeScale(0.2);
    // Here the window stays in the detection-successful state it reaches.
    WindowTimings timings = windowTimings();
    timings.launchDelayMs = 3600 * 1000;
    setWindowTimings(timings);
    m_owners = std::make_unique<Owners>();
    SetLanguage::instance()->setLanguage(2);
    m_owners->app.languageCode = LanguageChinese;
    // No list kept from an earlier run: the window has only what the server says.
    QSettings(productWord, jsonDataGroup).clear();
    QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/VEX_DSP_APP"))
        .removeRecursively();
}

void TestMainWindowErrors::cleanup() {
    m_answers.reset();
    m_window.reset();
    m_server.reset();
    setNetLimits(NetLimits());
    m_owners.reset();
    QVERIFY(unplugAllDevices(*m_sim, kWait));
}

void TestMainWindowErrors::startWindow() {
    m_window = std::make_unique<MainWindow>(m_owners->app, m_owners->link, m_owners->firmware);
    m_answers = std::make_unique<QSignalSpy>(m_window->upgradeClient(), &CheckUpgrade::loadOver);
    m_window->show();
}

void TestMainWindowErrors::failuresSaySoAndRetry_data() {
    QTest::addColumn<QString>("server"); // "up": the reference server with the fault below
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("details");
    const QString noNetwork[] = {QString::fromUtf8(u8"无网络连接"),
                                 QString::fromUtf8(u8"请检查网络连接，网络恢复后程序会自动重试")};
    const QString unreachable[] = {QString::fromUtf8(u8"无法连接服务器"),
                                   QString::fromUtf8(u8"服务器无响应或拒绝连接，程序会自动重试")};
    const QString serverError[] = {
        QString::fromUtf8(u8"服务器出错"),
        QString::fromUtf8(u8"服务器返回错误，程序会自动重试。如果问题持续，请联系服务商")};
    QTest::newRow("no network: the name does not resolve")
        << "https://korvane-server.invalid/api/" << QString() << noNetwork[0] << noNetwork[1];
    QTest::newRow("server down: nobody on the port")
        << "closed" << QString() << unreachable[0] << unreachable[1];
    QTest::newRow("server refuses TLS") << "untrusted" << QString() << unreachable[0] << unreachable[1];
    QTest::newRow("HTTP 500") << "up"
                              << "status /api/" + collectionPath + " 500" << serverError[0] << serverError[1];
    QTest::newRow("reply not JSON") << "up"
                                    << "invalid-json /api/" + collectionPath << serverError[0]
                                    << serverError[1];
}

// Each failure has its own state with a retry where "no application" used to be the end; the retry
// and the automatic one ask again, and a failure again keeps the state.
void TestMainWindowErrors::failuresSaySoAndRetry() {
    QFETCH(QString, server);
    QFETCH(QString, fault);
    QFETCH(QString, title);
    QFETCH(QString, details);
    if (server == QLatin1String("up") || server == QLatin1String("untrusted")) {
        RefServer::Options options;
        if (!fault.isEmpty())
            options.faults << fault;
        if (server == QLatin1String("untrusted"))
            options.tls = RefServer::Tls::Untrusted;
        m_server = startProgramServer(options);
        QVERIFY(m_server);
    } else if (server == QLatin1String("closed")) {
        useServerUrl(QStringLiteral("https://127.0.0.1:%1/api/").arg(closedPort()));
    } else {
        useServerUrl(server);
    }
    startWindow();

    QTRY_COMPARE_WITH_TIMEOUT(this->title(), title, kWait);
    QCOMPARE(this->details(), details);
    QVERIFY(shown("label_nodevice_ties"));
    QVERIFY(shown("QBtn_RetryLink"));
    QCOMPARE(retryButton()->text(), QString::fromUtf8(u8"重试"));
    QVERIFY(shown("label_nodata"));
    QCOMPARE(label("label_nodata")->text(), QString::fromUtf8(u8"无数据"));
    QVERIFY(m_window->modelButtonList().isEmpty());

    // Asked again by itself, with nothing to show for it: the same state, no detection.
    QTRY_VERIFY_WITH_TIMEOUT(m_answers->size() >= 2, kWait);
    QCOMPARE(this->title(), title);
    QVERIFY(shown("QBtn_RetryLink"));

    // The user's retry: the question is on its way, then the same answer.
    const int before = m_answers->size();
    QTest::mouseClick(retryButton(), Qt::LeftButton);
    QCOMPARE(this->title(), QString::fromUtf8(u8"正在连接服务器"));
    QVERIFY(shown("QCheck_Bar"));
    QVERIFY(!shown("QBtn_RetryLink"));
    QTRY_VERIFY_WITH_TIMEOUT(m_answers->size() > before, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(this->title(), title, kWait);
    QVERIFY(shown("QBtn_RetryLink"));
}

void TestMainWindowErrors::serverBackAnswersTheRetries_data() {
    QTest::addColumn<bool>("click");
    QTest::newRow("automatic retry") << false;
    QTest::newRow("retry button") << true;
}

// The server answers again (each run of the reference server has a CA of its own, so it is the same
// server mending its error): the list is built and detection starts, without a restart.
void TestMainWindowErrors::serverBackAnswersTheRetries() {
    QFETCH(bool, click);
    if (click) {
        // A long back-off, so that only the click can bring the list.
        WindowTimings timings = windowTimings();
        timings.serverRetryFirstMs = timings.serverRetryMaxMs = 3600 * 1000;
        setWindowTimings(timings);
    }
    m_server =
        startProgramServer({QString(), RefServer::Tls::Good, {"status /api/" + collectionPath + " 500"}});
    QVERIFY(m_server);
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"服务器出错"), kWait);

    QVERIFY(m_server->clearFaults());
    if (click)
        QTest::mouseClick(retryButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->modelButtonList().size(), 3, kWait);
    QVERIFY(!shown("label_nodata"));
    // No device attached: detection has run and says so, with its own retry.
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"未检测到设备！"), kWait);
}

// The user asks while the automatic retry is still waiting for its answer: one question goes to
// the server, and its answer ends both.
void TestMainWindowErrors::oneQueryForTwoRetries() {
    m_server =
        startProgramServer({QString(), RefServer::Tls::Good, {"status /api/" + collectionPath + " 500"}});
    QVERIFY(m_server);
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"服务器出错"), kWait);
    // The next automatic question gets no answer until the fault is cleared.
    QVERIFY(m_server->clearFaults());
    QVERIFY(m_server->setFault("stall /api/" + collectionPath));
    QTRY_VERIFY_WITH_TIMEOUT(m_window->upgradeClient()->collectionPending(), kWait);
    const int before = m_answers->size();

    QTest::mouseClick(retryButton(), Qt::LeftButton);
    QCOMPARE(title(), QString::fromUtf8(u8"正在连接服务器"));
    QVERIFY(m_server->clearFaults());
    QTRY_COMPARE_WITH_TIMEOUT(m_window->modelButtonList().size(), 3, kWait);
    // Let a second answer, if one was asked for, arrive.
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"未检测到设备！"), kWait);
    QCOMPARE(m_answers->size(), before + 1);
}

void TestMainWindowErrors::unsupportedDeviceShowsItsVersion_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "XYZ0000V100"
                           << "XYZ0000V100";
    // What the device sent is shown, but a control character does not break the line.
    QTest::newRow("control character") << "XYZ\n000V1"
                                       << "XYZ\uFFFD000V1";
}

void TestMainWindowErrors::unsupportedDeviceShowsItsVersion() {
    QFETCH(QString, version);
    QFETCH(QString, shown);
    devsim::DeviceOptions options;
    options.versionText = version;
    QVERIFY(m_sim->addDevice(options) >= 0);
    m_server = startProgramServer();
    QVERIFY(m_server);
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"设备不支持"), kWait);
    QVERIFY(this->shown("label_nodevice_ties"));
    QCOMPARE(details(), QString::fromUtf8(u8"设备版本：%1").arg(shown));
    QCOMPARE(retryButton()->text(), QString::fromUtf8(u8"重新检测"));
}

void TestMainWindowErrors::deviceWaitsForTheList_data() {
    QTest::addColumn<bool>("timesOut"); // the first question runs out of time before the server answers
    QTest::newRow("server slow to answer") << false;
    QTest::newRow("server did not answer in time") << true;
}

// A supported device plugged in while there is no model list yet, and none kept from an earlier
// run, is not judged against the empty list: the window asks the server and says so, and detects
// the device once the list is there.
void TestMainWindowErrors::deviceWaitsForTheList() {
    QFETCH(bool, timesOut);
    // The first collection question gives up after 1.5 s.
    if (timesOut)
        setNetTimeScale(0.05);
    // Only the device's arrival and the list's may start a detection here.
    WindowTimings timings = windowTimings();
    timings.serverRetryFirstMs = timings.serverRetryMaxMs = 3600 * 1000;
    setWindowTimings(timings);
    m_server = startProgramServer({QString(), RefServer::Tls::Good, {"stall /api/" + collectionPath}});
    QVERIFY(m_server);
    startWindow();
    QStringList titles;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (titles.isEmpty() || titles.last() != title())
            titles << title();
    });
    watch.start(5);
    if (timesOut) {
        QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"无法连接服务器"), kWait);
        QVERIFY(!m_window->upgradeClient()->collectionPending());
        // The next one waits for the server as long as the program would.
        setNetLimits(NetLimits());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(m_window->upgradeClient()->collectionPending(), kWait);
    }

    devsim::DeviceOptions options;
    options.versionText = QStringLiteral("BOR4101V200");
    QVERIFY(m_sim->addDevice(options) >= 0);
    // The server is asked (again, after a failure) while the device waits for the list.
    QTRY_VERIFY_WITH_TIMEOUT(m_window->upgradeClient()->collectionPending(), kWait);
    QCOMPARE(title(), timesOut ? QString::fromUtf8(u8"正在连接服务器") : QString::fromUtf8(u8"正在检测设备"));
    QVERIFY(m_window->modelButtonList().isEmpty());

    QVERIFY(m_server->clearFaults());
    QTRY_COMPARE_WITH_TIMEOUT(title(), QString::fromUtf8(u8"检测成功"), kWait);
    QCOMPARE(m_window->modelButtonList().size(), 3);
    watch.stop();
    QVERIFY2(!titles.contains(QString::fromUtf8(u8"设备不支持")), qPrintable(titles.join(" | ")));
}

QTEST_MAIN(TestMainWindowErrors)
#include "tst_mainwindow_errors.moc"
