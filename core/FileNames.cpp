/*
 * Takes the last name of a URL's path, and checks that a name stays inside its folder.
 */
#include "core/FileNames.h"

#include <QUrl>

QString urlFileName(const QUrl& url) {
    const QString path = url.path(QUrl::FullyDecoded);
    // With no separator this gives -1, so the whole path is kept.
    const int cut = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

bool isPlainFileName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}
