#pragma once

#include "SelfUpdate.h"

#include <QString>

// What the updater shows, in the program's three languages (language codes as KORVANE's own:
// 2 Chinese, 3 Spanish, anything else English).
namespace UpdaterTexts {
QString windowTitle(int languageCode);
QString stageText(int languageCode, SelfUpdate::Stage stage);
QString stillRunning(int languageCode);
// The failure and what it means for the installed program.
QString failureText(int languageCode, SelfUpdate::Failure failure, const QString& programPath);
QString startFailed(int languageCode, const QString& programPath);
QString notOnItsOwn(int languageCode);
QString cancelButton(int languageCode);
QString closeButton(int languageCode);
} // namespace UpdaterTexts
