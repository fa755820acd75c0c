#include "AppGlobals.h"
#include "Logging.h"
#include "Startup.h"

#include "net/ServerSettings.h"
#include "ui/MainWindow.h"
#include "widgets/Fonts.h"
#include "widgets/Prompts.h"
#include "widgets/SetLanguage.h"

#include <QApplication>

Q_LOGGING_CATEGORY(lcApp, "korvane.app")

int main(int argc, char* argv[]) {
    // Must precede the application object.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    installFontSubstitutes();

    const QString sheet = readStyleSheet(QStringLiteral(":/Images/MainStyle.qss"));
    if (!sheet.isNull())
        app.setStyleSheet(sheet);

    if (languageCode == LanguageUnset)
        languageCode = languageCodeForLocale(QLocale::system());
    SetLanguage* language = SetLanguage::instance();
    if (languageCode != LanguageChinese)
        language->setLanguage(languageCode);

    loadServerSettings();

    SingleInstanceGuard guard;
    if (!guard.tryCreate()) {
        const SecondCopyNotice notice = secondCopyNotice(languageCode);
        noticeBox(notice.title, notice.text);
        guard.releaseLock();
        return 0;
    }

    MainWindow window;
    window.show();
    qCDebug(lcApp) << "main window shown";
    return app.exec();
}
