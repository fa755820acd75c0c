/*
 * Start-up helpers: they map the system locale to the program's language code, read a style sheet
 * as text, and choose the texts of the notice a second copy shows.
 */
#include "Startup.h"

#include "core/AppContext.h"

#include <QFile>

int languageCodeForLocale(const QLocale& locale) {
    switch (locale.language()) {
    case QLocale::Chinese:
        return LanguageChinese;
    case QLocale::Spanish:
        return LanguageSpanish;
    default:
        return LanguageEnglish;
    }
}

QString readStyleSheet(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray bytes = file.readAll();
    // Everything from the first zero byte on is dropped, so the sheet's text ends there.
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return QString::fromLatin1(bytes);
}

SecondCopyNotice secondCopyNotice(int languageCode) {
    // Only Chinese has its own texts; Spanish, like every other code, gets the English ones.
    if (languageCode == LanguageChinese)
        return {QStringLiteral("提示"), QStringLiteral("应用运行中，请勿重复打开!")};
    return {QStringLiteral("Tip"), QStringLiteral("Program hasbeen running!")};
}
