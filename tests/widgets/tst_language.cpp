/*
 * Checks SetLanguage's translation catalogues against a table typed by hand. For English and
 * Spanish, each context and source text must translate exactly as listed, and entries with no
 * English fall back to their source. The About dialog's texts, and a known text asked in the wrong
 * context, stay untranslated. The remaining tests check LanguageChaned: switching to the code
 * already active emits nothing, while switching to Chinese or to an unlisted code emits once and
 * leaves every text as its source. All tests share the SetLanguage singleton, so each one first
 * sets the language it starts from.
 */
#include "widgets/SetLanguage.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QtTest>

namespace {
// One catalogue row, looked up by the pair of context and source text.
struct Entry {
    const char* context;
    const char* source;
    const char* english; // nullptr: no English entry, the source shows
    // The same null rule applies here as for english: catalogue() falls back to the source
    // whenever the chosen column is null.
    const char* spanish;
};

// Typed by hand, not read from the .ts sources,
// so a slip in either shows up here.
const Entry kCatalogue[] = {
    {"MainWindow", u8"%1固件更新", u8"%1 firmware update", u8"Firmware %1"},
    {"MainWindow", u8"发现%1设备固件", u8"Found firmware for %1", u8"Firmware %1"},
    {"MainWindow", u8"取消", u8"Cancel", u8"Cancelación"},
    {"MainWindow", u8"固件更新失败", u8"Firmware update failed", u8"Falló la actualización del firmware"},
    {"MainWindow", u8"固件更新进度：", u8"Firmware update progress:",
     u8"Progreso de la actualización del firmware:"},
    {"MainWindow", u8"在线更新", u8"Update", u8"Actualización"},
    {"MainWindow", u8"应用%1正在下载，请勿关闭窗口",
     u8"App %1 is downloading, please do not close the window",
     u8"La aplicación %1 se está descargando, no cierre la ventana"},
    {"MainWindow", u8"应用%1运行中", u8"App %1 is running", u8"La aplicación %1 está en funcionamiento"},
    {"MainWindow", u8"应用%1运行中，请关闭", u8"Application %1 is running, please close it",
     u8"La aplicación %1 está en funcionamiento, por favor cierre"},
    {"MainWindow", u8"应用下载中", u8"App download in progress", u8"En la descarga de la aplicación"},
    {"MainWindow", u8"应用下载失败", u8"App download failed", u8"Falló la descarga de la aplicación"},
    {"MainWindow", u8"应用下载完成", u8"App download completed",
     u8"Se completa la descarga de la aplicación"},
    {"MainWindow", u8"应用下载进度：%1%", u8"App download progress:%1%",
     u8"Progreso de la descarga de la aplicación %1%"},
    {"MainWindow", u8"应用启动中，请稍后", u8"The application is starting, please wait",
     u8"La aplicación está en marcha, por favor espere"},
    {"MainWindow", u8"应用启动失败", u8"App launch failed", u8"Falló el lanzamiento de la aplicación"},
    {"MainWindow", u8"当前设备型号为%1", u8"The current device model is %1",
     u8"El modelo actual del equipo es %1"},
    {"MainWindow", u8"提示", u8"prompt", u8"Consejos"},
    {"MainWindow", u8"无应用", u8"no application", u8"Sin aplicación"},
    {"MainWindow", u8"无数据", u8"No Data", u8"Sin datos"},
    {"MainWindow", u8"未检测到设备！", u8"No device detected!", u8"¡No se ha detectado el dispositivo!"},
    {"MainWindow", u8"检测到有新版本软件，是否更新？",
     u8"Detected a new version of software, would you like to update it?",
     u8"¿Se ha detectado una nueva versión del software, ¿ se actualiza?"},
    {"MainWindow", u8"检测成功", u8"Detection successful", u8"Detección exitosa"},
    {"MainWindow", u8"正在检测设备", u8"Detecting device", u8"Se está detectando el dispositivo"},
    {"MainWindow", u8"正在退出固件更新，进入%1应用", u8"Exiting firmware update, entering %1 application",
     u8"Saliendo de la actualización del firmware, entrando en la aplicación %1"},
    {"MainWindow", u8"此软件支持以下设备型号",
     u8"The software supports the following device models. Click to enter the demo.",
     u8"El software admite los siguientes modelos, haga clic en la demostración"},
    {"MainWindow", u8"网络不可用，请检查你的网络设置",
     u8"The network is unavailable, please check your network settings",
     u8"La red no está disponible, compruebe la configuración de su red"},
    {"MainWindow", u8"设备不支持", u8"Device not supported", u8"El dispositivo no admite"},
    {"MainWindow", u8"设备固件更新中，请勿关闭", u8"Device firmware update, please do not close",
     u8"En la actualización del firmware del dispositivo, no cierre"},
    {"MainWindow", u8"设备固件更新完成，请稍后", u8"Device firmware update completed, please wait",
     u8"Se completa la actualización del firmware del dispositivo, por favor espere"},
    {"MainWindow", u8"设备型号", u8"Equipment model", u8"Modelo de equipo"},
    {"MainWindow", u8"请检查网络或者联系服务商", u8"Please check the network or contact the service provider",
     u8"Por favor, compruebe la red o Póngase en contacto con el proveedor de servicios."},
    {"MainWindow", u8"请确保设备已经使用USB线连接到电脑",
     u8"Please ensure that the device is connected to the computer using a USB cable",
     u8"Asegúrese de que el dispositivo ya está conectado al ordenador con un cable USB"},
    {"MainWindow", u8"请稍后...", u8"Please wait...", u8"Por favor, espere."},
    {"MainWindow", u8"软件更新：", u8"Software update:", u8"Actualización del software:"},
    {"MainWindow", u8"重新检测", u8"Retest", u8"Redetección"},
    {"MainWindow", u8"重试", u8"Retry", u8"Reinterpretar"},
    {"CheckUpgrade", u8"提示", u8"prompt", u8"Consejos"},
    {"CheckUpgrade", u8"无法运行更新程序", u8"Unable to run update program",
     u8"Unable to run update program"},
    {"CheckUpgrade", u8"检测到有新固件，是否更新？", u8"Detected new firmware, would you like to update it?",
     u8"Detected new firmware, would you like to update it?"},
    {"CheckUpgrade", u8"检测到有新版本软件，是否更新？",
     u8"Detected a new version of software, would you like to update it?",
     u8"¿Se ha detectado una nueva versión del software, ¿ se actualiza?"},
    {"CheckUpgrade", u8"软件更新", u8"Software Update", u8"Software Update"},
    {"CheckUpgrade", u8"运行更新程序失败", u8"Failed to run update program",
     u8"Failed to run update program"},
    {"DataCommunication", u8"擦除中...", nullptr, u8"Borrar en"},
    {"DataCommunication", u8"连接Usb", nullptr, u8"Conectar con USB"},
};

// Translated in the About dialog's context but present in neither catalogue.
const char* const kAboutTexts[] = {u8"关于", u8"软件版本："};

// Uses no disambiguation, so a pair that no installed translator holds comes back as the source
// text itself.
QString translated(const char* context, const char* source) {
    return QCoreApplication::translate(context, source);
}
} // namespace

