#include "SetLanguage.h"

#include "core/AppContext.h"

#include <QCoreApplication>
#include <QTranslator>

SetLanguage* SetLanguage::instance() {
    static SetLanguage* const single = new SetLanguage;
    return single;
}

SetLanguage::SetLanguage() : m_translator(new QTranslator(this)) {}

void SetLanguage::setLanguage(int code) {
    if (code == m_code)
        return;
    QCoreApplication::removeTranslator(m_translator);
    if (code == LanguageEnglish || code == LanguageSpanish) {
        const QString catalogue =
            code == LanguageEnglish ? QStringLiteral(":/QT_English.qm") : QStringLiteral(":/QT_Spain.qm");
        // On failure the interface falls back to the Chinese source texts and the code stays,
        // so a later call with the same code tries again.
        if (!m_translator->load(catalogue))
            return;
        QCoreApplication::installTranslator(m_translator);
    }
    m_code = code;
    Q_EMIT LanguageChaned();
}
