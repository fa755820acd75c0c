#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

class MainWindowPort;

// Process-wide values shared by the window, the device link and the server client.

inline const QString appVersion = QStringLiteral("V1.0.0");
inline const QString productWord = QStringLiteral("KORVANE");
// Full-width brackets (U+FF08, U+FF09): model applications receive this exact text.
inline const QString appTitle = productWord + QChar(0xFF08) + appVersion + QChar(0xFF09);
// Settings group shared by the model-list cache and the application records.
inline const QString jsonDataGroup = QStringLiteral("jsondata");

struct ModelInfo {
    QString macName;
    QString mcuVersion;
    QString pcUrl;
    bool firmwareDeclined = false;
    QJsonObject modelObject;
};

// Language codes; the interface language is chosen once at start-up.
enum LanguageCode { LanguageUnset = 0, LanguageEnglish = 1, LanguageChinese = 2, LanguageSpanish = 3 };

extern int languageCode;
extern MainWindowPort* mainWindow;
extern quintptr mainWindowHandle;
// Written on the GUI thread before the first link thread starts, read-only afterwards.
extern QList<ModelInfo> modelList;

// Back to the start-of-process values, for tests that run several scenarios in one process.
void resetAppGlobals();
