#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

inline const QString appVersion = QStringLiteral("V1.0.0");
inline const QString productWord = QStringLiteral("KORVANE");
// Full-width brackets (U+FF08, U+FF09): model applications receive this exact text.
inline const QString appTitle = productWord + QChar(0xFF08) + appVersion + QChar(0xFF09);

// Names in the per-user settings store; every group has the product word as its organisation.
// The model-list cache and the application records share jsonDataGroup; the device record of the
// HID layer is deviceRecordGroup.
inline const QString jsonDataGroup = QStringLiteral("jsondata");
inline const QString deviceRecordGroup = QStringLiteral("USB");

struct ModelInfo {
    QString macName;
    QString mcuVersion;
    QString pcUrl;
    bool firmwareDeclined = false;
    QJsonObject modelObject;
};

// A device as the link identified it: what the server's firmware query and download record name.
struct DeviceReport {
    QString modelName;
    QString version;
    QString serialNumber;
};

// Interface languages. The server, the release notes and the second-copy notice all key on these.
enum LanguageCode { LanguageUnset = 0, LanguageEnglish = 1, LanguageChinese = 2, LanguageSpanish = 3 };

// What the window, the server client and start-up share. Made once in main() and handed by
// reference to whoever needs it; a test makes a fresh one per case.
class AppContext {
public:
    AppContext() = default;
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    // Chosen once at start-up, before the window exists.
    int languageCode = LanguageUnset;
    // The native window that receives HID arrival and removal notifications.
    quintptr mainWindowHandle = 0;
    // The supported models in the server's order, rebuilt once per run on the GUI thread before
    // detection starts. A link thread matches against its own copy.
    QList<ModelInfo> modelList;
    // Position in modelList of the model the window works with: the one last identified or
    // clicked. Never reset.
    int modelIndex = 0;
};
