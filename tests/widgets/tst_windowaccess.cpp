// The window for keyboard and screen-reader users: the Tab order with close last, and accessible
// names and descriptions in the interface language, with the status title announced on change.
// The model list comes from the cache (the server is unreachable) and the USB bus is empty.
#include "app/Startup.h"
#include "core/AppContext.h"
#include "net/ServerSettings.h"
#include "tests/support/Owners.h"
#include "ui/MainWindow.h"
#include "widgets/AboutDlg.h"
#include "widgets/FitLabel.h"
#include "widgets/Fonts.h"
#include "widgets/SetLanguage.h"
#include "widgets/myPushButton.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProgressBar>
#include <QScrollArea>
#include <QSettings>
#include <QtTest>

#include <memory>

namespace {

// Timeout in milliseconds for the QTRY waits in startWindow, which poll until the model buttons
// and then the no-device state appear.
const int kWait = 20000;
// Written to the cache in initTestCase; the tests expect exactly this many model buttons, in this
// order, and fill each button's expected name and description with the entry at its index.
const QStringList kModels = {QStringLiteral("AUREL-200"), QStringLiteral("BORIN-410"),
                             QStringLiteral("CASSIA-8")};

// Reads the text a screen reader gets for the given role; when Qt offers no interface it returns a
// placeholder, so the QCOMPARE that follows fails with a readable value.
QString accessibleText(QObject* object, QAccessible::Text which) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->text(which) : QStringLiteral("<no interface>");
}

} // namespace

// Qt Test calls cleanup after every test function and after every data row, so each row of
// accessibleNames starts its own window through startWindow.
class TestWindowAccess : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void tabOrder();
    void accessibleNames_data();
    void accessibleNames();
    void statusTitleIsAnnounced();

private:
    void startWindow(int language);
    // Recursive lookup of a named descendant of the current window, cast to T; null if absent or
    // of another type, so it is valid only after startWindow has set m_window.
    template <typename T = QWidget> T* child(const char* name) const {
        return m_window->findChild<T*>(QLatin1String(name));
    }

    // Members are destroyed in reverse order of declaration, so m_window, declared below, goes
    // first; cleanup resets them in that same order.
    std::unique_ptr<Owners> m_owners; // outlives the window
    std::unique_ptr<MainWindow> m_window;
};

// Runs once before all tests; the server address and the cache must be in place before any
// MainWindow is constructed in startWindow.
void TestWindowAccess::initTestCase() {
    installFontSubstitutes();
    qApp->setStyleSheet(readStyleSheet(QStringLiteral(":/Images/MainStyle.qss")));
    // Set before loadServerSettings is called on the next line.
    qputenv("KORVANE_SERVER_URL", "https://127.0.0.1:9/");
    loadServerSettings();
    // Each entry gets the model as macName, its first three letters with a fixed suffix as
    // mcuVersion ("AUREL-200" gives "AUR0001V100"), and the local URL with the name appended as
    // pcUrl.
    QJsonArray list;
    for (const QString& name : kModels)
        list.append(
            QJsonObject{{QStringLiteral("macName"), name},
                        {QStringLiteral("mcuVersion"), QString(name.left(3) + QStringLiteral("0001V100"))},
                        {QStringLiteral("pcUrl"), QString(QStringLiteral("https://127.0.0.1:9/") + name)}});
    // The list is stored as compact JSON text under "datalist", with an "md5sum" value beside it,
    // in the scope named by productWord and jsonDataGroup.
    QSettings cache(productWord, jsonDataGroup);
    cache.setValue(QStringLiteral("datalist"),
                   QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
    cache.setValue(QStringLiteral("md5sum"), QStringLiteral("cached"));
}

// The language is reset so that the next test, or the next data row, does not inherit the previous
// row's language.
void TestWindowAccess::cleanup() {
    m_window.reset();
    m_owners.reset();
    SetLanguage::instance()->setLanguage(LanguageChinese);
}

// The language goes both to SetLanguage and to the app context before the window is built, so the
// window is constructed in that language.
void TestWindowAccess::startWindow(int language) {
    SetLanguage::instance()->setLanguage(language);
    m_owners = std::make_unique<Owners>();
    m_owners->app.languageCode = language;
    m_window = std::make_unique<MainWindow>(m_owners->app, m_owners->link, m_owners->firmware);
    m_window->show();
    // Active rather than only exposed, because tabOrder reads QApplication::focusWidget, which
    // stays null until the window holds keyboard focus.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // Polls until the cached list has produced one button per entry in kModels.
    QTRY_COMPARE_WITH_TIMEOUT(m_window->modelButtonList().size(), kModels.size(), kWait);
    // Detection on the empty bus ends in the no-device state, with the retry button.
    QTRY_VERIFY_WITH_TIMEOUT(child("QBtn_RetryLink")->isVisible(), kWait);
}

// The window opens with About focused, not close (Space would quit at once); Tab runs through
// the panel, the model list, minimise, and close last.
void TestWindowAccess::tabOrder() {
    // The initial focus is checked before any key press.
    startWindow(LanguageChinese);
    QCOMPARE(QApplication::focusWidget(), child("QBtn_about"));

    const QList<myPushButton*>& models = m_window->modelButtonList();
    // The focus expected after each successive Tab from About; the last entry checks that Tab
    // wraps from close back to About.
    const QList<QWidget*> expected = {
        child("QBtn_RetryLink"), child("scrollArea"), models.at(0),       models.at(1), models.at(2),
        child("QBtn_mini"),      child("QBtn_Close"), child("QBtn_about")};
    QStringList seen;
    for (QWidget* want : expected) {
        // The key goes to whatever holds focus now, which must not be null; on the first pass that
        // is About.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* got = QApplication::focusWidget();
        // Each step adds the object name and accessible name to the log, so a failure message
        // shows the whole path taken up to the wrong widget.
        seen << (got ? got->objectName() + accessibleText(got, QAccessible::Name)
                     : QStringLiteral("nothing"));
        QVERIFY2(got == want, qPrintable(seen.join(QStringLiteral(", "))));
    }
    // Backwards from About: close comes first.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), child("QBtn_Close"));

    // In the firmware offer the two firmware buttons take the retry button's place.
    m_window->SetUIState(MainWindow::StateFirmwareOffer);
    child("QBtn_about")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), child("QBtn_upgrade"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), child("QBtn_Cancel"));
}

