#pragma once

#include <QString>

#include <functional>

class QObject;

// Deployment settings of the server side, read once at start-up.
// KORVANE_SERVER_URL: HTTPS root of the API (the build's default when unset).
// KORVANE_CA_FILE: PEM file of CA certificates trusted besides the system's.
extern QString serverBaseUrl;
extern QString extraCaFile;

// Reads the environment into serverBaseUrl and extraCaFile; a missing trailing "/" is added.
// Then applies them with applyNetworkSettings().
void loadServerSettings();

// loadServerSettings() for the program's start-up: the environment is read at once, but the TLS
// library and the network stack (which the first HTTPS request needs set up, at about a third of
// the cost of the window's whole first frame) are made ready and the CA file read on a thread of
// their own; the settings are applied on this thread once that is done, and until then
// afterServerSettings() holds its calls back. alsoThere, if given, runs on that thread next: other
// start-up work that need not hold the window back either. Call it on the thread that runs the
// event loop, once the application object exists; quitting waits for the thread.
void loadServerSettingsInBackground(std::function<void()> alsoThere = {});

// The first half of that, for a caller that starts the thread later: reads the environment and
// holds afterServerSettings() calls from now on.
void holdForServerSettings();

// Calls call() once the settings are in force: at once, unless loadServerSettingsInBackground()
// is still at work; then as soon as they have been applied, unless context is gone by then.
void afterServerSettings(QObject* context, std::function<void()> call);

// The base URL as used by every request: ends in "/".
QString normalizedBaseUrl(const QString& url);

// Makes every later request trust the system's CAs plus those of extraCaFile (installed into the
// default TLS configuration, which each request copies) and go through the system proxy
// (http_proxy, https_proxy, no_proxy). Returns the number of extra CA certificates added.
int applyNetworkSettings();
