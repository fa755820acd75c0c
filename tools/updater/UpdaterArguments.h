#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

// What KORVANE hands its updater on the command line, in this order:
//   1. {"macName":"KORVANE","pcUrl":"https://...","sha256":"..."} (compact JSON; "pcUrl" absent when the
//      server named none, "sha256" when it vouched for no digest)
//   2. the absolute path of the program file to replace
//   3. the URL the download record is posted to
//   4. the record's form body, sent as it stands
struct UpdaterArguments {
    QString productName;
    QUrl downloadUrl;  // empty when the server named no download
    QByteArray sha256; // the digest the download must have (see vouchedSha256); empty: none
    QString programPath;
    QUrl recordUrl;
    QByteArray recordBody;
};

// Parses the arguments that follow the updater's own name. Exactly four are accepted; false with a
// reason in error otherwise.
bool parseUpdaterArguments(const QStringList& arguments, UpdaterArguments* out, QString* error);
