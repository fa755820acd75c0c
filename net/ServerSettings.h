#pragma once

#include <QString>

// Deployment settings of the server side, read once at start-up.
// KORVANE_SERVER_URL: HTTPS root of the API (the build's default when unset).
// KORVANE_CA_FILE: PEM file of CA certificates trusted besides the system's.
extern QString serverBaseUrl;
extern QString extraCaFile;

// Reads the environment into serverBaseUrl and extraCaFile; a missing trailing "/" is added.
// Then applies them with applyNetworkSettings().
void loadServerSettings();

// The base URL as used by every request: ends in "/".
QString normalizedBaseUrl(const QString& url);

// Makes every later request trust the system's CAs plus those of extraCaFile (installed into the
// default TLS configuration, which each request copies) and go through the system proxy
// (http_proxy, https_proxy, no_proxy). Returns the number of extra CA certificates added.
int applyNetworkSettings();
