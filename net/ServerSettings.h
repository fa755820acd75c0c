#pragma once

#include <QString>

// Deployment settings of the server side, read once at start-up.
// KORVANE_SERVER_URL: HTTPS root of the API (the build's default when unset).
// KORVANE_CA_FILE: PEM file of CA certificates trusted besides the system's.
extern QString serverBaseUrl;
extern QString extraCaFile;

// Reads the environment into serverBaseUrl and extraCaFile; a missing trailing "/" is added.
void loadServerSettings();

// The base URL as used by every request: ends in "/".
QString normalizedBaseUrl(const QString& url);