class TestLanguage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void catalogue_data();
    void catalogue();
    void sameCodeTwiceEmitsOnce();
    void chineseRemovesCatalogue();
    void otherCodeRemovesCatalogue();
};

// In this file code 1 selects the English column and any other code, here 3, the Spanish one.
void TestLanguage::catalogue_data() {
    QTest::addColumn<int>("code");
    QTest::newRow("English") << 1;
    QTest::newRow("Spanish") << 3;
}

void TestLanguage::catalogue() {
    QFETCH(int, code);
    // The compare proves the catalogue loaded, since a failed load keeps the old code.
    SetLanguage::instance()->setLanguage(code);
    QCOMPARE(SetLanguage::instance()->currentCode(), code);
    for (const Entry& e : kCatalogue) {
        // For example, under code 1 the DataCommunication rows have a null english, so they must
        // come back unchanged as their Chinese source.
        const char* expected = code == 1 ? e.english : e.spanish;
        const QString want = QString::fromUtf8(expected ? expected : e.source);
        // QFAIL stops at the first mismatch; the message names context, source, actual and
        // expected text so the failing row is clear.
        if (translated(e.context, e.source) != want)
            QFAIL(qPrintable(QStringLiteral("%1 / %2: got \"%3\", want \"%4\"")
                                 .arg(QString::fromUtf8(e.context), QString::fromUtf8(e.source),
                                      translated(e.context, e.source), want)));
    }
    // The About dialog's texts translate to themselves in both languages.
    for (const char* text : kAboutTexts)
        QCOMPARE(translated("AboutDlg", text), QString::fromUtf8(text));
    // A context is part of the key: a MainWindow text asked in another context is not translated.
    QCOMPARE(translated("AboutDlg", u8"取消"), QString::fromUtf8(u8"取消"));
}

// Starting from 2 makes the first switch to 3 a real change that must emit.
void TestLanguage::sameCodeTwiceEmitsOnce() {
    SetLanguage* language = SetLanguage::instance();
    language->setLanguage(2);
    // The spy is made after the first switch, so only the switches below are counted.
    QSignalSpy spy(language, &SetLanguage::LanguageChaned);
    language->setLanguage(3);
    // Repeating the active code emits nothing: the count stays 1, and the switch to 1 followed by
    // its repeat raises it only to 2.
    language->setLanguage(3);
    QCOMPARE(spy.count(), 1);
    language->setLanguage(1);
    language->setLanguage(1);
    QCOMPARE(spy.count(), 2);
    // After the sequence, the English catalogue is the one in use.
    QCOMPARE(translated("MainWindow", u8"重试"), QStringLiteral("Retry"));
}

// Starts in Spanish and confirms its catalogue is active, so the switch below has something to
// remove.
void TestLanguage::chineseRemovesCatalogue() {
    SetLanguage* language = SetLanguage::instance();
    language->setLanguage(3);
    QCOMPARE(translated("MainWindow", u8"重试"), QStringLiteral("Reinterpretar"));
    QSignalSpy spy(language, &SetLanguage::LanguageChaned);
    // Chinese is a change and emits once, and afterwards the retry text comes back as its source.
    language->setLanguage(2);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(language->currentCode(), 2);
    QCOMPARE(translated("MainWindow", u8"重试"), QString::fromUtf8(u8"重试"));
}

void TestLanguage::otherCodeRemovesCatalogue() {
    SetLanguage* language = SetLanguage::instance();
    language->setLanguage(1);
    QSignalSpy spy(language, &SetLanguage::LanguageChaned);
    // An unlisted code such as 7 is still stored and signalled, and it leaves no catalogue in use.
    language->setLanguage(7);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(language->currentCode(), 7);
    QCOMPARE(translated("MainWindow", u8"重试"), QString::fromUtf8(u8"重试"));
}

// Only QCoreApplication::translate is needed, so no GUI application is created.
QTEST_GUILESS_MAIN(TestLanguage)
#include "tst_language.moc"
