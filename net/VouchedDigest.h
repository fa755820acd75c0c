#pragma once

#include <QByteArray>
#include <QJsonObject>

// The "sha256" a server reply gives beside a download's URL: the digest the downloaded body must
// have. Empty when the reply vouches for nothing (no member, null or an empty text); otherwise the
// text in lower case. A value that is no 64-digit hexadecimal text is kept as something no body's
// digest can equal, so that a reply which vouches wrongly fails the download rather than skipping
// the check.
QByteArray vouchedSha256(const QJsonObject& entry);
