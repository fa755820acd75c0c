// The real main window on the Windows platform plugin, with no HID device in the machine: it gets
// the model list from the reference server, registers for device notifications, lands in the
// no-device state, and a model application's WM_COPYDATA from another process brings it back.
#include "CopyDataSender.h"
#include "tests/support/RefServer.h"

#include "core/AppContext.h"
#include "device/link/HID_UsbTool.h"
#include "net/CheckUpgrade.h"
#include "net/ServerSettings.h"
#include "tests/support/Owners.h"
#include "ui/MainWindow.h"
#include "widgets/myPushButton.h"

#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

class TestWinWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void noDeviceState();
    void applicationMessagesBringTheWindowBack_data();
    void applicationMessagesBringTheWindowBack();
    void cleanupTestCase();

private:
    QString statusText() const;

    std::unique_ptr<RefServer> m_server;
    std::unique_ptr<Owners> m_owners; // outlives the window
    std::unique_ptr<MainWindow> m_window;
};

void TestWinWindow::initTestCase() {
    m_server = std::make_unique<RefServer>();
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    m_server->exportEnvironment();
    loadServerSettings();
    m_owners = std::make_unique<Owners>();
    m_owners->app.languageCode = LanguageChinese;
    m_window = std::make_unique<MainWindow>(m_owners->app, m_owners->link, m_owners->firmware);
    m_window->setNoticeBox([](const QString&, const QString&) {});
    m_window->setQuestionBox([](const QString&, const QString&) { return false; });
    m_window->upgradeClient()->setNoticeBox([](const QString&, const QString&) {});
    m_window->upgradeClient()->setQuestionBox([](const QString&, const QString&) { return false; });
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestWinWindow::cleanupTestCase() {
    m_window.reset();
    m_server.reset();
}

QString TestWinWindow::statusText() const {
    const auto* label = m_window->findChild<QLabel*>(QStringLiteral("label_check_nodevice"));
    return label ? label->text() : QString();
}

void TestWinWindow::noDeviceState() {
    QCOMPARE(m_window->windowTitle(), appTitle);
    // The sample catalogue's models, as picture buttons.
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->modelButtonList().isEmpty(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(statusText(), QStringLiteral("未检测到设备！"), 30000);
    QVERIFY(m_owners->link.devicePaths.isEmpty());
    QVERIFY(!m_owners->link.deviceOpen);
}

void TestWinWindow::applicationMessagesBringTheWindowBack_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("status");
    // A token the window did not hand out: back, but not to a model it did not start.
    QTest::newRow("close") << "0123456789abcdef0123456789abcdef__MR__close"
                           << QStringLiteral("未检测到设备！");
    QTest::newRow("recheck") << "new_model_recheck_sn" << QStringLiteral("未检测到设备！");
}

void TestWinWindow::applicationMessagesBringTheWindowBack() {
    QFETCH(QString, message);
    QFETCH(QString, status);
    // As while a model application runs.
    m_window->hide();
    QTRY_VERIFY(!m_window->isVisible());
    QCOMPARE(runCopyDataSender({appTitle, QStringLiteral("zero"), message}), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isVisible(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(statusText(), status, 10000);
}

QTEST_MAIN(TestWinWindow)
#include "tst_win_window.moc"