void TestWindowAccess::accessibleNames_data() {
    // Passed as int and cast back where used, since QFETCH needs the column's exact type.
    QTest::addColumn<int>("language");
    // object name, accessible name (empty: the control's own text), description
    QTest::addColumn<QList<QStringList>>("controls");
    // Filled with QString::arg for each model, e.g. "%1 (demo)" becomes "AUREL-200 (demo)".
    QTest::addColumn<QString>("modelName"); // %1: the model
    QTest::addColumn<QString>("modelDescription");
    QTest::addColumn<QString>("aboutClose");

    // Every inner list holds exactly three strings, read by index in accessibleNames.
    QTest::newRow("Chinese") << int(LanguageChinese)
                             << QList<QStringList>{
                                    {"QBtn_Close", u8"关闭", u8"退出程序"},
                                    {"QBtn_mini", u8"最小化", u8"将窗口最小化"},
                                    {"QBtn_about", u8"关于", u8"显示软件版本"},
                                    {"QBtn_RetryLink", u8"重试", u8"重新检测设备"},
                                    {"QBtn_upgrade", u8"在线更新", u8"将新固件写入设备"},
                                    {"QBtn_Cancel", u8"取消", u8"不更新固件，启动应用"},
                                    {"QBtn_CancelDownload", u8"取消", u8"停止下载应用"},
                                    {"QCheck_Bar", u8"进度", u8"检测、下载或固件更新的进度"},
                                    {"scrollArea", u8"支持的设备型号", u8"点击型号启动其应用的演示"},
                                    {"label_check_nodevice", u8"未检测到设备！", u8"设备状态"},
                                    {"label_nodevice_ties", u8"请确保设备已经使用USB线连接到电脑", u8"状态详情"},
                                }
                             << u8"%1（演示）" << u8"启动%1应用的演示，无需连接设备" << u8"关闭";
    QTest::newRow("English")
        << int(LanguageEnglish)
        << QList<QStringList>{
               {"QBtn_Close", "Close", "Quits the program"},
               {"QBtn_mini", "Minimize", "Minimizes the window"},
               {"QBtn_about", "About", "Shows the software version"},
               {"QBtn_RetryLink", "Retry", "Detects the device again"},
               {"QBtn_upgrade", "Update", "Writes the new firmware to the device"},
               {"QBtn_Cancel", "Cancel", "Skips the firmware update and starts the application"},
               {"QBtn_CancelDownload", "Cancel", "Stops downloading the application"},
               {"QCheck_Bar", "Progress", "Progress of the detection, download or firmware update"},
               {"scrollArea", "Supported device models", "Click a model to start its application as a demo"},
               {"label_check_nodevice", "No device detected!", "Device status"},
               {"label_nodevice_ties", "Please ensure that the device is connected to the computer using a USB cable",
                "Status details"},
           }
        << "%1 (demo)"
        << "Starts the %1 application as a demo, without a device"
        << "Close";
    QTest::newRow("Spanish")
        << int(LanguageSpanish)
        << QList<QStringList>{
               {"QBtn_Close", "Cerrar", "Cierra el programa"},
               {"QBtn_mini", "Minimizar", "Minimiza la ventana"},
               {"QBtn_about", "Acerca de", u8"Muestra la versión del software"},
               {"QBtn_RetryLink", "Reinterpretar", "Vuelve a detectar el dispositivo"},
               {"QBtn_upgrade", u8"Actualización", "Escribe el nuevo firmware en el dispositivo"},
               {"QBtn_Cancel", u8"Cancelación", u8"Omite la actualización del firmware e inicia la aplicación"},
               {"QBtn_CancelDownload", u8"Cancelación", u8"Detiene la descarga de la aplicación"},
               {"QCheck_Bar", "Progreso", u8"Progreso de la detección, la descarga o la actualización del firmware"},
               {"scrollArea", "Modelos de dispositivo admitidos",
                u8"Haga clic en un modelo para iniciar su aplicación en modo de demostración"},
               {"label_check_nodevice", u8"¡No se ha detectado el dispositivo!", "Estado del dispositivo"},
               {"label_nodevice_ties", u8"Asegúrese de que el dispositivo ya está conectado al ordenador con un cable USB",
                "Detalles del estado"},
           }
        << u8"%1 (demostración)" << u8"Inicia la aplicación %1 en modo de demostración, sin dispositivo"
        << "Cerrar";
}

