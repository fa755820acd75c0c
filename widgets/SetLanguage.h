#pragma once

#include <QObject>

class QTranslator;

// Installs the catalogue of the interface language. One per process, never destroyed.
class SetLanguage : public QObject {
    Q_OBJECT
public:
    static SetLanguage* instance();

    void setLanguage(int code);
    int currentCode() const { return m_code; }

Q_SIGNALS:
    void LanguageChaned();

private:
    SetLanguage();

    QTranslator* m_translator;
    int m_code = 0;
};
