#pragma once

#include <QString>

class QUrl;

// Names that come from the server (in a URL, a model list) and end up joined to a folder of ours.

// The file name a URL ends in: what follows the last "/" or "\" of its decoded path. Empty when the
// path ends in one of them or there is no path.
QString urlFileName(const QUrl& url);

// True when name names a file in a folder and nothing else: not empty, not "." or "..", no "/" or
// "\" (a separator on one system or the other), no zero character (which would cut the name short
// where the system reads it).
bool isPlainFileName(const QString& name);