// What a screen reader reads for each control, through the accessibility interface Qt gives it.
void TestWindowAccess::accessibleNames() {
    QFETCH(int, language);
    QFETCH(QList<QStringList>, controls);
    QFETCH(QString, modelName);
    QFETCH(QString, modelDescription);
    QFETCH(QString, aboutClose);
    // A fresh window in the row's language; the expected texts below depend on it.
    startWindow(language);

    for (const QStringList& c : controls) {
        // Searches the whole widget tree by object name; a missing control fails with that name as
        // message.
        QWidget* w = m_window->findChild<QWidget*>(c.at(0));
        QVERIFY2(w, qPrintable(c.at(0)));
        QCOMPARE(accessibleText(w, QAccessible::Name), c.at(1));
        QCOMPARE(accessibleText(w, QAccessible::Description), c.at(2));
    }
    const QList<myPushButton*>& models = m_window->modelButtonList();
    for (int i = 0; i < models.size(); ++i) {
        // Button order must match kModels, since expected texts are formatted with the entry at
        // the same index.
        QCOMPARE(accessibleText(models.at(i), QAccessible::Name), modelName.arg(kModels.at(i)));
        QCOMPARE(accessibleText(models.at(i), QAccessible::Description), modelDescription.arg(kModels.at(i)));
        // The model buttons must present themselves to assistive technology as buttons, whatever
        // their painting.
        QCOMPARE(QAccessible::queryAccessibleInterface(models.at(i))->role(), QAccessible::Button);
    }
    // Nothing that can be pressed is left without a name and a description.
    for (QAbstractButton* button : m_window->findChildren<QAbstractButton*>()) {
        QVERIFY2(!accessibleText(button, QAccessible::Name).isEmpty(), qPrintable(button->objectName()));
        QVERIFY2(!accessibleText(button, QAccessible::Description).isEmpty(),
                 qPrintable(button->objectName()));
    }

    // Built on its own, outside the window, in the language startWindow set through SetLanguage.
    AboutDlg about;
    QCOMPARE(accessibleText(about.findChild<QWidget*>(QStringLiteral("QB_CloseDlg")), QAccessible::Name),
             aboutClose);
}

// Qt 5 knows no live regions: the title reports the status-bar role (what a "status" live
// region is mapped to) and its current text as name, which must stay free of a fixed accessible
// name for QLabel to raise a name change on every new text. That event reaches the platform only
// while an assistive technology listens, which an offscreen test cannot arrange.
void TestWindowAccess::statusTitleIsAnnounced() {
    // English, because the names expected after the state changes below are English.
    startWindow(LanguageEnglish);
    auto* title = child<FitLabel>("label_check_nodevice");
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(title);
    // A status-bar role is how the title stands in for a "status" live region.
    QCOMPARE(iface->role(), QAccessible::StatusBar);
    QCOMPARE(QAccessible::queryAccessibleInterface(child("label_nodevice_ties"))->role(),
             QAccessible::StaticText);
    // Only the title is marked live; the details label must not be, or each of its changes would
    // be announced as well.
    QVERIFY(title->isLiveRegion());
    // With no fixed accessible name, the interface's name follows the label's text, which is what
    // the state changes below check.
    QVERIFY(title->accessibleName().isEmpty());
    QVERIFY(!child<FitLabel>("label_nodevice_ties")->isLiveRegion());

    m_window->SetUIState(MainWindow::StateUnsupported);
    // The same interface, queried once, must report the text of the new state.
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Device not supported"));
    m_window->SetUIState(MainWindow::StateDetecting);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Detecting device"));
    // The description stays the same across states; only the name carries the status.
    QCOMPARE(iface->text(QAccessible::Description), QStringLiteral("Device status"));
}

// QTEST_MAIN supplies main(); the .moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestWindowAccess)
#include "tst_windowaccess.moc"
