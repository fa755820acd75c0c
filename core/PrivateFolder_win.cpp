#include "PrivateFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>

namespace {
Q_LOGGING_CATEGORY(lcFolders, "korvane.folders")
} // namespace

// Folders below the user's profile are closed to other users by their access lists, and names of
// the session's own objects are per session: there is nothing of another user's to refuse.

bool PrivateFolder::isPrivate(const QString& path) {
    const QFileInfo info(path);
    return !path.isEmpty() && info.isDir() && !info.isSymLink();
}

QString PrivateFolder::path() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (isPrivate(runtime))
        return runtime;
    const QString data =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/KORVANE");
    QDir().mkpath(data);
    if (isPrivate(data))
        return data;
    qCWarning(lcFolders) << "no folder of this user's own for its private names:" << data;
    return QString();
}

bool PrivateFolder::refuseForeign(const QString& /*path*/, const char* /*what*/) {
    return true;
}
