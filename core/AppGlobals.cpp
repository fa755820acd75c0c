/*
 * Defines the four process-wide globals; resetAppGlobals restores each to the value it starts
 * with.
 */
#include "AppGlobals.h"

int languageCode = LanguageUnset;
MainWindowPort* mainWindow = nullptr;
quintptr mainWindowHandle = 0;
QList<ModelInfo> modelList;

void resetAppGlobals() {
    languageCode = LanguageUnset;
    mainWindow = nullptr;
    mainWindowHandle = 0;
    modelList.clear();
}
